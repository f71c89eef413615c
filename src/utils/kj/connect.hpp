#pragma once

#include <kj/async-io.h>
#include <kj/string.h>

#include "utils/kj/hopefully.hpp"

namespace vornak::kj_asio {

// Resolves `host` (IPv4, on the calling thread, blocking) and opens a TCP stream to its first
// address on `network`. Fails with QVIOException "Unable to resolve server address '<host>'"
// or QVIOConnectionResetException "Connection failed due to inaccessible port <port> on host
// '<host>'.".
Hopefully<kj::Own<kj::AsyncIoStream>> connect(kj::Network& network, kj::StringPtr host,
                                              unsigned short port);

}  // namespace vornak::kj_asio
