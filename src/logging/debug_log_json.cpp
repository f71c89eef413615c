/*
 * Turns a JSON text into one log record. Both fields are extracted before anything is logged, so a
 * text that fails halfway leaves only the warning.
 */
#include "logging/debug_log_json.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "logging/log_record.hpp"

namespace vornak::logging {
namespace {

// Up to the first NUL, with CR and LF written as the escapes \r and \n.
std::string escapedMessage(const boost::json::string& message) {
  std::string text;
  text.reserve(message.size());
  for (const char c : message) {
    if (c == '\0') {
      break;
    }
    if (c == '\r') {
      text += "\\r";
    } else if (c == '\n') {
      text += "\\n";
    } else {
      text += c;
    }
  }
  return text;
}

}  // namespace

void writeDebugLogJson(const std::string& json) {
  Severity severity{};
  std::string message;
  try {
    const boost::json::value value = boost::json::parse(json);
    const auto& object = value.as_object();
    // as_int64 throws for any other kind of value, so 2.0 or "2" ends in the warning below.
    severity = static_cast<Severity>(static_cast<int32_t>(object.at("severity").as_int64()));
    message = escapedMessage(object.at("message").as_string());
  } catch (const std::exception& e) {
    warning() << "Failed to write debug log from JSON (" << e.what() << ").";
    return;
  }
  record(severity) << message;
}

}  // namespace vornak::logging
