#pragma once

#include <cstdint>

namespace vornak {

// The front end that drives the library in this process; it selects the module names callers
// use. The value 3 is not used.
enum class ApiType : std::uint32_t {
  c = 0,  // also the value before any front end has recorded itself
  python = 1,
  matlab = 2,
  dotnet = 4,
  telnet = 5,
  toolkit = 6,
};

}  // namespace vornak
