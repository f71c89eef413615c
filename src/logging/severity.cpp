/*
 * Converts severities to and from names and numbers. severityToNameMap is the one source of the
 * names: nameOf reads it by index, and nameToSeverityMap is built from it for the way back. Stream
 * output and input rest on these same conversions.
 */
#include "logging/severity.hpp"

#include <array>
#include <istream>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <unordered_map>

#include "foundation/Exception.hpp"
#include "foundation/never_destroyed.hpp"

namespace vornak::logging {

// The position is the severity's number, so the order must follow the enumeration.
const std::array<const char*, severityCount> severityToNameMap = {
    "trace", "debug", "info", "status", "warning", "error", "fatal"};

const std::unordered_map<std::string, Severity>& nameToSeverityMap =
    neverDestroyed<std::unordered_map<std::string, Severity>>([] {
  std::unordered_map<std::string, Severity> map;
  for (int i = 0; i < severityCount; ++i) {
    map.emplace(severityToNameMap[i], static_cast<Severity>(i));
  }
  return map;
}());

namespace {

const char* nameOf(Severity s) noexcept {
  const auto index = static_cast<int32_t>(s);
  return index >= 0 && index < severityCount ? severityToNameMap[index] : "";
}

}  // namespace

// '3' gives status and '7' throws std::out_of_range; for a character that is no digit, std::stoi
// throws std::invalid_argument.
Severity toSeverityFromNumeral(char digit) {
  const int value = std::stoi(std::string(1, digit));
  if (value >= severityCount) {
    throw std::out_of_range("Severity number is out of the valid range.");
  }
  return static_cast<Severity>(value);
}

Severity toSeverityFromName(const std::string& name) {
  const auto it = nameToSeverityMap.find(name);
  if (it == nameToSeverityMap.end()) {
    throw std::out_of_range("Unknown severity name.");
  }
  return it->second;
}

// Checks only the 32-bit range: 42 passes and yields a severity without a name, which toString
// turns into an empty string.
Severity toSeverityFromNumber(int64_t number) {
  if (number < std::numeric_limits<int32_t>::min() || number > std::numeric_limits<int32_t>::max()) {
    QV_THROW(Exception("Severity " + std::to_string(number) + " is out of range.", QV_ERROR_INVALID_ARGUMENT));
  }
  return static_cast<Severity>(number);
}

std::string toString(Severity s) { return nameOf(s); }

std::ostream& operator<<(std::ostream& os, Severity s) { return os << nameOf(s); }

std::istream& operator>>(std::istream& is, Severity& s) {
  std::string word;
  if (!(is >> word)) {
    return is;
  }
  try {
    // One character is read as a number, anything longer as a name. A failed conversion throws
    // before s is assigned, so "12" sets failbit and leaves s as it was.
    s = word.size() == 1 ? toSeverityFromNumeral(word[0]) : toSeverityFromName(word);
  } catch (const std::exception&) {
    is.setstate(std::ios_base::failbit);
  }
  return is;
}

void forEachSeverity(const std::function<void(Severity, std::string_view)>& fn) {
  if (!fn) {
    throw std::bad_function_call();
  }
  for (int i = 0; i < severityCount; ++i) {
    fn(static_cast<Severity>(i), severityToNameMap[i]);
  }
}

}  // namespace vornak::logging
