#pragma once

#include <string>

#include "qvAWG/qvAWGUtils/CompilerStageExceptions.hpp"

namespace vornak::test {

// The text with which the scopes refused an operation, or empty when they accepted it.
template <typename F>
std::string refusal(F&& operation) {
  try {
    operation();
  } catch (const ResourcesException& e) {
    return e.what();
  }
  return "";
}

}  // namespace vornak::test
