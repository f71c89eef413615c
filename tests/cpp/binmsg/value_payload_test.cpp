/*
 * Checks how the payloads of value and error blocks are turned into events and error information,
 * and what is refused. Payloads are built byte by byte, wrapped in a Block and passed through
 * fill() to ApiDeserializer::fillEvent, or straight to getErrorInformation. Much of it concerns
 * numbers in the payload that promise more than the block holds: these must end in an exception
 * before anything is read past the end. Vector frames have rules of their own for offsets, flags
 * and clamping.
 */
#include "io/protocol/session/binmsg/value_payload.hpp"

#include <cstddef>
#include <cstring>

#include <gtest/gtest.h>

#include "foundation/api_error.hpp"
#include "io/protocol/session/binmsg/error_payload.hpp"
#include "support/console_log_capture.hpp"
#include "foundation/Exception.hpp"
#include "wire.hpp"

namespace vornak {
namespace {

using test::Bytes;

// A value block held in a raw sequence, as the decoder would hand it over.
struct Block {
  // The sequence takes its size and address from data, so data must be declared first and must not
  // be resized afterwards. An empty payload gives a null address.
  explicit Block(std::vector<uint8_t> payload, MessageType type = MessageType::value)
      : data(std::move(payload)),
        sequence(type, static_cast<uint32_t>(data.size()), 0, data.empty() ? nullptr : data.data(), "", 0, 0, 0) {}
  std::vector<uint8_t> data;
  SessionRawSequence sequence;
};

// An exception from fillEvent passes through to the test and frees the event.
std::unique_ptr<QVEvent> fill(const Block& block) {
  auto event = std::make_unique<QVEvent>();
  ApiDeserializer::fillEvent(block.sequence, *event);
  return event;
}

// The vector frame after the path: time stamp, B, the 32-byte header and B - 32 data bytes.
std::vector<uint8_t> vectorFrame(uint32_t c, uint32_t d, uint32_t e, uint32_t l, uint32_t t, uint32_t w,
                                 const std::vector<uint8_t>& data, uint64_t timestamp = 77) {
  Bytes b;
  // The length field has 16 bits and includes the 32 header bytes, so data may have at most 65,503
  // bytes.
  b.put<uint64_t>(timestamp).put<uint16_t>(static_cast<uint16_t>(32 + data.size()));
  // As the tests below use them: c frames in the transfer, d the index of this one, e the element
  // type, l the total bytes, t non-zero for a transfer error, w the offset in units of four bytes.
  b.put<uint32_t>(c).put<uint32_t>(d).put<uint32_t>(e).put<uint32_t>(l).put<uint32_t>(t).put<uint32_t>(w);
  b.put<uint32_t>(0).put<uint32_t>(0xABCD).raw(data);
  return b.data;
}

// The reference is good only while the event lives.
const QVVectorData& vectorOf(const QVEvent& event) { return *event.records.vectorData; }

TEST(ValuePayload, empty_path_and_no_values_gives_count_zero) {
  Block block{test::valuePayload(1, 0, "", {})};
  auto event = fill(block);
  EXPECT_EQ(event->valueType, 1u);
  EXPECT_EQ(event->count, 0u);
  EXPECT_STREQ(event->path, "");
}

TEST(ValuePayload, path_of_255_bytes_is_accepted_and_256_refused) {
  // 255 characters and the closing NUL are the most a path may take.
  Block ok{test::valuePayload(2, 1, std::string(255, 'a'), Bytes().put<int64_t>(5).data)};
  EXPECT_EQ(std::strlen(fill(ok)->path), 255u);
  Block tooLong{test::valuePayload(2, 1, std::string(256, 'a'), Bytes().put<int64_t>(5).data)};
  EXPECT_THROW(fill(tooLong), Exception);
  Block notValue{test::valuePayload(2, 1, "/a", {}), MessageType::getStatus};
  EXPECT_THROW(fill(notValue), Exception);
}

TEST(ValuePayload, path_is_kept_as_sent) {
  Block block{test::valuePayload(2, 1, "/DEV1/Order", Bytes().put<int64_t>(5).data)};
  EXPECT_STREQ(fill(block)->path, "/DEV1/Order");
}

TEST(ValuePayload, counts_beyond_the_bytes_present_are_corrupted_data) {
  // The third payload announces 10 text bytes and has 3; the fourth announces 0xFFFFFFFF bytes and
  // has none. Sums and products with such numbers must not wrap around to something that fits.
  const std::vector<uint8_t> cases[] = {
      test::valuePayload(3, 2, "/d", std::vector<uint8_t>(64)),           // two demodulator samples announced, one there
      test::valuePayload(32, 0xFFFFFFFF, "/d", std::vector<uint8_t>(16)),  // a count that would read far beyond
      test::valuePayload(7, 1, "/d", Bytes().put<uint32_t>(10).text("abc").data),
      test::valuePayload(38, 1, "/d", Bytes().put<uint64_t>(1).put<uint32_t>(0xFFFFFFFF).data),
      std::vector<uint8_t>{2, 0, 1, 0, 0, 0, 9, 0, '/'},                  // a path longer than the block
  };
  test::LogCapture log;
  for (const auto& payload : cases) {
    Block block{payload};
    EXPECT_THROW(fill(block), Exception);
  }
  EXPECT_TRUE(log.contains("Corrupted data detected in the communication between an API session and the data server."));
}

// The first record of a wave block tells how many samples or bins follow its head: those must
// lie in the block, or its node would read them from whatever the event held before.
TEST(ValuePayload, waves_whose_heads_claim_more_than_the_block_holds_are_corrupted_data) {
  auto pwa = [](uint32_t bins, std::size_t present) {
    // Bins follow the head directly. Claimed and present counts are separate arguments, so that a
    // record can promise more than it carries.
    std::vector<uint8_t> record(sizeof(QVPWAWave) + present * sizeof(QVPWASample));
    std::memcpy(record.data() + offsetof(QVPWAWave, bincount), &bins, sizeof bins);
    return test::valuePayload(QV_VALUE_TYPE_PWA_WAVE, 1, "/p", record);
  };
  auto oldScope = [](uint32_t samples, std::size_t present) {
    std::vector<uint8_t> record(sizeof(ScopeWave) + present * sizeof(int16_t));
    std::memcpy(record.data() + offsetof(ScopeWave, samplecount), &samples, sizeof samples);
    return test::valuePayload(QV_VALUE_TYPE_SCOPE_WAVE_OLD, 1, "/s", record);
  };
  // Two channels of 32-bit samples.
  auto scopeEx = [](uint32_t samples, std::size_t present) {
    // The head ends where data begins, which sizeof need not match because of padding or a
    // declared array. Ten samples of two channels take 10 * 2 * 4 = 80 bytes.
    std::vector<uint8_t> record(offsetof(QVScopeWaveEx, data) + present * 2 * sizeof(int32_t));
    record[offsetof(QVScopeWaveEx, channelenable)] = 1;
    record[offsetof(QVScopeWaveEx, channelenable) + 2] = 1;
    record[offsetof(QVScopeWaveEx, sampleformat)] = 1;
    std::memcpy(record.data() + offsetof(QVScopeWaveEx, samplecount), &samples, sizeof samples);
    return test::valuePayload(QV_VALUE_TYPE_SCOPE_WAVE_EX, 1, "/x", record);
  };
  test::LogCapture log;
  // Claims that exactly match the bytes present must pass, so the limit is not one too strict.
  for (const auto& payload : {pwa(4, 4), oldScope(100, 100), scopeEx(10, 10)}) {
    Block block{payload};
    EXPECT_NO_THROW(fill(block));
  }
  // One bin or sample too many is enough to be refused, and so is a record of three bytes, too
  // short for its own head.
  for (const auto& payload : {pwa(5, 4), pwa(0xFFFFFFFF, 0), oldScope(101, 100), scopeEx(11, 10),
                              test::valuePayload(QV_VALUE_TYPE_PWA_WAVE, 1, "/p", {1, 2, 3})}) {
    Block block{payload};
    EXPECT_THROW(fill(block), Exception);
  }
}

TEST(ValuePayload, vector_frame_fills_the_vector_record) {
  std::vector<uint8_t> data(24);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  Block block{test::valuePayload(67, 1, "/v", vectorFrame(3, 1, QV_VECTOR_ELEMENT_TYPE_DOUBLE, 80, 0, 4, data))};
  auto event = fill(block);
  const auto& v = vectorOf(*event);
  EXPECT_EQ(v.timestamp, 77u);
  EXPECT_EQ(v.blocknumber, 1u);
  // 80 bytes in all / 8 per double = 10 elements; the offset is 4 * 4 / 8 = 2, and 24 bytes / 8 =
  // 3 elements in this frame.
  EXPECT_EQ(v.totalelements, 10u);
  EXPECT_EQ(v.blockoffset, 2u);
  EXPECT_EQ(v.blockelements, 3u);
  // Index 1 of 3 frames is not the last, and t is 0, so neither flag is set.
  EXPECT_EQ(v.flags, 0);
  EXPECT_EQ(v.elementtype, QV_VECTOR_ELEMENT_TYPE_DOUBLE);
  EXPECT_EQ(v.extraheaderinfo, 0xABCDu);
  EXPECT_EQ(std::memcmp(v.data, data.data(), data.size()), 0);
}

// Flag 1 marks the last frame and flag 2 a transfer error; they add up to 3. In the clamped case
// the offset is 4 * 2 = 8, so of 16 data bytes only 16 - 8 = 8 count, one double.
TEST(ValuePayload, vector_flags_and_clamping) {
  struct Case {
    uint32_t c, d, l, t, w;
    std::size_t bytes;
    uint32_t elements;
    uint8_t flags;
  };
  const Case cases[] = {
      {3, 2, 24, 0, 0, 8, 1, 1},   // last block
      {3, 0, 24, 1, 0, 8, 1, 2},   // transfer error
      {1, 0, 24, 5, 0, 8, 1, 3},   // both
      {1, 0, 16, 0, 2, 16, 1, 1},  // 4W + (B - 32) beyond L: clamped to L - 4W
      {1, 0, 16, 0, 0, 0, 0, 1},   // B = 32: no elements
  };
  for (const auto& c : cases) {
    Block block{test::valuePayload(67, 1, "/v", vectorFrame(c.c, c.d, QV_VECTOR_ELEMENT_TYPE_DOUBLE, c.l, c.t, c.w,
                                                            std::vector<uint8_t>(c.bytes, 1)))};
    auto event = fill(block);
    EXPECT_EQ(vectorOf(*event).blockelements, c.elements) << c.l << " " << c.w;
    EXPECT_EQ(vectorOf(*event).flags, c.flags) << c.l << " " << c.w;
  }
}

TEST(ValuePayload, impossible_vector_frames_are_corrupted_or_refused) {
  // 4W beyond L.
  Block beyond{test::valuePayload(67, 1, "/v", vectorFrame(1, 0, 5, 8, 0, 16, std::vector<uint8_t>(8)))};
  EXPECT_THROW(fill(beyond), Exception);
  // Frame length below its header.
  auto shortFrame = vectorFrame(1, 0, 5, 8, 0, 0, {});
  // Byte 8 is the low byte of the frame length, after the eight-byte time stamp: 32 becomes 20.
  shortFrame[8] = 20;
  Block tooShort{test::valuePayload(67, 1, "/v", shortFrame)};
  EXPECT_THROW(fill(tooShort), Exception);
  // Element data announced but missing.
  auto missing = vectorFrame(1, 0, 5, 800, 0, 0, std::vector<uint8_t>(16));
  missing.resize(missing.size() - 8);
  Block truncated{test::valuePayload(67, 1, "/v", missing)};
  EXPECT_THROW(fill(truncated), Exception);
  // Element type without a size; numbers beyond the enumeration's range never become one of
  // its values (the sanitizer build checks that).
  for (const uint32_t code : {9u, 16u, 200u, 0xFFFFFFFFu}) {
    Block unknownType{test::valuePayload(67, 1, "/v", vectorFrame(1, 0, code, 8, 0, 0, std::vector<uint8_t>(8)))};
    // An unknown type has its own exception, apart from the one for corrupted data.
    EXPECT_THROW(fill(unknownType), ApiLengthException) << code;
  }
}

TEST(ValuePayload, text_vector_with_inner_nul_keeps_its_count_and_warns) {
  test::LogCapture log;
  std::vector<uint8_t> text{'a', 'b', 'c', 0, 'x', 'y'};
  Block block{test::valuePayload(67, 1, "/v", vectorFrame(1, 0, QV_VECTOR_ELEMENT_TYPE_ASCIIZ, 6, 0, 0, text))};
  auto event = fill(block);
  EXPECT_EQ(vectorOf(*event).blockelements, 6u);
  // A NUL is written after the six elements, so the text can be read as a C string, although one
  // stops at 3.
  EXPECT_EQ(vectorOf(*event).data[6], 0);
  EXPECT_TRUE(log.contains("Vector frame of type ASCIIZ contains null-characters (/v). The number of vector elements "
                           "(6) does not match the string length (3)."));
}

TEST(ValuePayload, error_frames_carry_flag_two_and_log_the_refusal) {
  test::LogCapture log;
  // Lengths of 4 and 0 mean an error frame, unlike the 20 refused above. The flags are exactly 2,
  // so an error frame is not marked as the last one.
  Block nack{test::valuePayload(67, 1, "/v", Bytes().put<uint64_t>(5).put<uint16_t>(4).put<uint16_t>(1).data)};
  auto event = fill(nack);
  EXPECT_EQ(vectorOf(*event).flags, 2);
  EXPECT_EQ(vectorOf(*event).blockelements, 0u);
  EXPECT_TRUE(log.contains("Error on vector read: Requested block address does not belong to any known aperture"));
  Block empty{test::valuePayload(70, 1, "/v", Bytes().put<uint64_t>(5).put<uint16_t>(0).data)};
  EXPECT_EQ(vectorOf(*fill(empty)).flags, 2);
  EXPECT_TRUE(log.contains("Found a vector transfer error by payload length 0, which will trigger a flag 0x02."));
}

// The payload is a 16-bit code, then optionally a 32-bit length and that many text bytes. The code
// alone is complete, but a single byte is not, and a length of 3 with two bytes present is
// refused.
TEST(ErrorPayload, message_is_present_only_when_non_empty_and_must_fit) {
  Block codeOnly{Bytes().put<uint16_t>(0x8013).data, MessageType::error};
  // The top bit is set, so the code must be read as unsigned.
  EXPECT_EQ(getErrorInformation(codeOnly.sequence).code, 0x8013);
  EXPECT_FALSE(getErrorInformation(codeOnly.sequence).message);
  Block emptyMessage{Bytes().put<uint16_t>(1).put<uint32_t>(0).data, MessageType::error};
  EXPECT_FALSE(getErrorInformation(emptyMessage.sequence).message);
  Block message{Bytes().put<uint16_t>(1).put<uint32_t>(2).text("hi").data, MessageType::error};
  EXPECT_EQ(getErrorInformation(message.sequence).message, "hi");
  Block pastEnd{Bytes().put<uint16_t>(1).put<uint32_t>(3).text("hi").data, MessageType::error};
  EXPECT_THROW(getErrorInformation(pastEnd.sequence), Exception);
  Block tooShort{std::vector<uint8_t>{1}, MessageType::error};
  EXPECT_THROW(getErrorInformation(tooShort.sequence), Exception);
}

}  // namespace
}  // namespace vornak
