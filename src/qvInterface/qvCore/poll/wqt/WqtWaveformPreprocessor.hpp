#pragma once

#include <cstddef>

#include "foundation/never_destroyed.hpp"
#include "nodes/paths_and_props/value_preprocessor.hpp"

namespace vornak {

// Checks and converts the complex waveforms written to the waveform nodes of WQT instruments:
// complex doubles within the unit circle become pairs of signed 32-bit integers, full scale
// 2^17 - 1. Everything is checked before anything is converted or sent.
class WqtWaveformPreprocessor final : public ValuePreprocessor {
public:
  // The process-wide instance that node-property rules name "WqtWaveformPreprocessor".
  static const WqtWaveformPreprocessor& get();

  // Throws QVTypeMismatchException unless the elements are complex doubles, and
  // QVOutOfRangeException for a value outside the unit circle or with a part that is not a
  // number.
  static void validate(const void* data, QVVectorElementType_enum elementType, std::size_t count);
  // Complex doubles as interleaved (re, im) integers of element type uint32; any other element
  // type as a view of the caller's data.
  static VectorData convert(const void* data, QVVectorElementType_enum elementType,
                            std::size_t count);

private:
  // The one instance is made by get() and never destroyed.
  friend WqtWaveformPreprocessor& neverDestroyed<WqtWaveformPreprocessor>();
  WqtWaveformPreprocessor() : ValuePreprocessor("WqtWaveformPreprocessor") {}

  VectorData doApply(const void* data, QVVectorElementType_enum elementType,
                     std::size_t count) const override;
};

}  // namespace vornak
