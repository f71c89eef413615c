#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "qvAWG/qvAWGUtils/ErrorMessages.hpp"

// The compiler messages of the wave functions, shared by the sources of the wave generator.
namespace vornak::wave_messages {

template <typename... Args>
std::string message(std::int32_t id, const Args&... args) {
  return ErrorMessages::format(static_cast<ErrorMessage_t>(id), args...);
}

// An argument named by its position and its role, as messages name them.
inline std::string label(std::size_t position, const std::string& role) {
  return std::to_string(position) + " (" + role + ")";
}

}  // namespace vornak::wave_messages
