#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace vornak {

// A node write refuses its arguments. The built-in that called the write turns it into its
// own exception with the same text.
class NodeWriteException : public std::exception {
public:
  explicit NodeWriteException(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }

private:
  std::string message_;
};

// A refusal that names one argument: `position` counts from 0 in the calling built-in's own
// argument list.
class NodeWriteValueException : public NodeWriteException {
public:
  NodeWriteValueException(std::string message, std::uint64_t position)
      : NodeWriteException(std::move(message)), position_(position) {}
  std::uint64_t position() const noexcept { return position_; }

private:
  std::uint64_t position_;
};

}  // namespace vornak
