/*
 * Starts the emulator with a fixed command line and turns its JSON answers into plain C++ values
 * for the tests.
 */
#include "emulator_process.hpp"

namespace vornak::test {

namespace {

std::vector<std::string> emulatorArguments(std::vector<std::string> extra) {
  std::vector<std::string> arguments{"-m", "tests.emulator", "--host", "127.0.0.1", "--port", "0",
                                     "--exit-on-stdin-close"};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  return arguments;
}

}  // namespace

EmulatorProcess::EmulatorProcess(std::vector<std::string> arguments)
    : ChildServerProcess("the emulator", emulatorArguments(std::move(arguments))) {}

boost::json::array EmulatorProcess::requestLog() { return command({{"cmd", "log"}}).at("log").as_array(); }

std::vector<std::string> EmulatorProcess::helloReplies() {
  std::vector<std::string> lines;
  // Kept in a named variable because the loop holds a reference into it; a temporary could be gone
  // before the first reply is read.
  auto answer = command({{"cmd", "hello_replies"}});
  for (auto& v : answer.at("replies").as_array()) {
    lines.emplace_back(v.as_string());
  }
  return lines;
}

std::vector<uint8_t> fromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  // Takes whole pairs only: "0a1" gives the one byte 10, and an empty string gives none.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

}  // namespace vornak::test
