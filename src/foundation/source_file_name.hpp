#pragma once

#include <string>

// Exceptions and log records both name the source file they come from.
namespace vornak::logging {

// Turns a source file name as the compiler recorded it into an absolute path.
std::string makeCanonicalSourceFileName(const std::string& file);

}  // namespace vornak::logging
