#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <boost/lexical_cast.hpp>

#include "discovery_fixtures.hpp"
#include "foundation/Exception.hpp"
#include "qvInterface/qvCore/settings/CoreDefaultDeviceConnectivity.hpp"
#include "udp_responder.hpp"

namespace vornak {
namespace {

using namespace std::chrono_literals;
using Connectivity = CoreDefaultDeviceConnectivity;
using Info = Connectivity::DeviceRequestInfo;
using test::answerJson;
using test::deviceJson;
using test::serverJson;
using Strings = std::vector<std::string>;

// Discovery on loopback only, at the responders' ports, with short passes.
Connectivity loopbackConnectivity(std::vector<unsigned short> ports) {
  return Connectivity(ethernet::InterfaceType::loopback, std::move(ports), 300ms);
}

void expectAddressError(const std::string& text, const std::string& message) {
  try {
    Connectivity::parseDeviceAddress(text);
    ADD_FAILURE() << "accepted " << text;
  } catch (const QVAPIException& e) {
    EXPECT_EQ(std::string(e.what()), message) << text;
    EXPECT_EQ(e.code(), QV_ERROR_DEVICE_NOT_FOUND);
  }
}

TEST(DeviceAddress, texts_give_serial_family_host_and_port) {
  struct Case {
    std::string text;
    std::uint64_t flags;
    DeviceFamily family;
    unsigned serial;
    std::string host;
    unsigned port;
  };
  const std::vector<Case> cases{
      {"dev3100", 3, DeviceFamily::JN, 3100, "", 0},
      {"DEV3100", 3, DeviceFamily::JN, 3100, "", 0},
      {"jn-dev3100", 3, DeviceFamily::JN, 3100, "", 0},
      {"Jn-Dev3100", 3, DeviceFamily::JN, 3100, "", 0},
      {"JN-Dev3100.local:8004", 15, DeviceFamily::JN, 3100, "JN-Dev3100.local", 8004},
      {"jn-dev3100.lan", 7, DeviceFamily::JN, 3100, "jn-dev3100.lan", 0},
      {"dev1234", 3, DeviceFamily::KT5, 1234, "", 0},
      {"wqtacc-dev16001", 3, DeviceFamily::WQTACC, 16001, "", 0},
      {"dev007", 3, DeviceFamily::KT5, 7, "", 0},
      {"dev99999", 2, DeviceFamily::none, 99999, "", 0},
      {"dev3100:08004", 11, DeviceFamily::JN, 3100, "", 8004},
      {"192.168.1.10:8004", 12, DeviceFamily::none, 0, "192.168.1.10", 8004},
      {"999.1.1.1:1", 12, DeviceFamily::none, 0, "999.1.1.1", 1},
      {"labpc", 4, DeviceFamily::none, 0, "labpc", 0},
      {"labpc:8005", 12, DeviceFamily::none, 0, "labpc", 8005},
      {"dev", 4, DeviceFamily::none, 0, "dev", 0},
  };
  for (const auto& c : cases) {
    const Info info = Connectivity::parseDeviceAddress(c.text);
    EXPECT_EQ(info.flags, c.flags) << c.text;
    EXPECT_EQ(info.family, c.family) << c.text;
    EXPECT_EQ(info.serial, c.serial) << c.text;
    EXPECT_EQ(info.host, c.host) << c.text;
    EXPECT_EQ(info.port, c.port) << c.text;
  }
}

TEST(DeviceAddress, rejected_texts_name_the_reason) {
  expectAddressError("10.0.0.5", "Plain IP should be provided with explicit port number.");
  expectAddressError("dev3100.example:8004",
                     "Use prefixed device name (e.g. 'jn-devNNN') in hostname context.");
  expectAddressError("", "No valid device serial string.");
  expectAddressError("fe80::1", "No valid device serial string.");
  expectAddressError("a:1:2", "No valid device serial string.");
  EXPECT_THROW(Connectivity::parseDeviceAddress("labpc:99999"), boost::bad_lexical_cast);
  EXPECT_THROW(Connectivity::parseDeviceAddress("dev99999999999"), boost::bad_lexical_cast);
}

TEST(DeviceAddress, implied_connection_parameters_follow_the_family) {
  struct Case {
    std::string text;
    std::string host;
    unsigned port;
    QVAPIVersion_enum level;
    Strings interfaces;
  };
  const std::vector<Case> cases{
      {"dev3100", "jn-dev3100", 8004, QV_API_LEVEL6, {"PCIe"}},
      {"kt5-dev1234", "127.0.0.1", 8005, QV_API_LEVEL1, {"USB"}},
      {"dev2001", "127.0.0.1", 8004, QV_API_LEVEL6, {"USB", "1GbE"}},
      {"wqtacc-dev16001", "127.0.0.1", 8004, QV_API_LEVEL6, {"1GbE"}},
      {"dev99999", "127.0.0.1", 8004, QV_API_LEVEL6, {}},
      {"jn-dev3100.lan", "jn-dev3100.lan", 8004, QV_API_LEVEL6, {"PCIe"}},
      {"labpc:8005", "labpc", 8005, QV_API_LEVEL6, {}},
  };
  for (const auto& c : cases) {
    const Info info = Connectivity::parseDeviceAddress(c.text);
    EXPECT_EQ(Connectivity::getHost(info), c.host) << c.text;
    EXPECT_EQ(Connectivity::getPort(info), c.port) << c.text;
    EXPECT_EQ(Connectivity::getAPILevel(info), c.level) << c.text;
    EXPECT_EQ(Connectivity::getInterfaces(info), c.interfaces) << c.text;
  }
}

TEST(DeviceConnectivity, find_without_answer_keeps_what_the_text_gave) {
  test::UdpResponder silent;
  auto connectivity = loopbackConnectivity({silent.port()});
  EXPECT_EQ(connectivity.find("dev1234"), "DEV1234");
  const auto kt5 = connectivity.get("dev1234");
  EXPECT_EQ(kt5.serveraddress, "127.0.0.1");
  EXPECT_EQ(kt5.serverport, 8005);
  EXPECT_EQ(kt5.apilevel, QV_API_LEVEL1);
  EXPECT_EQ(kt5.interfaces, Strings{"USB"});
  EXPECT_FALSE(kt5.discoverable);
  EXPECT_EQ(kt5.minserverrev, 0U);

  EXPECT_EQ(connectivity.find("dev3100"), "DEV3100");
  EXPECT_EQ(connectivity.getPropString("DEV3100", "serveraddress"), "jn-dev3100");
  EXPECT_EQ(connectivity.getPropInteger("DEV3100", "serverport"), 8004);
  EXPECT_EQ(connectivity.getPropInteger("DEV3100", "apilevel"), 6);
  EXPECT_EQ(connectivity.getPropString("DEV3100", "interfaces"), "PCIe");
}

TEST(DeviceConnectivity, find_of_a_host_needs_no_discovery) {
  test::UdpResponder responder([](const std::string& id) {
    return Strings{answerJson(id, {serverJson("s", {deviceJson("DEV3100", "JNLI")})})};
  });
  auto connectivity = loopbackConnectivity({responder.port()});
  EXPECT_EQ(connectivity.find("jn-dev3100.local"), "DEV3100");
  EXPECT_EQ(connectivity.find("labpc:8005"), "LABPC");
  EXPECT_EQ(connectivity.find("vrx-dev2001.lab"), "DEV2001");
  EXPECT_TRUE(responder.requests().empty());

  const auto jn = connectivity.get("DEV3100");
  EXPECT_EQ(jn.serveraddress, "jn-dev3100.local");
  EXPECT_EQ(jn.serverport, 8004);
  EXPECT_EQ(jn.interfaces, Strings{"PCIe"});
  EXPECT_EQ(connectivity.get("labpc").serverport, 8005);
  EXPECT_TRUE(connectivity.get("labpc").interfaces.empty());
  EXPECT_EQ(connectivity.getPropString("dev2001", "interfaces"), "USB\n1GbE");
}

TEST(DeviceConnectivity, find_uses_the_discovered_server_and_the_family_port) {
  test::UdpResponder responder([](const std::string& id) {
    return Strings{answerJson(
        id, {serverJson("s", {deviceJson("DEV3100", "JNLI",
                                         R"(,"options":"A\nB","available":1,"status":"free")")})})};
  });
  auto connectivity = loopbackConnectivity({responder.port()});
  EXPECT_EQ(connectivity.find("dev3100:8100"), "DEV3100");
  const auto p = connectivity.get("DEV3100");
  EXPECT_EQ(p.serveraddress, "127.0.0.1");
  EXPECT_EQ(p.serverport, 8004);  // the family's port, not the one typed
  EXPECT_TRUE(p.discoverable);
  EXPECT_EQ(p.devicetype, "JNLI");
  EXPECT_EQ(p.options, (Strings{"A", "B"}));
  EXPECT_EQ(p.status, "Available");
  EXPECT_EQ(p.minserverrev, 4294967295U);
  EXPECT_EQ(connectivity.getPropInteger("dev3100", "minserverrev"), 4294967295LL);
  EXPECT_EQ(connectivity.getPropInteger("dev3100", "available"), 1);
  EXPECT_EQ(connectivity.getPropInteger("dev3100", "timestamp"), 0);
}

TEST(DeviceConnectivity, find_prefers_the_server_the_device_is_attached_to) {
  // Two servers see the device; it is attached to the second. The origins tell them apart.
  test::UdpResponder first([](const std::string& id) {
    return Strings{answerJson(id, {serverJson("A", {deviceJson("DEV2001", "VRXLI")})},
                              R"(,"origin":"host-a")")};
  });
  test::UdpResponder second([](const std::string& id) {
    return Strings{answerJson(
        id,
        {serverJson("B", {deviceJson("DEV2001", "VRXLI",
                                     R"(,"connected":"USB","connectedServerUid":"B")")})},
        R"(,"origin":"host-b")")};
  });
  auto connectivity = loopbackConnectivity({first.port(), second.port()});
  connectivity.find("dev2001");
  const auto p = connectivity.get("DEV2001");
  EXPECT_EQ(p.serveraddress, "host-b");
  EXPECT_EQ(p.connected, "USB");
  EXPECT_EQ(p.serverversion, "vB");
  EXPECT_EQ(p.minclientrev, 5U);
}

TEST(DeviceConnectivity, find_prefers_the_local_server_for_an_unattached_device) {
  test::UdpResponder remote([](const std::string& id) {
    return Strings{answerJson(id, {serverJson("R", {deviceJson("DEV2001", "VRXLI")})},
                              R"(,"origin":"host-r")")};
  });
  test::UdpResponder local([](const std::string& id) {
    return Strings{answerJson(id, {serverJson("L", {deviceJson("DEV2001", "VRXLI")})})};
  });
  auto connectivity = loopbackConnectivity({remote.port(), local.port()});
  connectivity.find("dev2001");
  EXPECT_EQ(connectivity.get("DEV2001").serveraddress, "127.0.0.1");
}

TEST(DeviceConnectivity, find_all_lists_each_device_once_in_natural_order) {
  test::UdpResponder responder([](const std::string& id) {
    return Strings{answerJson(
        id, {serverJson("s1", {deviceJson("DEV10", "VRXLI"), deviceJson("DEV2", "KT5")}),
             serverJson("s2", {deviceJson("DEV2", "KT5"), deviceJson("dev7", "KT5")}),
             serverJson("w", {deviceJson("DEV99", "KT5")}, "webserver")})};
  });
  auto connectivity = loopbackConnectivity({responder.port()});
  EXPECT_EQ(connectivity.findAll(), (Strings{"DEV2", "DEV7", "DEV10"}));
  EXPECT_EQ(connectivity.get("dev7").deviceid, "DEV7");
  EXPECT_TRUE(connectivity.get("DEV10").discoverable);
  EXPECT_EQ(connectivity.get("DEV10").interfaces, (Strings{"USB", "1GbE"}));
  EXPECT_THROW(connectivity.get("DEV99"), QVAPIException);
}

TEST(DeviceConnectivity, find_all_without_servers_is_empty) {
  test::UdpResponder silent;
  auto connectivity = loopbackConnectivity({silent.port()});
  EXPECT_TRUE(connectivity.findAll().empty());
}

TEST(DeviceConnectivity, getters_report_unknown_devices_and_keys) {
  test::UdpResponder silent;
  auto connectivity = loopbackConnectivity({silent.port()});
  connectivity.find("labpc:8005");
  struct Case {
    std::function<void()> call;
    std::string message;
    QVResult_enum code;
  };
  const std::vector<Case> cases{
      {[&] { connectivity.get("other"); }, "Device not found.", QV_ERROR_DEVICE_NOT_FOUND},
      {[&] { connectivity.getJson("other"); }, "Device not found.", QV_ERROR_DEVICE_NOT_FOUND},
      {[&] { connectivity.getPropInteger("LABPC", "serveraddress"); },
       "Property 'serveraddress' of type Integer not found.", QV_ERROR_COMMAND},
      {[&] { connectivity.getPropString("LABPC", "serverport"); },
       "Property 'serverport' of type String not found.", QV_ERROR_COMMAND},
      {[&] { connectivity.getPropString("LABPC", "DeviceId"); },
       "Property 'DeviceId' of type String not found.", QV_ERROR_COMMAND},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.message;
    } catch (const QVAPIException& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
      EXPECT_EQ(e.code(), c.code);
    }
  }
}

TEST(DeviceConnectivity, json_lists_every_key_in_record_order) {
  test::UdpResponder silent;
  auto connectivity = loopbackConnectivity({silent.port()});
  connectivity.find("labpc:8005");
  EXPECT_EQ(connectivity.getJson("labpc"),
            "{\n"
            "    \"timestamp\": \"0\",\n"
            "    \"deviceid\": \"LABPC\",\n"
            "    \"devicetype\": \"\",\n"
            "    \"serveraddress\": \"labpc\",\n"
            "    \"serverport\": \"8005\",\n"
            "    \"apilevel\": \"6\",\n"
            "    \"serverversion\": \"\",\n"
            "    \"minclientrev\": \"0\",\n"
            "    \"discoverable\": \"false\",\n"
            "    \"interfaces\": \"\",\n"
            "    \"connected\": \"\",\n"
            "    \"available\": \"false\",\n"
            "    \"owner\": \"\",\n"
            "    \"status\": \"\",\n"
            "    \"statusflags\": \"0\",\n"
            "    \"options\": \"\",\n"
            "    \"firmwarerev\": \"0\",\n"
            "    \"minserverrev\": \"0\"\n"
            "}\n");
  connectivity.find("vrx-dev2001.lab");
  const std::string json = connectivity.getJson("DEV2001");
  EXPECT_NE(json.find("\"interfaces\": [\n        \"USB\",\n        \"1GbE\"\n    ],"),
            std::string::npos)
      << json;
}

}  // namespace
}  // namespace vornak
