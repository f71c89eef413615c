#include "qvInterface/qvCore/command_log/api_command_formatter.hpp"

#include "logging/log_record.hpp"
#include "qvInterface/qvCore/command_log/command_formatter_styles.hpp"
#include "qvInterface/qvCore/command_log/log_flags.hpp"

namespace vornak {

std::unique_ptr<ApiCommandFormatter> makeApiCommandFormatter(unsigned style) {
  switch (style) {
    case LOG_STYLE_TELNET:
      return detail::makeTelnetCommandFormatter();
    case LOG_STYLE_MATLAB:
      return detail::makeMatlabCommandFormatter();
    case LOG_STYLE_PYTHON:
      return detail::makePythonCommandFormatter();
    case LOG_STYLE_DOTNET:
      return detail::makeDotNetCommandFormatter();
    case LOG_STYLE_TOOLKIT:
      return detail::makeToolkitCommandFormatter();
    default:
      logging::error() << "Unknown format type for logger. Will fall back to default.";
      return detail::makeTelnetCommandFormatter();
  }
}

}  // namespace vornak
