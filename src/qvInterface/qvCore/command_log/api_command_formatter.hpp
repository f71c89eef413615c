#pragma once

#include <memory>
#include <optional>
#include <string>

#include "qvInterface/qvCore/command_log/api_command_info.hpp"

namespace vornak {

// Turns command records into the lines of a command log in one client-language style. Used by
// one thread at a time.
class ApiCommandFormatter {
public:
  virtual ~ApiCommandFormatter() = default;

  // The opening of a log in this style, stamped with the current local time.
  virtual std::string header() const = 0;
  // The text of one record (possibly several lines, possibly empty), or no value when the
  // style writes nothing for the record now (a set collected into an open transaction).
  virtual std::optional<std::string> format(const ApiCommandInfo& record) = 0;
};

// The formatter of a style number (LOG_STYLE_TELNET to LOG_STYLE_TOOLKIT); an unknown number
// gives the Telnet style after an error record in the process log.
std::unique_ptr<ApiCommandFormatter> makeApiCommandFormatter(unsigned style);

}  // namespace vornak
