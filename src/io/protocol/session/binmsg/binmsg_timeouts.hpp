#pragma once

#include <chrono>
#include <cstddef>

#include "io/session/transfer_timeouts.hpp"

namespace vornak {

// Every limit the binary-message connection waits for. The defaults are the protocol's
// fixed values; tests that provoke a time-out pass shorter ones.
struct BinmsgTimeouts {
  std::chrono::milliseconds reply{15000};           // each reply, and the binary hello answer
  std::chrono::milliseconds greeting{15000};        // the server's text greeting
  std::chrono::milliseconds device{20000};          // connecting and disconnecting a device
  std::chrono::milliseconds sync{60000};            // a sync and the end of a transaction
  std::chrono::milliseconds unpolledData{10000};    // streamed data nobody polls is dropped after
  std::chrono::milliseconds fetchInterval{500};     // background reads while sets are queued
  std::chrono::milliseconds scopeContinuation{10000};  // an incomplete scope block is returned after
  ethernet::TransferTimeouts transfer;              // one transfer on the socket
  // Streamed data nobody polls is dropped, oldest first, once the queue holds more than this:
  // the received bytes its blocks keep and the blocks' own records.
  std::size_t unpolledBytes = 320'000'000;
};

// The longest the connection waits between two reads of the socket when nothing has arrived;
// anything arriving ends the wait at once.
constexpr std::chrono::milliseconds binmsgIdleWait{1};

}  // namespace vornak
