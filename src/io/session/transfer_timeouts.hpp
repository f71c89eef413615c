#pragma once

#include <chrono>

namespace vornak::ethernet {

// Waiting limits of one transfer on a TCP session. The defaults are the product's; tests
// shorten them.
struct TransferTimeouts {
  // After this a waiting transfer logs that it is late and goes on waiting.
  std::chrono::milliseconds deadline{10000};
  // A write that makes no progress for this long (the peer stopped reading) gives up and
  // breaks the connection instead of waiting for ever.
  std::chrono::milliseconds writeGiveUp{60000};
};

}  // namespace vornak::ethernet
