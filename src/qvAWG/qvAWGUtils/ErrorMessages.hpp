#pragma once

#include <cstdint>
#include <locale>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>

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
      (formatter % ... % placed(args));
    }
    return formatter.str();
  }

  // The most bytes of a text (a name, a value, a path) placed into a message: a longer one is
  // cut there and says how long it was, so that a message stays short whatever the program
  // hands it.
  static constexpr std::size_t PLACED_TEXT_BYTES = 512;
  static std::string cutText(std::string_view text);

private:
  template <typename Arg>
  static decltype(auto) placed(const Arg& arg) {
    if constexpr (std::is_convertible_v<const Arg&, std::string_view>) {
      const std::string_view text(arg);
      return text.size() > PLACED_TEXT_BYTES ? cutText(text) : std::string(text);
    } else {
      return (arg);
    }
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
