#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "qvInterface/qvPython/py_sample_fields.hpp"

namespace vornak::python {
namespace {

template <class Sample, std::size_t... I>
std::vector<std::size_t> columnElementSizes(std::index_sequence<I...>) {
  return {sizeof(typename std::tuple_element_t<I, SampleFields<Sample>>::type)...};
}

// Samples whose every byte differs from its neighbours', and whose floating-point fields are all
// finite, so that a column compares byte by byte.
template <class Sample>
std::vector<Sample> distinctSamples(std::size_t count) {
  static_assert(std::is_trivially_copyable_v<Sample>);
  std::vector<Sample> samples(count);
  for (std::size_t k = 0; k < count; ++k) {
    unsigned char bytes[sizeof(Sample)];
    for (std::size_t b = 0; b < sizeof bytes; ++b) {
      bytes[b] = static_cast<unsigned char>((k * 131 + b * 7 + 1) & 0x3F);
    }
    std::memcpy(static_cast<void*>(&samples[k]), bytes, sizeof bytes);
  }
  return samples;
}

// One buffer per column, each starting `shift` elements past a cache line, as the whole-line
// stores then begin and end anywhere in a write.
struct Columns {
  Columns(const std::vector<std::size_t>& sizes, std::size_t count, std::size_t shift) {
    for (std::size_t size : sizes) {
      memory.emplace_back(count * size + 2 * 64);
      auto at = reinterpret_cast<std::uintptr_t>(memory.back().data());
      at = (at + 63) / 64 * 64 + shift * size;
      pointers.push_back(reinterpret_cast<void*>(at));
    }
  }
  std::vector<std::vector<unsigned char>> memory;
  std::vector<void*> pointers;
};

template <class Sample>
class PollColumnWrites : public ::testing::Test {};

using SampleKinds = ::testing::Types<CoreDemodSample, CoreAuxInSample, CoreDioSample, CoreImpedanceSample,
                                     CoreCounterSample, CoreTriggerSample, CoreComplex>;
TYPED_TEST_SUITE(PollColumnWrites, SampleKinds);

TYPED_TEST(PollColumnWrites, written_around_the_cache_in_pieces_the_columns_hold_what_a_plain_write_gives) {
  using Sample = TypeParam;
  const std::size_t count = 1000;
  const auto samples = distinctSamples<Sample>(count);
  const auto sizes = columnElementSizes<Sample>(std::make_index_sequence<fieldCount<Sample>>{});
  Columns expected(sizes, count, 0);
  writeColumns(samples.data(), 0, count, expected.pointers.data());
  // Pieces that end inside a cache line, on one, and span several.
  const std::size_t ends[] = {1, 7, 8, 23, 64, 65, 200, 333, 334, 999, 1000};
  for (std::size_t shift : {0, 1, 3}) {
    Columns written(sizes, count, shift);
    std::size_t from = 0;
    for (std::size_t to : ends) {
      writeColumnsAroundCache(samples.data(), from, to, written.pointers.data());
      from = to;
    }
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      EXPECT_EQ(std::memcmp(written.pointers[i], expected.pointers[i], count * sizes[i]), 0)
          << "column " << i << ", shifted by " << shift;
    }
  }
}

}  // namespace
}  // namespace vornak::python
