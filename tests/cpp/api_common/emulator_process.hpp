#pragma once

#include <cstdint>
#include <string>

#include <sys/types.h>

namespace vornak::test {

// The data-server emulator (tests/emulator, Python) in a process of its own, on free ports.
class EmulatorProcess {
public:
  explicit EmulatorProcess(const std::string& scenario = "default");
  ~EmulatorProcess();
  EmulatorProcess(const EmulatorProcess&) = delete;
  EmulatorProcess& operator=(const EmulatorProcess&) = delete;

  uint16_t port() const noexcept { return port_; }
  // Sends one JSON command line to the control port and returns the reply line.
  std::string control(const std::string& command) const;

private:
  pid_t pid_ = 0;
  int output_ = -1;
  uint16_t port_ = 0;
  uint16_t controlPort_ = 0;
};

}  // namespace vornak::test
