#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/json.hpp>

namespace vornak::test {

// The data-server emulator (tests/emulator) as a child process on free loopback ports,
// steered through its control port with JSON commands.
class EmulatorProcess {
public:
  explicit EmulatorProcess(std::vector<std::string> arguments = {});
  ~EmulatorProcess();
  EmulatorProcess(const EmulatorProcess&) = delete;
  EmulatorProcess& operator=(const EmulatorProcess&) = delete;

  uint16_t port() const noexcept { return port_; }

  // Sends one command and returns the emulator's answer; a reported error fails the test.
  boost::json::object command(const boost::json::object& request);

  // Requests the emulator received, oldest first.
  boost::json::array requestLog();
  // The client's reply lines to the greeting.
  std::vector<std::string> helloReplies();

private:
  struct Control;
  int pid_ = -1;
  int stdin_ = -1;
  uint16_t port_ = 0;
  std::unique_ptr<Control> control_;
};

// The little-endian bytes of a request payload as the emulator logs them (hex).
std::vector<uint8_t> fromHex(const std::string& hex);

}  // namespace vornak::test
