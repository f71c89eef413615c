/*
 * Tests the vector value itself: how its stored bytes are read as other element types, and what
 * copies, assignments and swaps share. Values come either from a typed constructor or from a
 * one-block event passed to updateFrom. The payload sits behind a shared pointer, so several tests
 * compare pointers as well as contents.
 */
#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <cstring>
#include <vector>

#include "waves/vector_blocks.hpp"
#include "qvInterface/qvCore/waves/CoreVectorData.hpp"

namespace vornak {
namespace {

// A vector holding `values` as element type `code`, received as one block.
template <class S>
CoreVectorData received(std::uint8_t code, const std::vector<S>& values) {
  // One more than the element count keeps everything in a single block and keeps perBlock above
  // zero for empty input. In that case transfer returns no block and the default vector is
  // returned.
  const auto blocks = test::transfer(code, sizeof(S), {}, test::bytesOf(values), values.size() + 1);
  CoreVectorData vector;
  if (!blocks.empty()) {
    EXPECT_TRUE(vector.updateFrom(*test::vectorEvent(blocks[0])));
  }
  return vector;
}

// Strips the parentheses around a value list. A list such as (1, 2) has to be wrapped to pass
// through ASTYPE_CASE as one argument despite its comma.
#define UNPAREN(...) __VA_ARGS__
// Each use opens its own scope, so the table can repeat the macro without clashes between the
// names source and expected.
#define ASTYPE_CASE(code, S, T, SOURCE, EXPECTED)                                            \
  {                                                                                         \
    const std::vector<S> source{UNPAREN SOURCE};                                            \
    const std::vector<T> expected{UNPAREN EXPECTED};                                        \
    EXPECT_EQ(received<S>(code, source).getVectorData<T>(), expected)                      \
        << "stored " #S " (code " << code << ") read as " #T;                               \
  }

TEST(VectorData, payload_conversions_equal_numpy_astype) {
#include "waves/astype_table.inc"
}

TEST(VectorData, complex_payloads_are_read_by_the_complex_readers_only) {
  const std::vector<std::complex<double>> values{{1.5, -2.0}, {0.1, 3.0}};
  const CoreVectorData stored(values);
  EXPECT_EQ(stored.getSize(), 2u);
  EXPECT_EQ(stored.getVectorData<std::complex<double>>(), values);
  EXPECT_EQ(stored.getVectorData<std::complex<float>>(),
            (std::vector<std::complex<float>>{{1.5f, -2.0f}, {0.1f, 3.0f}}));
  // Asking for real numbers from complex data gives an empty result, not the real parts, and
  // asking for complex numbers from real data is empty too. Conversion between the two complex
  // widths works both ways.
  EXPECT_TRUE(stored.getVectorData<double>().empty());
  EXPECT_TRUE(stored.getVectorData<float>().empty());
  const CoreVectorData real(std::vector<double>{1.0});
  EXPECT_TRUE(real.getVectorData<std::complex<double>>().empty());
  const CoreVectorData single(std::vector<std::complex<float>>{{1.0f, 2.0f}});
  EXPECT_EQ(single.getVectorData<std::complex<double>>(),
            (std::vector<std::complex<double>>{{1.0, 2.0}}));
}

TEST(VectorData, default_value_is_empty_and_reports_no_read) {
  const CoreVectorData v;
  // A vector that has received nothing counts as a failed read, not as a failed transfer, so the
  // two error states must stay distinct.
  EXPECT_TRUE(v.hasReadNackError());
  EXPECT_FALSE(v.receivedValidData());
  EXPECT_FALSE(v.hasTransferError());
  EXPECT_EQ(v.getSize(), 0u);
  EXPECT_TRUE(v.getVectorData<double>().empty());
  EXPECT_TRUE(v.getVectorData<std::uint8_t>().empty());
  EXPECT_TRUE(v.rawExtraHeader()->empty());
}

TEST(VectorData, trailing_bytes_that_make_no_whole_element_are_ignored) {
  // Three bytes of uint16: one element, the odd byte ignored.
  CoreVectorData words = received<std::uint16_t>(QV_VECTOR_ELEMENT_TYPE_UINT16, {0x1234, 0x5678});
  // The resize acts on the vector's own buffer through the shared pointer and cuts the second
  // element in half.
  words.vectorData()->resize(3);
  EXPECT_EQ(words.getSize(), 1u);
  // 0x1234 is 4660 as a double, while the conversion to uint8 keeps only the low byte, 0x34.
  EXPECT_EQ(words.getVectorData<double>(), (std::vector<double>{4660.0}));
  EXPECT_EQ(words.getVectorData<std::uint8_t>(), (std::vector<std::uint8_t>{0x34}));
}

TEST(VectorData, copies_share_the_payload_until_a_new_one_is_set) {
  CoreVectorData first(std::vector<std::uint32_t>{1, 2, 3});
  first.timestamp = 9;
  const CoreVectorData copy(first);
  EXPECT_EQ(copy.vectorData(), first.vectorData());
  EXPECT_EQ(copy.timestamp, 9u);
  // Setting new data must give this vector a fresh buffer. Writing into the old one would also
  // change the copy, which still describes its bytes as uint32.
  first.setVectorData(std::vector<double>{4.0});
  EXPECT_EQ(copy.elementType(), QV_VECTOR_ELEMENT_TYPE_UINT32);
  EXPECT_EQ(copy.getVectorData<std::uint32_t>(), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(first.getVectorData<double>(), (std::vector<double>{4.0}));
}

TEST(VectorData, a_completed_transfer_is_swapped_into_the_shared_payload) {
  CoreVectorData working;
  const CoreVectorData earlierCopy(working);
  const auto blocks = test::transfer(QV_VECTOR_ELEMENT_TYPE_UINT8, 1, {}, {1, 2, 3, 4}, 4);
  ASSERT_TRUE(working.updateFrom(*test::vectorEvent(blocks[0])));
  // Unlike setVectorData, updateFrom puts the finished bytes into the existing buffer, so a copy
  // made beforehand sees them. Code that keeps a copy while receiving has to separate the two
  // first.
  EXPECT_EQ(*earlierCopy.vectorData(), (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

// Counts calls to the virtual header parser. The base assignment is brought in by using, because
// the class's implicit one would hide it and the tests assign plain CoreVectorData values.
class CountingVector : public CoreVectorData {
public:
  using CoreVectorData::CoreVectorData;
  using CoreVectorData::operator=;
  void readExtraHeader() override { ++reads; }
  int reads = 0;
};

TEST(VectorData, assignment_parses_a_non_empty_extra_header_once) {
  CountingVector target;
  const CoreVectorData plain(std::vector<double>{1.0});
  target = plain;
  EXPECT_EQ(target.reads, 0);

  // The value 5 forms a one-word extra header and 6 the payload, so both elements fit into the
  // single block of two.
  const auto blocks = test::transfer(QV_VECTOR_ELEMENT_TYPE_UINT32, 4, test::bytesOf(std::vector<std::uint32_t>{5}),
                                     test::bytesOf(std::vector<std::uint32_t>{6}), 2);
  CoreVectorData withHeader;
  ASSERT_TRUE(withHeader.updateFrom(*test::vectorEvent(blocks[0])));
  target = withHeader;
  EXPECT_EQ(target.reads, 1);
  EXPECT_EQ(target.rawExtraHeader(), withHeader.rawExtraHeader());
}

TEST(VectorData, swap_partial_data_leaves_the_buffers_in_place) {
  CoreVectorData a(std::vector<double>{1.0});
  CoreVectorData b(std::vector<std::uint8_t>{1, 2});
  a.timestamp = 1;
  b.timestamp = 2;
  const auto aData = a.vectorData();
  a.swapPartialData(b);
  EXPECT_EQ(a.timestamp, 2u);
  EXPECT_EQ(a.elementType(), QV_VECTOR_ELEMENT_TYPE_UINT8);
  // Timestamp and element type change places but the payload pointer does not, so a now labels its
  // old bytes as uint8. Callers have to deal with the buffers separately.
  EXPECT_EQ(a.vectorData(), aData);
}

}  // namespace
}  // namespace vornak
