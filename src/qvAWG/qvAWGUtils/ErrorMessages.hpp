#pragma once

#include <cstdint>
#include <locale>
#include <map>
#include <string>

#include <boost/format.hpp>

namespace vornak {

// Ids of the compiler's numbered messages. Stages cite a text by its id; the ids that code
// names are listed, every other id from 0 to 250 (129 has no text) is reached by number.
enum ErrorMessage_t : std::int32_t {
  MSG_NO_VALID_REGISTER = 0,
  MSG_VALUE_OUT_OF_RANGE = 5,
  MSG_INVALID_OPCODE = 11,
  MSG_PROGRAM_TOO_LARGE = 12,
  MSG_CAN_NOT_COMBINE = 142,
  MSG_PREFETCH_ERROR = 159,
  MSG_SWAP_NOT_CONNECTED = 161,
  MSG_OUT_OF_REGISTERS = 169,
  MSG_UNKNOWN_FUNCTION = 211,
  MSG_UNKNOWN_TARGET_DEVICE = 212,
};

class ErrorMessages {
public:
  // Texts with positional placeholders "%1%", "%2%", ...; built on first use (at the latest
  // during static initialisation) and never changed afterwards, so compiling threads share it
  // without a lock.
  static const std::map<ErrorMessage_t, std::string>& table();
  static const std::map<ErrorMessage_t, std::string>& messages;

  // The text of `id` with its placeholders filled from `args` as a default output stream
  // writes them (six significant digits for doubles, no digit grouping). An unknown id
  // throws std::out_of_range; an argument count that does not match the text's placeholders
  // throws boost::io::too_few_args or boost::io::too_many_args.
  template <typename... Args>
  static std::string format(ErrorMessage_t id, const Args&... args) {
    boost::format formatter(table().at(id), std::locale::classic());
    if constexpr (sizeof...(args) > 0) {
      (formatter % ... % args);
    }
    return formatter.str();
  }
};

// The text of table entry `id` as it stands, placeholders and all.
inline std::string tableText(std::int32_t id) {
  return ErrorMessages::table().at(static_cast<ErrorMessage_t>(id));
}

// The message of table entry `id`, formatted with `args`.
template <typename... Args>
std::string tableMessage(std::int32_t id, const Args&... args) {
  return ErrorMessages::format(static_cast<ErrorMessage_t>(id), args...);
}

}  // namespace vornak
