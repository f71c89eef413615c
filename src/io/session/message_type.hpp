#pragma once

#include <cstdint>
#include <iosfwd>

namespace vornak {

// Message-type codes of the binary session protocol, used by number.
enum class MessageType : uint16_t {
  helloAccepted = 1,
  listNodes = 2,
  listNodesReply = 3,
  get = 4,
  getAsPollData = 5,
  getStatus = 6,
  setInteger = 7,
  setDouble = 8,
  setBytes = 9,
  setAck = 10,
  subscribe = 11,
  subscribeReply = 12,
  unsubscribe = 13,
  unsubscribeReply = 14,
  value = 15,
  error = 16,
  updateDevices = 17,
  updateDevicesReply = 18,
  syncSetInteger = 19,
  syncSetDouble = 20,
  syncSetBytes = 21,
  connectDevice = 22,
  connectDeviceReply = 23,
  disconnectDevice = 24,
  disconnectDeviceReply = 25,
  sync = 26,
  syncReply = 27,
  asyncSubscribe = 28,
  asyncUnsubscribe = 29,
  asyncGetAsPollData = 30,
  setVector = 31,
  setVectorReply = 32,
  listNodesJson = 35,
  listNodesJsonReply = 36,
  getNodes = 37,
  nodeCount = 38,
  getNodesEnd = 39,
  abandonGetNodes = 40,
  setComplex = 48,
  syncSetComplex = 49,
  transaction = 50,
  transactionReply = 51,
  beginTransactionWithTimeout = 52,
  endTransactionWithTimeout = 53,
};

// Whether blocks of this type start their payload with a counted node path. Codes outside
// 1 to 53 always do.
constexpr bool isPathType(MessageType type) noexcept {
  constexpr uint64_t pathTypeMask = 0x1ffd77e1f15daULL;
  auto code = static_cast<uint16_t>(type);
  if (code < 1 || code > 53) {
    return true;
  }
  return ((pathTypeMask >> (code - 1)) & 1U) != 0;
}

// "0x" and the code in lower-case hexadecimal; the stream stays in decimal mode.
std::ostream& operator<<(std::ostream& os, const MessageType& type);

}  // namespace vornak
