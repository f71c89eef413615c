#include "device/discovery/discovery_json.hpp"

#include <string_view>

#include <boost/asio/ip/address.hpp>
#include <boost/lexical_cast.hpp>

#include "foundation/never_destroyed.hpp"

namespace vornak {
namespace detail {

template <typename T>
T getUnsignedValue(const boost::json::value& value, T defaultValue) {
  if (value.is_int64()) {
    return static_cast<T>(value.get_int64());
  }
  if (const auto* text = value.if_string()) {
    T result{};
    if (!text->empty() && boost::conversion::try_lexical_convert(text->c_str(), text->size(), result)) {
      return result;
    }
  }
  return defaultValue;
}

template std::uint16_t getUnsignedValue<std::uint16_t>(const boost::json::value&, std::uint16_t);
template std::uint32_t getUnsignedValue<std::uint32_t>(const boost::json::value&, std::uint32_t);
template std::uint64_t getUnsignedValue<std::uint64_t>(const boost::json::value&, std::uint64_t);

namespace {

std::string textOr(const boost::json::value& value, std::string_view defaultValue) {
  if (const auto* text = value.if_string()) {
    return std::string(text->data(), text->size());
  }
  return std::string(defaultValue);
}

}  // namespace

std::string getValue(const boost::json::value& value, const char* defaultValue) {
  return textOr(value, defaultValue);
}

std::string getValue(const boost::json::value& value, const std::string& defaultValue) {
  return textOr(value, defaultValue);
}

double getValue(const boost::json::value& value, double defaultValue) {
  if (value.is_double()) {
    return value.get_double();
  }
  if (const auto* text = value.if_string()) {
    double result = 0.0;
    if (boost::conversion::try_lexical_convert(text->c_str(), text->size(), result)) {
      return result;
    }
  }
  return defaultValue;
}

std::vector<std::string> getVectorValue(const boost::json::value& value,
                                        const std::vector<std::string>& defaultValue) {
  const auto* array = value.if_array();
  if (!array) {
    return defaultValue;
  }
  std::vector<std::string> texts;
  texts.reserve(array->size());
  for (const auto& element : *array) {
    texts.push_back(getValue(element, ""));
  }
  return texts;
}

}  // namespace detail

std::string getStringFromJson(const boost::json::object& object, const char* key) {
  const boost::json::value* value = object.if_contains(key);
  return value ? detail::getValue(*value, "") : std::string();
}

std::vector<std::string> getVectorFromJson(const boost::json::object& object, const char* key,
                                           const std::vector<std::string>& defaultValue) {
  const boost::json::value* value = object.if_contains(key);
  return value ? detail::getVectorValue(*value, defaultValue) : defaultValue;
}

std::string NewLineQuotingFormatter::operator()(const boost::smatch& match) const {
  std::string quoted = match[0].str();
  std::string::size_type at = 0;
  while ((at = quoted.find('\n', at)) != std::string::npos) {
    quoted.replace(at, 1, "\\n");
    at += 2;
  }
  return quoted;
}

bool isPlainHostName(const std::string& text) {
  boost::system::error_code error;
  boost::asio::ip::make_address(text, error);
  if (!error) {
    return true;
  }
  static const auto& hostName = neverDestroyed<boost::regex>(R"([A-Za-z0-9_]([A-Za-z0-9_.\-]{0,252}))");
  return boost::regex_match(text, hostName);
}

std::string fixJsonFormat(const std::string& text) {
  // Escaped quotes are not interpreted: they end a run like any other quote.
  static const auto& quotedRun = neverDestroyed<boost::regex>(R"(\"([^"]*)\")", boost::regex::perl);
  return boost::regex_replace(text, quotedRun, NewLineQuotingFormatter());
}

}  // namespace vornak
