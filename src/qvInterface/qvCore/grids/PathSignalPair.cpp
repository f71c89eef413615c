/*
 * Splits a dotted subscription text into path, signal and operations; both constructors go through
 * parseSignalString, which needs the path first because the path decides whether operation names
 * are recognised.
 */
#include "qvInterface/qvCore/grids/PathSignalPair.hpp"

#include <array>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/split.hpp>
#include <string_view>
#include <vector>

namespace vornak {

PathSignalPair::PathSignalPair(std::string path, const std::string& signalString)
    : path(std::move(path)) {
  parseSignalString(signalString, false);
}

PathSignalPair::PathSignalPair(const std::string& text) { parseSignalString(text, true); }

bool isSignalOperation(const std::string& name) {
  static constexpr std::array<std::string_view, 7> operationNames = {"avg",     "fft", "std", "pwr",
                                                                     "replace", "sd",  "comp"};
  for (const std::string_view operation : operationNames) {
    if (name == operation) {
      return true;
    }
  }
  return false;
}

void PathSignalPair::parseSignalString(const std::string& text, bool pathIncluded) {
  std::vector<std::string> parts;
  // Splitting yields at least one part even for empty text, so the path can be taken without a
  // check.
  boost::algorithm::split(parts, text, [](char c) { return c == '.'; });
  auto part = parts.begin();
  if (pathIncluded) {
    path = *part++;
  }
  // Local nodes (math nodes, for one) name their signals freely.
  const bool operationsApply =
      !boost::algorithm::istarts_with(path, "/local", std::locale::classic());
  auto isOperation = [operationsApply](const std::string& name) {
    return operationsApply && isSignalOperation(name);
  };
  // "avg" alone leaves the signal empty and becomes an operation; under "/local" it is the signal.
  if (part != parts.end() && !isOperation(*part)) {
    signal = *part;
    signalString = *part;
    ++part;
  }
  operations.clear();
  // Whatever follows is kept as an operation without checking its name, so "x.foo" gives signal
  // "x" and operation "foo".
  for (; part != parts.end(); ++part) {
    if (!signalString.empty()) {
      signalString += '.';
    }
    signalString += *part;
    operations.push_back(*part);
  }
}

}  // namespace vornak
