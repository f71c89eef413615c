/*
 * Tests the vector types that add a typed extra header, or a conversion for API readers, to the
 * plain vector. Most tests lay out a header byte by byte, send it with a payload as one block and
 * check the parsed fields. The version in the block head decides which fields are read and whether
 * the vector is accepted at all. Conversion is a separate, later step that relies on the parsed
 * header and is skipped after a failed transfer.
 */
#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <vector>

#include "qvcore_nodes/event_builder.hpp"
#include "waves/captured_log.hpp"
#include "waves/vector_blocks.hpp"
#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"
#include "utils/statistics/sample_statistics.hpp"

namespace vornak {
namespace {

using test::bytesOf;
using test::put;

// A vector of type V taken over from one block with this extra header and payload.
template <class V>
V receivedWqt(const std::vector<std::uint8_t>& header, const std::vector<std::uint8_t>& payload,
           std::uint8_t version, std::uint8_t elementType = QV_VECTOR_ELEMENT_TYPE_UINT32) {
  // Elements are cut at 4 bytes whatever elementType says. Header and payload together must stay
  // within 1000 elements, or the first block would not complete the vector that updateFrom is
  // expected to report.
  const auto blocks = test::transfer(elementType, 4, header, payload, 1000, 1000, 7, version);
  V vector;
  EXPECT_TRUE(vector.updateFrom(*test::vectorEvent(blocks.at(0))));
  return vector;
}

// Writes the scope fields at their fixed byte offsets. The four fields from byte 48 on are written
// only for the full 64 bytes; writing them regardless would grow a header that a test wants short.
std::vector<std::uint8_t> scopeHeader(double scaling, double centerfreq, std::uint32_t format,
                                      std::size_t size = 64) {
  std::vector<std::uint8_t> h(size);
  put<std::uint64_t>(h, 0, 123456);
  put<std::uint32_t>(h, 8, 4);
  put<std::uint32_t>(h, 12, format);
  put<double>(h, 16, scaling);
  put<double>(h, 24, centerfreq);
  put<std::uint64_t>(h, 32, 99);
  put<std::uint32_t>(h, 40, 2);
  put<std::uint32_t>(h, 44, 16);
  if (size >= 64) {
    put<std::uint32_t>(h, 48, 5);
    put<std::uint32_t>(h, 52, 6);
    put<std::uint32_t>(h, 56, 7);
    put<std::uint32_t>(h, 60, 8);
  }
  return h;
}

// Version bytes 0x01 and 0x02 decode to 0.1.0 and 0.2.0, as the major number sits above the low
// five bits.
constexpr std::uint8_t v01 = 0x01;
constexpr std::uint8_t v02 = 0x02;

TEST(WqtScopeVector, header_fields_of_version_two_are_read_only_from_version_two_on) {
  const auto payload = bytesOf(std::vector<std::uint32_t>{1});
  const auto one = receivedWqt<WqtScopeVectorData>(scopeHeader(0.5, 0.0, 0), payload, v01);
  EXPECT_TRUE(one.headerParsed());
  EXPECT_EQ(one.extraHeader().sampletimestamp, 123456u);
  EXPECT_EQ(one.extraHeader().dt, 4u);
  EXPECT_EQ(one.extraHeader().scaling, 0.5);
  EXPECT_EQ(one.extraHeader().triggertimestamp, 99u);
  EXPECT_EQ(one.extraHeader().averagecount, 16u);
  // The bytes sent do contain 5 here, since both vectors get the same 64-byte header. Only the
  // version byte keeps the segment fields at zero.
  EXPECT_EQ(one.extraHeader().segments, 0u);
  EXPECT_EQ(one.extraHeader().missedtriggers, 0u);
  const auto two = receivedWqt<WqtScopeVectorData>(scopeHeader(0.5, 0.0, 0), payload, v02);
  EXPECT_EQ(two.extraHeader().segments, 5u);
  EXPECT_EQ(two.extraHeader().totalsegments, 6u);
  EXPECT_EQ(two.extraHeader().firstsegmentindex, 7u);
  EXPECT_EQ(two.extraHeader().missedtriggers, 8u);
}

TEST(WqtVectors, version_zero_zero_reads_nothing_and_other_majors_are_refused) {
  const auto payload = bytesOf(std::vector<std::uint32_t>{1});
  const auto none = receivedWqt<WqtScopeVectorData>(scopeHeader(0.5, 0.0, 0), payload, 0x00);
  // Version 0.0.0 counts as parsed although no field is taken over, so headerParsed alone does not
  // prove that the fields hold device data.
  EXPECT_TRUE(none.headerParsed());
  EXPECT_EQ(none.extraHeader().scaling, 0.0);

  // 0x20 sets only the major number, giving 1.0.0. The scope layout serves all three types because
  // they are refused for the version.
  const auto blocks = test::transfer(QV_VECTOR_ELEMENT_TYPE_UINT32, 4, scopeHeader(1, 0, 0), payload,
                                     1000, 1000, 7, 0x20);
  for (int kind = 0; kind < 3; ++kind) {
    // Takes the vector by value as a generic parameter, so one lambda serves three unrelated types
    // and each call starts from a fresh vector.
    auto parse = [&](auto vector) { vector.updateFrom(*test::vectorEvent(blocks[0])); };
    const std::string message =
        kind == 0   ? test::messageOf<QVVersionException>([&] { parse(WqtScopeVectorData()); })
        : kind == 1 ? test::messageOf<QVVersionException>([&] { parse(WqtDemodulatorVectorData()); })
                    : test::messageOf<QVVersionException>([&] { parse(WqtResultLoggerVectorData()); });
    EXPECT_EQ(message,
              "The extra header version sent by the device (1.0.0) is not supported. Consider "
              "to upgrade the Kestro API.");
  }
}

TEST(WqtVectors, a_refused_vector_does_not_become_the_value_that_transfer_and_copies_take) {
  const auto payload = bytesOf(std::vector<std::uint32_t>{1});
  const auto refused = test::transfer(QV_VECTOR_ELEMENT_TYPE_UINT32, 4, scopeHeader(1, 0, 0), payload, 1000, 1000,
                                      7, 0x20);
  const auto accepted = test::transfer(QV_VECTOR_ELEMENT_TYPE_UINT32, 4, scopeHeader(0.5, 0, 0), payload, 1000,
                                       2000, 8, v02);
  auto node = std::make_shared<qvData<WqtScopeVectorData>>(true);
  node->resize(1);
  EXPECT_THROW(node->appendData(*test::vectorEvent(refused[0], QV_VALUE_TYPE_WQT_SCOPE_VECTOR_DATA)),
               QVVersionException);
  // The exception must leave the working value as it was. Timestamp 1000 here would mean that the
  // refused vector had been stored before its version was checked.
  EXPECT_EQ(node->lastValue().timestamp, 0u);

  auto target = std::make_shared<qvData<WqtScopeVectorData>>(true);
  // Assigning a vector parses its non-empty extra header, so a refused one left in the node could
  // throw again while it is passed on. The target must also be able to receive normally
  // afterwards.
  EXPECT_NO_THROW(node->transfer(target, 1));
  target->appendData(*test::vectorEvent(accepted[0], QV_VALUE_TYPE_WQT_SCOPE_VECTOR_DATA));
  ASSERT_EQ(target->getLastDataChunk().data.size(), 1u);
  EXPECT_EQ(target->getLastDataChunk().data.back().extraHeader().scaling, 0.5);
  EXPECT_NO_THROW(target->copyTo(std::make_shared<qvData<WqtScopeVectorData>>(true), 1));
}

TEST(WqtVectors, a_header_shorter_than_its_layout_is_logged_and_left_unparsed) {
  test::CapturedLog log;
  const auto payload = bytesOf(std::vector<std::uint32_t>{1});
  // Version 0.2.0 needs 64 bytes and gets 48. None of the fields is read, not even those that
  // would fit, but the payload is still accepted, as receivedWqt expects updateFrom to succeed.
  const auto shortScope = receivedWqt<WqtScopeVectorData>(scopeHeader(0.5, 0, 0, 48), payload, v02);
  EXPECT_FALSE(shortScope.headerParsed());
  EXPECT_EQ(shortScope.extraHeader().scaling, 0.0);
  // The result logger's layout needs 32 bytes, so 16 are refused in the same way with its own
  // length in the message.
  const auto shortLogger = receivedWqt<WqtResultLoggerVectorData>(std::vector<std::uint8_t>(16), payload, v01);
  EXPECT_FALSE(shortLogger.headerParsed());
  EXPECT_EQ(log.errors(), (std::vector<std::string>{
                              "Vector transfer: extra header of 48 bytes is shorter than the 64 "
                              "bytes of version 0.2.0, left unparsed",
                              "Vector transfer: extra header of 16 bytes is shorter than the 32 "
                              "bytes of version 0.1.0, left unparsed"}));
}

TEST(WqtVectors, default_values_have_zero_headers_and_copies_carry_the_parse) {
  const WqtScopeVectorData scope;
  EXPECT_EQ(scope.extraHeader().scaling, 0.0);
  EXPECT_EQ(scope.extraHeader().segments, 0u);
  EXPECT_FALSE(scope.headerParsed());
  const WqtResultLoggerVectorData logger;
  EXPECT_EQ(logger.extraHeader().scaling, 0.0);

  // Exactly the 32 bytes that version 0.1.0 of this header needs, with the scaling at byte 16 and
  // the centre frequency at byte 24.
  std::vector<std::uint8_t> h(32);
  put<double>(h, 16, 2.5);
  put<double>(h, 24, 1e6);
  const auto parsed = receivedWqt<WqtResultLoggerVectorData>(h, bytesOf(std::vector<std::uint32_t>{1}), v01);
  const WqtResultLoggerVectorData copy(parsed);
  EXPECT_TRUE(copy.headerParsed());
  EXPECT_EQ(copy.extraHeader().scaling, 2.5);
  EXPECT_EQ(copy.extraHeader().centerfreq, 1e6);
  // The time comes from the block head that receivedWqt sends with stamp 1000, not from the extra
  // header.
  EXPECT_EQ(getTimestamp(copy), 1000u);
}

TEST(WqtWaveformVector, pairs_of_signed_words_become_scaled_complex_values) {
  constexpr double s = 1.0 / 131071.0;
  // The words are read as signed, so 4294967295 becomes -1. The first two form one complex value,
  // and the 7 has no partner and is dropped.
  WqtWaveformVectorData wave(std::vector<std::uint32_t>{65535, 4294967295u, 7});
  wave.convertForApi();
  EXPECT_EQ(wave.elementType(), QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE);
  EXPECT_EQ(wave.getVectorData<std::complex<double>>(),
            (std::vector<std::complex<double>>{{65535 * s, -1 * s}}));
}

TEST(WqtWaveformVector, node_converts_only_vectors_received_valid) {
  qvData<WqtWaveformVectorData> node(true);
  node.resize(1);
  // 131071 times the scale 1 / 131071 is exactly 1.0, so the delivered value shows that the node
  // has converted it without a call from the test.
  const auto blocks = test::transfer(QV_VECTOR_ELEMENT_TYPE_UINT32, 4, {},
                                     bytesOf(std::vector<std::uint32_t>{131071, 0}), 2);
  node.appendData(*test::vectorEvent(blocks[0], QV_VALUE_TYPE_WQT_WAVEFORM_VECTOR_DATA));
  auto failed = blocks[0];
  failed.head.flags = 2;
  node.appendData(*test::vectorEvent(failed, QV_VALUE_TYPE_WQT_WAVEFORM_VECTOR_DATA));
  const auto& values = node.getLastDataChunk().data;
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].getVectorData<std::complex<double>>(),
            (std::vector<std::complex<double>>{{1.0, 0.0}}));
  EXPECT_TRUE(values[1].hasTransferError());
  // The failed vector keeps its raw element type. Readers have to look at hasTransferError before
  // they expect complex values.
  EXPECT_EQ(values[1].elementType(), QV_VECTOR_ELEMENT_TYPE_UINT32);
}

// Stands in for a device whose type is costly to find out. The counter is mutable because get is
// const, and it lets the test see whether the conversion asked at all.
struct FakeLazyDevice {
  bool wqtli;
  mutable int asked = 0;
  struct Type {
    bool wqtli;
  };
  Type get() const {
    ++asked;
    return {wqtli};
  }
};
// Overload for the fake's own type. It sits in the same namespace, so an unqualified call in a
// template can find it through its argument.
bool isWqtli(const FakeLazyDevice::Type& type) { return type.wqtli; }

TEST(WqtScopeVector, conversion_by_sample_format_centre_frequency_and_device) {
  const auto raw = bytesOf(std::vector<std::uint32_t>{1, 2, 3, 4, 5});
  const double s = 0.5;
  {
    // Sample format 0 is converted word by word with the scaling: 4294967295 is read as -1 and
    // gives -0.5, and 2 gives 1.0. The format settles the case, so the device is not asked.
    auto real = receivedWqt<WqtScopeVectorData>(scopeHeader(s, 1e6, 0),
                                             bytesOf(std::vector<std::uint32_t>{4294967295u, 2}), v01);
    FakeLazyDevice device{true};
    real.convertForApi(device);
    EXPECT_EQ(real.getVectorData<double>(), (std::vector<double>{-0.5, 1.0}));
    EXPECT_EQ(device.asked, 0) << "the device type is resolved only when needed";
  }
  {
    auto lockIn = receivedWqt<WqtScopeVectorData>(scopeHeader(s, 0.0, 1u << 16), raw, v01);
    FakeLazyDevice device{true};
    lockIn.convertForApi(device);
    // Format 1 << 16 holds pairs. With centre frequency 0 on such a device only the first of each
    // pair is kept, so the words 1, 3 and 5 remain, the last one even without a partner.
    EXPECT_EQ(lockIn.getVectorData<double>(), (std::vector<double>{1 * s, 3 * s, 5 * s}));
    EXPECT_EQ(device.asked, 1);
  }
  {
    auto other = receivedWqt<WqtScopeVectorData>(scopeHeader(s, 0.0, 1u << 16), raw, v01);
    other.convertForApi(FakeLazyDevice{false});
    // Same bytes and header, but the other device type keeps both halves as complex values. The
    // fifth word has no partner here and is dropped.
    EXPECT_EQ(other.getVectorData<std::complex<double>>(),
              (std::vector<std::complex<double>>{{1 * s, 2 * s}, {3 * s, 4 * s}}));
  }
  {
    auto failed = receivedWqt<WqtScopeVectorData>(scopeHeader(s, 0.0, 0), raw, v01);
    const auto blocks = test::transfer(QV_VECTOR_ELEMENT_TYPE_UINT32, 4, {}, raw, 5);
    auto head = blocks[0];
    // The vector is received whole first and then gets a block with the error flag. The conversion
    // must leave the words unscaled, although a parsed header with scaling 0.5 is at hand.
    head.head.flags = 2;
    failed.updateFrom(*test::vectorEvent(head));
    failed.convertForApi(FakeLazyDevice{true});
    EXPECT_TRUE(failed.hasTransferError());
    EXPECT_EQ(failed.getVectorData<std::uint32_t>(), (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
  }
}

TEST(WqtDemodulatorVector, header_pairs_and_statistics) {
  std::vector<std::uint8_t> h(52);
  put<std::uint64_t>(h, 0, 1000);
  put<std::uint32_t>(h, 8, 30);
  put<std::uint8_t>(h, 12, 0x03);
  put<std::uint8_t>(h, 13, 9);
  put<std::uint32_t>(h, 16, 11);
  put<std::uint32_t>(h, 24, 12);
  put<double>(h, 32, 0.25);
  put<std::uint16_t>(h, 50, 0xBEEF);
  // Five 64-bit numbers make two pairs and a lone 99. They travel as 4-byte elements because
  // header and payload add up to 92 bytes, which is 23 such elements but no whole number of 8-byte
  // ones.
  const auto payload = bytesOf(std::vector<std::int64_t>{4, -8, 12, 16, 99});
  auto v = receivedWqt<WqtDemodulatorVectorData>(h, payload, v02, QV_VECTOR_ELEMENT_TYPE_UINT32);
  EXPECT_EQ(v.extraHeader().timestamp, 1000u);
  EXPECT_EQ(v.extraHeader().dt, 30u);
  EXPECT_TRUE(v.extraHeader().abortconfig);
  EXPECT_EQ(v.extraHeader().triggersource, 9);
  EXPECT_EQ(v.extraHeader().burstlength, 11u);
  EXPECT_EQ(v.extraHeader().triggerindex, 12u);
  EXPECT_EQ(v.extraHeader().scaling, 0.25);
  EXPECT_EQ(v.extraHeader().reserved6, 0xBEEF);
  const WqtXyView view = v.getXyView();
  ASSERT_EQ(view.count, 2u) << "a trailing half pair is no pair";
  // The view gives the stored integers without the scaling; the 0.25 is applied in the statistics
  // below.
  EXPECT_EQ(view.pairs[1].x, 12);
  EXPECT_EQ(view.pairs[1].y, 16);

  detail::WqtDemodStatistics stats(false);
  // Scaled by 0.25 the pairs become (1, -2) and (3, 4).
  stats.addVectorData(v);
  EXPECT_EQ(stats.size(), 2u);
  EXPECT_DOUBLE_EQ(stats.x().mean(), (1.0 + 3.0) / 2);
  EXPECT_DOUBLE_EQ(stats.y().mean(), (-2.0 + 4.0) / 2);
  // The magnitude is taken per pair and then averaged: (sqrt(5) + 5) / 2 is about 3.62, while the
  // magnitude of the mean point (2, 1) would be about 2.24.
  EXPECT_DOUBLE_EQ(stats.r().mean(), (std::sqrt(5.0) + 5.0) / 2);
}

TEST(WqtVectorNodes, update_time_stamp_goes_through_the_vector_accessor) {
  qvData<WqtDemodulatorVectorData> node(true);
  node.resize(1);
  node.pushBackChunk(WqtDemodulatorVectorData(std::vector<std::uint8_t>{1}));
  node.updateTimeStamp(42);
  // The stamp must reach the value as well as the chunk header, so that both report the same time.
  EXPECT_EQ(getTimestamp(node.getLast()), 42u);
  EXPECT_EQ(node.getLastChunkHeader()->changedtimestamp, 42u);
}

}  // namespace
}  // namespace vornak
