#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "io/session/session_raw_sequence.hpp"
#include "qvResult.h"

namespace vornak {

// The code of an error reply and its message, present only when the reply holds a
// non-empty one.
struct ErrorInformation {
  QVResult_enum code;
  std::optional<std::string> message;
};

ErrorInformation getErrorInformation(const SessionRawSequence& reply);
QVResult_enum getErrorCode(const SessionRawSequence& reply);
// A u32 length and that many bytes of text at `begin`.
std::string extractErrorMessage(const uint8_t* begin, const uint8_t* end);

// Raises what an error reply stands for; any other reply type is unexpected.
[[noreturn]] void reportCommandError(const SessionRawSequence& reply);
[[noreturn]] void reportUnexpectedReply();

}  // namespace vornak
