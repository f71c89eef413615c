#pragma once

#include <kj/array.h>
#include <kj/async-io.h>

#include "utils/kj/hopefully.hpp"

namespace vornak::kj_asio {

// Reads exactly `buffer.size()` bytes. Every kj failure (end of stream, reset, cancellation)
// becomes QVIOConnectionResetException "Issues connecting to the server: <description>".
Hopefully<void> read(kj::AsyncInputStream& stream, kj::ArrayPtr<unsigned char> buffer);
// Writes all of `data`; failures as for read.
Hopefully<void> write(kj::AsyncOutputStream& stream, kj::ArrayPtr<const unsigned char> data);

}  // namespace vornak::kj_asio
