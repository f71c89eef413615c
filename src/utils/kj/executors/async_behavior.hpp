#pragma once

#include <cstdint>

namespace vornak::kj_asio {

// When work handed to an executor's executeAsync runs.
enum class AsyncBehavior : std::int32_t {
  // On a later turn of the executor's event loop.
  deferred = 0,
  // At once, before executeAsync returns; the result is already complete.
  immediate = 1,
};

}  // namespace vornak::kj_asio
