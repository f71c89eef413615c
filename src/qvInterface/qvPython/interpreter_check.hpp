#pragma once

#include <cctype>
#include <string_view>

namespace vornak::python {

// True when the running interpreter's version text belongs to the release the module was
// built for: "3.11.4" and "3.11.0+" pass for "3.11", while "3.110" must not.
inline bool isCompatibleInterpreter(std::string_view runningVersion, std::string_view builtFor) {
  if (runningVersion.substr(0, builtFor.size()) != builtFor) {
    return false;
  }
  return runningVersion.size() == builtFor.size() ||
         !std::isdigit(static_cast<unsigned char>(runningVersion[builtFor.size()]));
}

}  // namespace vornak::python
