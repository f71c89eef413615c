#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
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

// A test's samples, and their columns as a plain write gives them.
template <class Sample>
struct PlainColumns {
  explicit PlainColumns(std::size_t count)
      : count(count),
        samples(distinctSamples<Sample>(count)),
        sizes(columnElementSizes<Sample>(std::make_index_sequence<fieldCount<Sample>>{})),
        expected(sizes, count, 0) {
    writeColumns(samples.data(), 0, count, expected.pointers.data());
  }

  // Every column of `written` holds what the plain write gave.
  void expectIn(const Columns& written, const std::string& context) const {
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      EXPECT_EQ(std::memcmp(written.pointers[i], expected.pointers[i], count * sizes[i]), 0)
          << "column " << i << ", " << context;
    }
  }

  std::size_t count;
  std::vector<Sample> samples;
  std::vector<std::size_t> sizes;
  Columns expected;
};

template <class Sample>
class PollColumnWrites : public ::testing::Test {};

using SampleKinds = ::testing::Types<CoreDemodSample, CoreAuxInSample, CoreDioSample, CoreImpedanceSample,
                                     CoreCounterSample, CoreTriggerSample, CoreComplex>;
TYPED_TEST_SUITE(PollColumnWrites, SampleKinds);

TYPED_TEST(PollColumnWrites, written_around_the_cache_in_pieces_the_columns_hold_what_a_plain_write_gives) {
  const PlainColumns<TypeParam> plain(1000);
  // Pieces that end inside a cache line, on one, and span several.
  const std::size_t ends[] = {1, 7, 8, 23, 64, 65, 200, 333, 334, 999, 1000};
  for (std::size_t shift : {0, 1, 3}) {
    Columns written(plain.sizes, plain.count, shift);
    std::size_t from = 0;
    for (std::size_t to : ends) {
      writeColumnsAroundCache(plain.samples.data(), from, to, written.pointers.data());
      from = to;
    }
    plain.expectIn(written, "shifted by " + std::to_string(shift));
  }
}

// Received demodulator records lie at any byte of a read, a block's header before them; their
// columns take whole tiles of them at once, from wherever the block's records begin.
TEST(PollColumnWrites, received_records_at_any_offset_give_the_columns_of_their_samples) {
  using Sample = CoreDemodSample;
  const PlainColumns<Sample> plain(1000);
  // Blocks of the wire's sizes: one tile, parts of tiles, and many tiles with a part before and after.
  const std::size_t blockEnds[] = {16, 32, 40, 41, 64, 300, 316, 1000};
  for (std::size_t offset : {0, 8, 24, 37}) {
    std::vector<unsigned char> received(offset + plain.count * sizeof(Sample));
    std::memcpy(received.data() + offset, plain.samples.data(), plain.count * sizeof(Sample));
    Columns written(plain.sizes, plain.count, 0);
    bool streamed = false;
    std::size_t from = 0;
    for (std::size_t to : blockEnds) {
      const RecordsAt<Sample> records{received.data() + offset + from * sizeof(Sample), from};
      streamed = streamColumnsAroundCacheFrom<Sample>(records, from, to, written.pointers.data()) || streamed;
      from = to;
    }
    EXPECT_TRUE(streamed);
    fenceStreamedColumns();
    plain.expectIn(written, "records at offset " + std::to_string(offset));
  }
}

}  // namespace
}  // namespace vornak::python
