#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/json.hpp>

namespace vornak::test {

// The Cap'n Proto test kernel (tests/capnp_server) as a child process on free loopback ports,
// steered through its control port with JSON commands.
class CapnpServerProcess {
public:
  // `schema`: the session schema version its hello announces.
  explicit CapnpServerProcess(const std::string& schema = "1.5.0");
  ~CapnpServerProcess();
  CapnpServerProcess(const CapnpServerProcess&) = delete;
  CapnpServerProcess& operator=(const CapnpServerProcess&) = delete;

  std::uint16_t port() const noexcept { return port_; }

  // Sends one command and returns the answer; a reported error throws std::runtime_error.
  // Blocks the calling thread: a command that needs the client's event loop (streaming) must
  // be sent while that loop runs.
  boost::json::object command(const boost::json::object& request);

  // Every call the kernel received, oldest first, with all its fields (binary fields in hex).
  boost::json::array log();

private:
  struct Control;
  int pid_ = -1;
  int stdin_ = -1;
  std::uint16_t port_ = 0;
  std::unique_ptr<Control> control_;
};

}  // namespace vornak::test
