#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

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

// Name of a severity; empty for a value outside 0 to 6.
std::string toString(Severity s);
std::ostream& operator<<(std::ostream& os, Severity s);
// Reads a name or a single-digit numeral; sets the fail state (never throws) on bad input.
std::istream& operator>>(std::istream& is, Severity& s);
void forEachSeverity(const std::function<void(Severity, std::string_view)>& fn);

}  // namespace vornak::logging
