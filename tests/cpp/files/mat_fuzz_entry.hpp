#pragma once

#include <cstdint>
#include <sstream>
#include <string>

#include "foundation/Exception.hpp"
#include "qvInterface/qvCore/files/mat/MATElements.hpp"

namespace vornak::test {

// Reads arbitrary bytes as a MAT element stream until it ends, as one read. Rejecting input
// with the system's exceptions is fine; anything else (a crash, a sanitizer report, a huge
// allocation, another exception) is a fault.
inline void fuzzMatReader(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  try {
    readMatElements(in);
  } catch (const Exception&) {
  }
}

}  // namespace vornak::test
