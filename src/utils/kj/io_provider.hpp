#pragma once

#include <kj/async-io.h>
#include <kj/io.h>
#include <kj/timer.h>

namespace vornak::kj_asio {

// The network, timer and socket wrapping of one kj event loop. What it returns belongs to
// that loop's thread and is used only there.
class IoProvider {
public:
  virtual ~IoProvider() = default;
  virtual kj::Network& network() = 0;
  virtual kj::Timer& timer() = 0;
  // Wraps an already connected socket, taking over the descriptor.
  virtual kj::Own<kj::AsyncIoStream> wrapSocketFd(kj::AutoCloseFd fd) = 0;
};

}  // namespace vornak::kj_asio
