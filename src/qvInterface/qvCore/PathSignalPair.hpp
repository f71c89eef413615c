#pragma once

#include <string>

namespace vornak {

// A node path with the name of a signal inside its samples, as the user wrote them.
struct PathSignalPair {
  std::string path;
  std::string signal;  // empty when none was given

  // "path.signal", or the path alone without a signal.
  std::string getPathSignal() const { return signal.empty() ? path : path + "." + signal; }
};

}  // namespace vornak
