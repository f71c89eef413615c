#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "support/child_server_process.hpp"

namespace vornak::test {

// The data-server emulator (tests/emulator) as a child process on free loopback ports,
// steered through its control port with JSON commands; a reported error fails the test.
class EmulatorProcess : public ChildServerProcess {
public:
  explicit EmulatorProcess(std::vector<std::string> arguments = {});

  // Requests the emulator received, oldest first.
  boost::json::array requestLog();
  // The client's reply lines to the greeting.
  std::vector<std::string> helloReplies();
};

// The little-endian bytes of a request payload as the emulator logs them (hex).
std::vector<uint8_t> fromHex(const std::string& hex);

}  // namespace vornak::test
