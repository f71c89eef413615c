#pragma once

#include <cstdint>

namespace vornak {

// How a set is sent and whether the caller waits for the server.
enum class SetValueMode : uint32_t {
  plain = 0,          // the reply is awaited
  synchronous = 1,    // the server answers once the device has applied the value
  asynchronous = 2,   // sent, nothing awaited
  transactional = 3,  // queued and sent with the open transaction
};

}  // namespace vornak
