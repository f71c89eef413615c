#pragma once

#include <string>

#include <boost/json.hpp>

#include "support/child_server_process.hpp"

namespace vornak::test {

// The Cap'n Proto test kernel (tests/capnp_server) as a child process on free loopback ports,
// steered through its control port with JSON commands.
class CapnpServerProcess : public ChildServerProcess {
public:
  // `schema`: the session schema version its hello announces.
  explicit CapnpServerProcess(const std::string& schema = "1.5.0")
      : ChildServerProcess("the capnp test server",
                           {"-m", "tests.capnp_server", "--host", "127.0.0.1", "--port", "0",
                            "--schema", schema}) {}

  // Every call the kernel received, oldest first, with all its fields (binary fields in hex).
  boost::json::array log() { return command({{"cmd", "log"}}).at("log").as_array(); }
};

}  // namespace vornak::test
