#pragma once

#include <cstddef>
#include <string>

// How the messages of the wave functions name their arguments, shared by the sources of the wave
// generator.
namespace vornak::wave_messages {

// An argument named by its position and its role, as messages name them.
inline std::string label(std::size_t position, const std::string& role) {
  return std::to_string(position) + " (" + role + ")";
}

}  // namespace vornak::wave_messages
