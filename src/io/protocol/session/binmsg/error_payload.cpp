/*
 * Decodes an error reply, a u16 code with an optional length-prefixed text, and raises it as an
 * `ApiServerException`; a reply of another type raises an `ApiCommandException` instead.
 */
#include "io/protocol/session/binmsg/error_payload.hpp"

#include "foundation/Exception.hpp"
#include "foundation/api_error.hpp"
#include "io/protocol/session/binmsg/value_payload.hpp"

namespace vornak {

QVResult_enum getErrorCode(const SessionRawSequence& reply) {
  const uint8_t* cursor = reply.start();
  return static_cast<QVResult_enum>(readField<uint16_t>(cursor, reply.end()));
}

std::string extractErrorMessage(const uint8_t* begin, const uint8_t* end) {
  auto n = readField<uint32_t>(begin, end);
  // `readField` has moved `begin` past the length, so `n` is held against the text bytes alone: a
  // length of 10 with 4 bytes left is corrupt.
  if (n > static_cast<std::size_t>(end - begin)) {
    reportCorruptedData();
  }
  return std::string(reinterpret_cast<const char*>(begin), n);
}

ErrorInformation getErrorInformation(const SessionRawSequence& reply) {
  ErrorInformation info{getErrorCode(reply), std::nullopt};
  // A reply of two bytes holds the code alone.
  if (reply.length() > 2) {
    auto message = extractErrorMessage(reply.start() + 2, reply.end());
    if (!message.empty()) {
      info.message = std::move(message);
    }
  }
  return info;
}

void reportUnexpectedReply() { QV_THROW(ApiCommandException()); }

void reportCommandError(const SessionRawSequence& reply) {
  if (reply.type() != MessageType::error) {
    reportUnexpectedReply();
  }
  auto info = getErrorInformation(reply);
  if (info.message) {
    QV_THROW(ApiServerException(info.code, *info.message));
  }
  QV_THROW(ApiServerException(info.code));
}

}  // namespace vornak
