#pragma once

#include <string>

namespace vornak::utils {

// Display names of integer types, for messages about mismatched value types.
template <typename T>
struct PrettyName;

#define VORNAK_PRETTY_NAME(type, name)              \
  template <>                                       \
  struct PrettyName<type> {                         \
    static std::string get() { return name; }       \
  };

VORNAK_PRETTY_NAME(unsigned char, "uint8_t")
VORNAK_PRETTY_NAME(signed char, "int8_t")
VORNAK_PRETTY_NAME(unsigned short, "uint16_t")
VORNAK_PRETTY_NAME(short, "int16_t")
VORNAK_PRETTY_NAME(unsigned int, "uint32_t")
VORNAK_PRETTY_NAME(int, "int32_t")
VORNAK_PRETTY_NAME(unsigned long long, "uint64_t")
VORNAK_PRETTY_NAME(long long, "int64_t")
// Here the fixed-width 64-bit types are long, not long long.
static_assert(sizeof(long) == 8);
VORNAK_PRETTY_NAME(unsigned long, "uint64_t")
VORNAK_PRETTY_NAME(long, "int64_t")

#undef VORNAK_PRETTY_NAME

}  // namespace vornak::utils
