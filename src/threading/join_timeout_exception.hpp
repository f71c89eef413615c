#pragma once

#include <string>

#include "foundation/Exception.hpp"

namespace vornak::threading {

// A thread did not end within its join time-out. One stop collects the texts of all threads
// of a tree that timed out into a single exception.
class JoinTimeoutException : public QVAPIException {
public:
  explicit JoinTimeoutException(const std::string& message) : QVAPIException(message) {}
};

}  // namespace vornak::threading
