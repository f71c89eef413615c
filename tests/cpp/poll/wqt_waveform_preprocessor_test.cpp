/*
 * Checks how complex waveform samples become interleaved 32-bit integers scaled by 131071, and
 * what is refused beforehand. `sent` goes through `apply`, which throws on a wrong element type or
 * an out-of-range value, while `converted` calls the static `convert`, which accepts both.
 * `refusal` wraps `sent` and turns the outcome into a string, so accepted and refused waves
 * compare alike. The last test covers the lookup that picks this preprocessor for a node.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "foundation/Exception.hpp"
#include "nodes/paths_and_props/node_props.hpp"
#include "nodes/paths_and_props/node_props_context.hpp"
#include "qvInterface/qvCore/poll/wqt/WqtWaveformPreprocessor.hpp"

namespace vornak {
namespace {

using Wave = std::vector<std::complex<double>>;

std::vector<std::int32_t> sent(const Wave& wave) {
  const auto data = WqtWaveformPreprocessor::get().apply(
      wave.data(), QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE, wave.size());
  EXPECT_EQ(data.elementType(), QV_VECTOR_ELEMENT_TYPE_UINT32);
  std::vector<std::int32_t> words(data.elementCount());
  // An empty vector may return a null `data()`, which `memcpy` must not be given even for zero
  // bytes.
  if (!words.empty()) {
    // Elements are declared unsigned but carry two's complement values; copying the bytes into
    // `int32_t` brings the sign back.
    std::memcpy(words.data(), data.data(), words.size() * sizeof(std::int32_t));
  }
  return words;
}

// Catches just `E`; an exception of another type escapes and fails the test, so the type is
// checked along with the text.
template <class E>
std::string refusal(const Wave& wave) {
  try {
    sent(wave);
  } catch (const E& e) {
    return e.what();
  }
  return "accepted";
}

const std::string outsideMessage =
    "The vector elements for WQT waveforms must be within the unit circle.";

std::vector<std::int32_t> converted(const Wave& wave) {
  const auto data = WqtWaveformPreprocessor::convert(
      wave.data(), QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE, wave.size());
  std::vector<std::int32_t> words(data.elementCount());
  std::memcpy(words.data(), data.data(), words.size() * sizeof(std::int32_t));
  return words;
}

TEST(WqtWaveformPreprocessor, complex_values_become_pairs_of_full_scale_integers) {
  // -65535.5 rounds away from zero. (The value lies outside the unit circle, so only the
  // conversion on its own takes it.)
  EXPECT_EQ(converted({{1.0, -0.5}}), (std::vector<std::int32_t>{131071, -65536}));
  // 0.6 * 131071 = 78642.6, which rounds to 78643.
  EXPECT_EQ(sent({{0.6, -0.5}}), (std::vector<std::int32_t>{78643, -65536}));
  EXPECT_EQ(sent({{1.0, 0.0}, {0.0, -1.0}}), (std::vector<std::int32_t>{131071, 0, 0, -131071}));
  // Halves round away from zero: 0.5 / 131071 is half a step.
  EXPECT_EQ(sent({{0.5 / 131071, -0.5 / 131071}}), (std::vector<std::int32_t>{1, -1}));
  EXPECT_EQ(sent({{0.49 / 131071, 0.0}}), (std::vector<std::int32_t>{0, 0}));
  EXPECT_TRUE(sent({}).empty());
}

TEST(WqtWaveformPreprocessor, values_outside_the_unit_circle_are_refused_before_anything_is_sent) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // 0.8 and 0.7 are each below one, but 0.64 + 0.49 = 1.13, so the magnitude decides, not the
  // parts. That sample comes second to show that the check goes past the first. NaN compares false
  // with everything, so a plain "greater than" test would let it through.
  for (const Wave& wave : {Wave{{1.0000001, 0.0}}, Wave{{0.0, 0.0}, {0.8, 0.7}}, Wave{{inf, 0.0}},
                           Wave{{0.0, -inf}}, Wave{{nan, 0.0}}, Wave{{0.0, nan}}}) {
    EXPECT_EQ(refusal<QVOutOfRangeException>(wave), outsideMessage) << wave.back();
  }
  // On the circle, or a rounding hair outside it, passes.
  const double hair = std::sqrt(1.0 + 0x1p-52);
  // sqrt(0.5) is rounded up as a double, so its two squares sum to 1 + 2^-52; a strict comparison
  // of that sum with 1.0 would refuse the first sample.
  EXPECT_EQ(refusal<QVOutOfRangeException>({{std::sqrt(0.5), std::sqrt(0.5)}, {hair, 0.0}}),
            "accepted");
}

TEST(WqtWaveformPreprocessor, only_complex_elements_are_accepted) {
  const std::vector<double> reals{0.5, 0.25};
  try {
    WqtWaveformPreprocessor::get().apply(reals.data(), QV_VECTOR_ELEMENT_TYPE_DOUBLE, reals.size());
    FAIL() << "accepted";
  } catch (const QVTypeMismatchException& e) {
    EXPECT_STREQ(e.what(), "The vector elements for WQT waveforms must be of type complex.");
  }
  // Without the type check, `convert` hands real input back as it is: the same pointer, so no copy
  // was made.
  const auto untouched =
      WqtWaveformPreprocessor::convert(reals.data(), QV_VECTOR_ELEMENT_TYPE_DOUBLE, reals.size());
  EXPECT_EQ(untouched.data(), reals.data());
  EXPECT_EQ(untouched.elementCount(), 2u);
}

TEST(WqtWaveformPreprocessor, node_rules_name_it_for_wqt_waveform_nodes) {
  NodeProps props(makeDeviceNodePropsContext());
  props.registerPreprocessor(WqtWaveformPreprocessor::get());
  const std::string wave = "/dev12000/qachannels/0/generator/waveforms/3/wave";
  // Addresses are compared because identity matters here. The same path gives the default for
  // another device type, so both path and type decide.
  EXPECT_EQ(&props.getPreprocessor(wave, "WQT"), &WqtWaveformPreprocessor::get());
  EXPECT_EQ(&props.getPreprocessor(wave, "JN"), &ValuePreprocessor::getDefault());
}

}  // namespace
}  // namespace vornak
