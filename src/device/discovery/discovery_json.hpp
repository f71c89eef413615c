#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <boost/regex.hpp>

// Lenient readers of received discovery JSON: a missing key or a value of another kind gives
// the default, never an exception, and numbers may arrive as strings.
namespace vornak {
namespace detail {

// An int64 gives its low bits; a string is converted by lexical rules ("+1", and "-1" wraps
// around); everything else, and text that does not fit, gives the default.
template <typename T>
T getUnsignedValue(const boost::json::value& value, T defaultValue);

std::string getValue(const boost::json::value& value, const char* defaultValue);
std::string getValue(const boost::json::value& value, const std::string& defaultValue);
// A double, or a string that converts to one (NaN and infinity included).
double getValue(const boost::json::value& value, double defaultValue);

// One string per array element (the empty text for an element that is no string); any other
// kind gives the default.
std::vector<std::string> getVectorValue(const boost::json::value& value,
                                        const std::vector<std::string>& defaultValue);

}  // namespace detail

template <typename T>
T getValueFromJson(const boost::json::object& object, const char* key, T defaultValue) {
  static_assert(std::is_unsigned_v<T>, "discovery numbers are unsigned");
  const boost::json::value* value = object.if_contains(key);
  return value ? detail::getUnsignedValue<T>(*value, defaultValue) : defaultValue;
}

std::string getStringFromJson(const boost::json::object& object, const char* key);

std::vector<std::string> getVectorFromJson(const boost::json::object& object, const char* key,
                                           const std::vector<std::string>& defaultValue);

// Whether `text` is a plain IP address or host name: no port, blanks or control characters
// that could steer a later connection.
bool isPlainHostName(const std::string& text);

// Some senders put raw line feeds into JSON strings (the options list); turn those into "\n"
// escapes so that the text parses.
std::string fixJsonFormat(const std::string& text);

// Rewrites one quoted run of a fixJsonFormat match.
struct NewLineQuotingFormatter {
  std::string operator()(const boost::smatch& match) const;
};

}  // namespace vornak
