#pragma once

#include <string>

namespace vornak::logging {

// Writes one record from {"severity": <integer>, "message": <string>}. A bad text gives a
// warning record naming the failure instead; never throws for bad input. Line breaks in the
// message are escaped, so that a client cannot forge log lines.
void writeDebugLogJson(const std::string& json);

}  // namespace vornak::logging
