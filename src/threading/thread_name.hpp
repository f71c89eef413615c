#pragma once

#include <string>

namespace vornak::threading {

// Names the calling thread for its log records and for the operating system, which keeps only
// the first 15 characters. Never throws: a failure is logged at debug severity.
void nameCurrentThread(const std::string& name);

}  // namespace vornak::threading
