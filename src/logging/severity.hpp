#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vornak::logging {

// Numerals order severities by importance; every filter compares them as "at least".
enum class Severity : int32_t {
  trace = 0,
  debug = 1,
  info = 2,
  status = 3,
  warning = 4,
  error = 5,
  fatal = 6,
};

inline constexpr int severityCount = 7;

// Names indexed by numeral, and the reverse (case-sensitive) lookup.
extern const std::array<const char*, severityCount> severityToNameMap;
extern const std::unordered_map<std::string, Severity>& nameToSeverityMap;

// A single decimal digit 0 to 6; throws std::out_of_range above 6 and std::invalid_argument for
// a non-digit.
Severity toSeverityFromNumeral(char digit);
// One of the seven names; throws std::out_of_range for any other word.
Severity toSeverityFromName(const std::string& name);
// A caller's number, checked as the number it is: one beyond the 32 bits of a severity is
// refused (Exception with QV_ERROR_INVALID_ARGUMENT), never cut to fit.
Severity toSeverityFromNumber(int64_t number);

// Name of a severity; empty for a value outside 0 to 6.
std::string toString(Severity s);
std::ostream& operator<<(std::ostream& os, Severity s);
// Reads a name or a single-digit numeral; sets the fail state (never throws) on bad input.
std::istream& operator>>(std::istream& is, Severity& s);
// Calls `fn` for every severity in numeral order; an empty `fn` raises std::bad_function_call.
void forEachSeverity(const std::function<void(Severity, std::string_view)>& fn);

}  // namespace vornak::logging
