/*
 * Builds the JSON text of discovery answers from the inside out: device texts go into server
 * texts, and both go into an answer. Values are pasted in without escaping, so a test can also
 * plant raw line feeds.
 */
#pragma once

#include <string>
#include <vector>

namespace vornak::test {

// JSON texts of discovery answers, as a data server would send them.
inline std::string deviceJson(const std::string& serial, const std::string& type,
                              const std::string& extra = "") {
  // The extra text lands just before the closing brace, so it has to bring its own leading comma,
  // as in ,"options":"A".
  return R"({"serial":")" + serial + R"(","type":")" + type + R"(","interfaces":["USB","1GbE"])" +
         extra + "}";
}

inline std::string serverJson(const std::string& uid, const std::vector<std::string>& devices,
                              const std::string& type = "dataserver") {
  std::string list;
  for (const auto& device : devices) {
    list += (list.empty() ? "" : ",") + device;
  }
  // The uid also makes up the server version: s1 gives vs1.
  return R"({"uid":")" + uid + R"(","type":")" + type +
         R"(","addresses":["192.0.2.1"],"port":8004,"serverVersion":"v)" + uid +
         R"(","minClientRev":5,"devices":[)" + list + "]}";
}

inline std::string answerJson(const std::string& id, const std::vector<std::string>& servers,
                              const std::string& extraHeader = "",
                              const std::vector<std::string>& devices = {}) {
  std::string serverList;
  for (const auto& server : servers) {
    serverList += (serverList.empty() ? "" : ",") + server;
  }
  std::string deviceList;
  for (const auto& device : devices) {
    deviceList += (deviceList.empty() ? "" : ",") + device;
  }
  // The id's closing quote is written before extraHeader, which therefore starts with a comma too.
  return R"({"request":"qv-discovery-answer","version":"3","id":")" + id + "\"" + extraHeader +
         R"(,"devices":[)" + deviceList + R"(],"servers":[)" + serverList + "]}";
}

}  // namespace vornak::test
