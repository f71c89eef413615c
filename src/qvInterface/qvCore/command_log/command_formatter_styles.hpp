#pragma once

#include <memory>

#include "qvInterface/qvCore/command_log/api_command_formatter.hpp"

// The log styles behind makeApiCommandFormatter, one source file each.
namespace vornak::detail {

std::unique_ptr<ApiCommandFormatter> makeTelnetCommandFormatter();
std::unique_ptr<ApiCommandFormatter> makeMatlabCommandFormatter();
std::unique_ptr<ApiCommandFormatter> makePythonCommandFormatter();
std::unique_ptr<ApiCommandFormatter> makeDotNetCommandFormatter();
std::unique_ptr<ApiCommandFormatter> makeToolkitCommandFormatter();

}  // namespace vornak::detail
