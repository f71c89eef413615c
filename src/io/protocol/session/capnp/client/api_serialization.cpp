#include "io/protocol/session/capnp/client/api_serialization.hpp"

#include <cstring>

#include "io/protocol/device/qvcom/vector_data.hpp"

namespace vornak {

void CapnpApiSerializer::toCapnp(Builder value, long long number) { value.setInt64(number); }

void CapnpApiSerializer::toCapnp(Builder value, double number) { value.setDouble(number); }

void CapnpApiSerializer::toCapnp(Builder value, std::complex<double> number) {
  auto complex = value.initComplex();
  complex.setReal(number.real());
  complex.setImag(number.imag());
}

void CapnpApiSerializer::toCapnp(Builder value, const std::string& text) {
  value.setString(capnp::Text::Reader(text.data(), text.size()));
}

void CapnpApiSerializer::toCapnp(Builder value, const std::vector<unsigned char>& bytes) {
  auto vector = value.initVectorData();
  vector.setVectorElementType(QV_VECTOR_ELEMENT_TYPE_UINT8);
  vector.setData(capnp::Data::Reader(bytes.data(), bytes.size()));
}

void CapnpApiSerializer::toCapnp(Builder value, const void* elements,
                                 QVVectorElementType_enum type, unsigned long count) {
  if (type == QV_VECTOR_ELEMENT_TYPE_ASCIIZ && count > 0) {
    count = strnlen(static_cast<const char*>(elements), count);
  }
  auto vector = value.initVectorData();
  vector.setVectorElementType(static_cast<std::uint8_t>(type));
  const std::size_t bytes = count * getElementSize(type);
  auto data = vector.initData(bytes);
  if (bytes > 0) {
    std::memcpy(data.begin(), elements, bytes);
  }
}

}  // namespace vornak
