#pragma once

#include <deque>
#include <string>

namespace vornak {

// A module's subscription target: a node path, the signal inside its samples and the
// processing operations on it, as in "/dev1/demods/0/sample.x.avg".
struct PathSignalPair {
  PathSignalPair() = default;
  // The path as given; `signalString` ("x.avg") holds the signal and its operations.
  PathSignalPair(std::string path, const std::string& signalString);
  // `text` begins with the path ("/dev1/demods/0/sample.x.avg").
  explicit PathSignalPair(const std::string& text);

  // Splits `text` at every "."; with `pathIncluded` its first part is the path. Then the signal
  // (unless the next part is an operation name), then the operations. Under "/local" no name
  // counts as an operation.
  void parseSignalString(const std::string& text, bool pathIncluded);

  // "path.signal", or the path alone without a signal.
  std::string getPathSignal() const { return signal.empty() ? path : path + "." + signal; }

  std::string path;
  std::string signal;        // empty when none was given
  std::string signalString;  // the signal and the operations joined with "."
  std::deque<std::string> operations;
};

// Whether `name` is one of the processing operations of a signal string.
bool isSignalOperation(const std::string& name);

}  // namespace vornak
