#include "qvInterface/qvCore/poll/wqt/WqtWaveformPreprocessor.hpp"

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>

#include "foundation/Exception.hpp"
#include "foundation/never_destroyed.hpp"

namespace vornak {
namespace {

// Full scale of the instrument's waveform samples.
constexpr double kFullScale = 131071.0;  // 2^17 - 1
// Two steps of double precision above 1: values on the unit circle whose rounding puts them a
// hair outside still pass.
constexpr double kMaxSquaredMagnitude = 1.0 + 0x1p-51;

std::complex<double> element(const void* data, std::size_t index) {
  std::complex<double> value;
  std::memcpy(&value, static_cast<const std::uint8_t*>(data) + index * sizeof(value),
              sizeof(value));
  return value;
}

double squaredMagnitude(std::complex<double> value) {
  if (std::isinf(value.real()) || std::isinf(value.imag())) {
    return INFINITY;
  }
  return value.real() * value.real() + value.imag() * value.imag();
}

// Nearest integer, halves away from zero. validate() refuses NaN; convert() alone makes it 0
// rather than leave the conversion undefined.
std::int32_t toSample(double part) {
  if (std::isnan(part)) {
    return 0;
  }
  return static_cast<std::int32_t>(
      std::trunc(part * kFullScale + std::copysign(0.49999999999999994, part)));
}

}  // namespace

const WqtWaveformPreprocessor& WqtWaveformPreprocessor::get() {
  static const auto& instance = neverDestroyed<WqtWaveformPreprocessor>();
  return instance;
}

void WqtWaveformPreprocessor::validate(const void* data, QVVectorElementType_enum elementType,
                                       std::size_t count) {
  if (elementType != QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE) {
    QV_THROW(
        QVTypeMismatchException("The vector elements for WQT waveforms must be of type complex."));
  }
  for (std::size_t i = 0; i < count; ++i) {
    // A NaN compares false and would slip through a plain "greater than" test.
    if (!(squaredMagnitude(element(data, i)) <= kMaxSquaredMagnitude)) {
      QV_THROW(QVOutOfRangeException(
          "The vector elements for WQT waveforms must be within the unit circle."));
    }
  }
}

ValuePreprocessor::VectorData WqtWaveformPreprocessor::convert(const void* data,
                                                               QVVectorElementType_enum elementType,
                                                               std::size_t count) {
  if (elementType != QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE) {
    return VectorData(data, elementType, count);
  }
  VectorData converted(QV_VECTOR_ELEMENT_TYPE_UINT32);
  converted.reserveElements(2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::complex<double> value = element(data, i);
    for (const double part : {value.real(), value.imag()}) {
      const std::int32_t sample = toSample(part);
      converted.appendElement(&sample, sizeof(sample));
    }
  }
  return converted;
}

ValuePreprocessor::VectorData WqtWaveformPreprocessor::doApply(const void* data,
                                                               QVVectorElementType_enum elementType,
                                                               std::size_t count) const {
  validate(data, elementType, count);
  return convert(data, elementType, count);
}

}  // namespace vornak
