#pragma once

#include <complex>
#include <string>
#include <vector>

#include "io/protocol/capnp/session/session_protocol.capnp.h"
#include "qvTypes.h"

namespace vornak {

// Writes a client value into the Value of an outgoing set request.
class CapnpApiSerializer {
public:
  using Builder = vornak_capnp::Value::Builder;

  static void toCapnp(Builder value, long long number);
  static void toCapnp(Builder value, double number);
  static void toCapnp(Builder value, std::complex<double> number);
  static void toCapnp(Builder value, const std::string& text);
  // Bytes travel as a vector of element type 0, never as text.
  static void toCapnp(Builder value, const std::vector<unsigned char>& bytes);
  // `count` elements of `type` from `elements` (only read). An "asciiz" vector ends at its first
  // NUL; an unknown element type is sent with no data.
  static void toCapnp(Builder value, const void* elements, QVVectorElementType_enum type,
                      unsigned long count);
};

}  // namespace vornak
