#pragma once

#include <string>

namespace vornak::utils {

// Whether the library runs on a JN-family instrument itself; never on this platform.
bool runningOnJnDevice();
bool runningOnJnDevice(const std::string& systemDescription);

}  // namespace vornak::utils
