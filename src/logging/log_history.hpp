#pragma once

#include <string>

namespace vornak::logging {

// The end of the running application's log files (at most the five newest), with "\r\n" line
// ends, behind a header naming the folder; about `maxChars` characters, starting at a whole line.
// Empty when there is no usable log folder.
std::string getLogHistory(unsigned maxChars);

}  // namespace vornak::logging
