/*
 * Checks how queued stream values become the fixed-size events handed to a client: value type,
 * record count, upper-cased path and records at exact byte offsets. Queue pushes messages into a
 * deque, runs fillEvent over it and erases as many values as the call reports used. That count
 * matters throughout: many scalars can share one event, while a large vector reports 0 until its
 * last block is out and so stays at the front. The SingleValueEvent tests use the static fillEvent
 * on one StreamValueView, where consumed() takes the place of the count.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>

#include "capnp_test_support.hpp"
#include "foundation/api_error.hpp"
#include "io/protocol/session/capnp/client/api_deserialization.hpp"

namespace vornak {
namespace {

using test::makeEvent;
using test::ValueMessage;

// The offset is in bytes from the start of the data area. T has to be trivially copyable, and
// offset + sizeof(T) must stay inside the area, since nothing here checks it.
template <typename T>
T readAt(const QVEvent& event, std::size_t offset) {
  T value;
  // Copying avoids the alignment and aliasing rules that a cast of the byte pointer to T would
  // have to meet.
  std::memcpy(&value, event.data + offset, sizeof(T));
  return value;
}

// Queued values of one path, as the fair queue keeps them.
struct Queue {
  // The oldest value is at the front. A partly sent vector stays there and keeps the offset it has
  // reached.
  std::deque<OwnedStreamValue> values;

  // The callback receives the value builder and picks the union member; generic lambdas spare the
  // tests the builder's type name.
  template <typename Fill>
  void push(const std::string& path, std::uint64_t timestamp, Fill&& fill) {
    // This message is gone when push returns, so the stored value must not refer to it.
    ValueMessage message(path, timestamp);
    // value() initialises the field anew at each call, so it is called once and the builder is
    // handed on.
    fill(message.value());
    values.emplace_back(message.reader());
  }
  // Fills one event and drops the values it used up, as the queue does.
  std::uint64_t fill(const CapnpApiDeserializer& decoder, const std::string& path,
                     QVEvent& event) {
    // If this throws, the erase below is not reached and the deque keeps its values.
    const auto used = decoder.fillEvent(path, values.begin(), values.end(), event);
    // With used == 0 the range is empty: a vector with blocks still to send stays, and the next
    // call goes on with it.
    values.erase(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(used));
    return used;
  }
};

// Levels 0 and 1 store the bare 8-byte integer as type 2; levels 4 to 6 store a record with a
// timestamp as type 33. Both loops push the same value, so the level alone decides the layout.
TEST(QueuedEvent, an_integer_in_the_layout_of_each_level) {
  for (const auto level : {QV_API_LEVEL0, QV_API_LEVEL1}) {
    Queue queue;
    queue.push("/dev1/x", 77, [](auto v) { v.setInt64(5); });
    // makeEvent presets type and count to 0xffffffff, so a fill that forgot to write them would
    // fail the checks below.
    auto event = makeEvent();
    EXPECT_EQ(queue.fill(CapnpApiDeserializer(level), "/dev1/x", *event), 1u);
    EXPECT_EQ(event->valueType, 2u);
    EXPECT_EQ(event->count, 1u);
    EXPECT_STREQ(event->path, "/DEV1/X");
    EXPECT_EQ(readAt<std::int64_t>(*event, 0), 5);
    // The record pointer has to lead into this event's own data area, where the integer was just
    // read.
    EXPECT_EQ(event->records.untyped, static_cast<void*>(event->data));
  }
  for (const auto level : {QV_API_LEVEL4, QV_API_LEVEL5, QV_API_LEVEL6}) {
    Queue queue;
    queue.push("/dev1/x", 77, [](auto v) { v.setInt64(5); });
    auto event = makeEvent();
    queue.fill(CapnpApiDeserializer(level), "/dev1/x", *event);
    EXPECT_EQ(event->valueType, 33u);
    EXPECT_EQ(readAt<QVIntegerDataTS>(*event, 0).timestamp, 77u);
    EXPECT_EQ(readAt<QVIntegerDataTS>(*event, 0).value, 5);
  }
}

// Three records of a kind are written and the third is read, at twice the record size: 16 for
// doubles of 8 bytes, 48 for complex records of 24, 32 for counter samples of 16 and 80 for
// trigger samples of 40. A wrong stride would miss it.
TEST(QueuedEvent, records_of_every_fixed_size_kind_lie_at_their_stride) {
  Queue doubles;
  Queue complexes;
  Queue counters;
  Queue triggers;
  for (int i = 0; i < 3; ++i) {
    doubles.push("/dev1/d", 10 + i, [i](auto v) { v.setDouble(0.5 + i); });
    complexes.push("/dev1/c", 20 + i, [i](auto v) {
      auto c = v.initComplex();
      c.setReal(i);
      c.setImag(-i);
    });
    // The metadata timestamp is 0 here and for the triggers, so the 102 expected below can come
    // only from the sample itself.
    counters.push("/dev1/cnt", 0, [i](auto v) {
      auto s = v.initCntSample();
      s.setTimestamp(100 + i);
      s.setCounter(-i);
      s.setTrigger(i);
    });
    triggers.push("/dev1/trig", 0, [i](auto v) {
      auto s = v.initTriggerSample();
      s.setTimestamp(200 + i);
      s.setSampleTick(300 + i);
      s.setSequenceIndex(i);
    });
  }
  const CapnpApiDeserializer level6(QV_API_LEVEL6);
  const CapnpApiDeserializer level1(QV_API_LEVEL1);
  // One event serves all four fills, which also shows that a fill replaces the type and count left
  // by the one before.
  auto event = makeEvent();

  EXPECT_EQ(doubles.fill(level1, "/dev1/d", *event), 3u);
  EXPECT_EQ(event->valueType, 1u);
  EXPECT_EQ(event->count, 3u);
  EXPECT_EQ(readAt<double>(*event, 16), 2.5);

  EXPECT_EQ(complexes.fill(level6, "/dev1/c", *event), 3u);
  EXPECT_EQ(event->valueType, 34u);
  EXPECT_EQ(readAt<QVComplexData>(*event, 48).timestamp, 22u);
  EXPECT_EQ(readAt<QVComplexData>(*event, 48).imag, -2.0);

  EXPECT_EQ(counters.fill(level6, "/dev1/cnt", *event), 3u);
  EXPECT_EQ(event->valueType, 46u);
  EXPECT_EQ(readAt<QVCntSample>(*event, 32).timestamp, 102u);
  EXPECT_EQ(readAt<QVCntSample>(*event, 32).counter, -2);

  EXPECT_EQ(triggers.fill(level6, "/dev1/trig", *event), 3u);
  EXPECT_EQ(event->valueType, 47u);
  EXPECT_EQ(event->count, 3u);
  EXPECT_EQ(readAt<QVTrigSample>(*event, 80).sampletick, 302u);
  EXPECT_EQ(readAt<QVTrigSample>(*event, 80).sequenceindex, 2u);
}

// Level 6 puts an 8-byte timestamp and a 4-byte length before the text, which starts at byte 12.
// Level 5 has the length alone, so its text starts at byte 4. The length leaves out the closing
// NUL: 3 for abc, 2 for de.
TEST(QueuedEvent, texts_at_level_six_and_below) {
  Queue queue;
  queue.push("/dev1/s", 99, [](auto v) { v.setString("abc"); });
  queue.push("/dev1/s", 100, [](auto v) { v.setString("de"); });
  auto event = makeEvent();
  // One text per event.
  EXPECT_EQ(queue.fill(CapnpApiDeserializer(QV_API_LEVEL6), "/dev1/s", *event), 1u);
  EXPECT_EQ(event->valueType, 38u);
  EXPECT_EQ(event->count, 1u);
  EXPECT_EQ(readAt<std::uint64_t>(*event, 0), 99u);
  EXPECT_EQ(readAt<std::uint32_t>(*event, 8), 3u);
  // The explicit length 4 keeps the NUL in the comparison; a plain C string would end before it.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(event->data + 12), 4),
            std::string("abc\0", 4));

  EXPECT_EQ(queue.fill(CapnpApiDeserializer(QV_API_LEVEL5), "/dev1/s", *event), 1u);
  EXPECT_EQ(event->valueType, 7u);
  EXPECT_EQ(readAt<std::uint32_t>(*event, 0), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(event->data + 4), 3),
            std::string("de\0", 3));
}

TEST(QueuedEvent, the_longest_texts_fit_and_one_byte_more_is_refused) {
  struct Case {
    QVAPIVersion_enum level;
    std::size_t longest;
  };
  // The limits are 4194304 - 17 at level 6 and 4194304 - 5 at level 5. The 5 bytes are the 4-byte
  // length and the closing NUL.
  for (const auto& c : {Case{QV_API_LEVEL6, 4194287}, Case{QV_API_LEVEL5, 4194299}}) {
    auto event = makeEvent();
    Queue fits;
    // initString reserves that many zero bytes plus a NUL of its own, so the length is exact
    // without building a text.
    fits.push("/dev1/s", 1, [&](auto v) { v.initString(c.longest); });
    EXPECT_EQ(fits.fill(CapnpApiDeserializer(c.level), "/dev1/s", *event), 1u);

    Queue tooLong;
    tooLong.push("/dev1/s", 1, [&](auto v) { v.initString(c.longest + 1); });
    try {
      tooLong.fill(CapnpApiDeserializer(c.level), "/dev1/s", *event);
      FAIL() << "accepted " << c.longest + 1 << " bytes";
    } catch (const ApiLengthException& e) {
      // The message states the length of the text, not the size including the header, next to the
      // 4194304 bytes of the whole area.
      EXPECT_NE(std::string(e.what()).find(
                    "Received a message containing " + std::to_string(c.longest + 1) +
                    " bytes of data. Currently reception of messages longer than 4194304 bytes "
                    "is not supported."),
                std::string::npos)
          << e.what();
      EXPECT_EQ(e.code(), 0x8010);
    }
    // A failure consumes nothing: the value stays at the front.
    EXPECT_EQ(tooLong.values.front().offset(), 0u);
  }
}

TEST(QueuedEvent, paths_are_upper_cased_and_limited_to_255_bytes) {
  // 6 bytes of prefix and 249 letters make 255, the longest path accepted; one more letter makes
  // 256.
  const std::string longest = "/dev1/" + std::string(249, 'a');
  ASSERT_EQ(longest.size(), 255u);
  Queue queue;
  queue.push(longest, 1, [](auto v) { v.setInt64(1); });
  auto event = makeEvent();
  queue.fill(CapnpApiDeserializer(QV_API_LEVEL6), longest, *event);
  EXPECT_EQ(std::string(event->path), "/DEV1/" + std::string(249, 'A'));

  const std::string tooLong = longest + "b";
  Queue refused;
  refused.push(tooLong, 1, [](auto v) { v.setInt64(1); });
  try {
    refused.fill(CapnpApiDeserializer(QV_API_LEVEL6), tooLong, *event);
    FAIL() << "accepted a 256-byte path";
  } catch (const ApiLengthException& e) {
    // The message quotes the path already upper-cased and cut to 50 bytes, 6 of prefix and 44
    // letters, but gives the full length of 256.
    const std::string expected = "The node path '/DEV1/" + std::string(44, 'A') +
                                 "...' is too long (256 bytes, max allowed is 255 bytes)";
    EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
  }
}

TEST(QueuedEvent, a_large_vector_goes_out_in_blocks_over_several_events) {
  constexpr std::size_t bytes = 10000000;
  Queue queue;
  queue.push("/dev1/wave", 5, [&](auto v) {
    auto vector = v.initVectorData();
    vector.setValueType(QV_VALUE_TYPE_VECTOR_DATA);
    vector.setVectorElementType(QV_VECTOR_ELEMENT_TYPE_DOUBLE);
    vector.setExtraHeaderInfo(0x00010002);
    auto data = vector.initData(bytes);
    for (std::size_t i = 0; i < bytes; ++i) {
      // i * 7 alone would repeat after 256 bytes. The i / 251 term shifts the pattern, so data
      // taken from 256 bytes off is noticed.
      data[i] = static_cast<kj::byte>(i * 7 + i / 251);
    }
  });
  const CapnpApiDeserializer decoder(QV_API_LEVEL6);
  auto event = makeEvent();
  struct Block {
    std::uint64_t used;
    std::uint32_t blockBytes;
    std::uint64_t firstElement;
  };
  // The elements start at byte 296, which leaves 4194304 - 296 = 4194008 bytes or 524251 doubles.
  // Two full blocks take 1048502 of the 1250000 elements; the remaining 201498 fill 1611984 bytes.
  // The value counts as used with the third block.
  const Block blocks[] = {{0, 4194008, 0}, {0, 4194008, 524251}, {1, 1611984, 1048502}};
  std::uint32_t number = 0;
  for (const auto& block : blocks) {
    EXPECT_EQ(queue.fill(decoder, "/dev1/wave", *event), block.used);
    EXPECT_EQ(event->valueType, static_cast<std::uint32_t>(QV_VALUE_TYPE_VECTOR_DATA));
    EXPECT_EQ(event->count, 1u);
    const auto header = readAt<QVVectorData>(*event, 0);
    EXPECT_EQ(header.timestamp, 5u);
    EXPECT_EQ(header.sequencenumber, 0u);
    EXPECT_EQ(header.blocknumber, number);
    EXPECT_EQ(header.totalelements, 1250000u);
    // The block offset counts elements, not bytes, so the second block starts at 524251.
    EXPECT_EQ(header.blockoffset, block.firstElement);
    EXPECT_EQ(header.blockelements * 8u, block.blockBytes);
    EXPECT_EQ(header.elementtype, QV_VECTOR_ELEMENT_TYPE_DOUBLE);
    EXPECT_EQ(header.extraheaderinfo, 0x00010002u);
    const std::size_t first = block.firstElement * 8;
    // The first and last byte reveal a wrong start or length. In the third block the last one is
    // 8388016 + 1611983 = 9999999, the end of the vector.
    for (const std::size_t at : {std::size_t{0}, std::size_t{block.blockBytes} - 1}) {
      const std::size_t i = first + at;
      EXPECT_EQ(event->data[296 + at], static_cast<std::uint8_t>(i * 7 + i / 251));
    }
    ++number;
  }
  EXPECT_TRUE(queue.values.empty());
}

TEST(QueuedEvent, vector_edge_cases) {
  const CapnpApiDeserializer decoder(QV_API_LEVEL6);
  auto event = makeEvent();

  Queue complexDoubles;
  complexDoubles.push("/dev1/w", 1, [](auto v) {
    auto vector = v.initVectorData();
    vector.setVectorElementType(QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE);
    vector.initData(5000000);
  });
  // 4194008 bytes hold 262125 whole elements of 16 bytes, which is 4194000; an element is not
  // split to use the 8 bytes left. The vector has 312500 elements, so it is not used up.
  EXPECT_EQ(complexDoubles.fill(decoder, "/dev1/w", *event), 0u);
  EXPECT_EQ(readAt<QVVectorData>(*event, 0).blockelements * 16u, 4194000u);

  Queue empty;
  empty.push("/dev1/w", 1, [](auto v) { v.initVectorData(); });
  // A vector without data still produces one event and counts as used. If it reported 0, it would
  // stay at the front of the queue for good.
  EXPECT_EQ(empty.fill(decoder, "/dev1/w", *event), 1u);
  EXPECT_EQ(readAt<QVVectorData>(*event, 0).blockelements, 0u);
  EXPECT_EQ(readAt<QVVectorData>(*event, 0).totalelements, 0u);

  Queue invalid;
  invalid.push("/dev1/w", 1, [](auto v) { v.initVectorData().setVectorElementType(9); });
  try {
    invalid.fill(decoder, "/dev1/w", *event);
    FAIL() << "accepted element type 9";
  } catch (const ApiInternalException& e) {
    EXPECT_NE(std::string(e.what()).find(
                  "Received vector data with type indentifier '9', which is not a valid "
                  "identifier (expected a value in the range 0-8)."),
              std::string::npos)
        << e.what();
  }
}

TEST(QueuedEvent, scalars_fill_an_event_up_to_its_data_area) {
  Queue queue;
  for (int i = 0; i < 300000; ++i) {
    queue.push("/dev1/x", i, [i](auto v) { v.setInt64(i); });
  }
  auto event = makeEvent();
  const CapnpApiDeserializer level6(QV_API_LEVEL6);
  // Records of 16 bytes fit 4194304 / 16 = 262144 times. The other 300000 - 262144 = 37856 values
  // go into the next event, which starts with value 262144.
  EXPECT_EQ(queue.fill(level6, "/dev1/x", *event), 262144u);
  EXPECT_EQ(event->count, 262144u);
  EXPECT_EQ(readAt<QVIntegerDataTS>(*event, 16 * 262143).value, 262143);
  EXPECT_EQ(queue.fill(level6, "/dev1/x", *event), 37856u);
  EXPECT_EQ(event->count, 37856u);
  EXPECT_EQ(readAt<QVIntegerDataTS>(*event, 0).value, 262144);

  Queue bare;
  // Bare integers take 8 bytes, so 524288 fit; one more is pushed to show that the event stops
  // there.
  for (int i = 0; i < 524289; ++i) {
    bare.push("/dev1/x", 0, [i](auto v) { v.setInt64(i); });
  }
  EXPECT_EQ(bare.fill(CapnpApiDeserializer(QV_API_LEVEL0), "/dev1/x", *event), 524288u);
  EXPECT_EQ(event->count, 524288u);
  EXPECT_EQ(readAt<std::int64_t>(*event, 8 * 524287), 524287);
}

TEST(QueuedEvent, an_event_ends_before_a_value_of_another_kind) {
  Queue queue;
  queue.push("/dev1/x", 1, [](auto v) { v.setInt64(1); });
  queue.push("/dev1/x", 2, [](auto v) { v.setInt64(2); });
  queue.push("/dev1/x", 3, [](auto v) {
    auto c = v.initComplex();
    c.setReal(3);
  });
  queue.push("/dev1/x", 4, [](auto v) { v.initNone(); });
  queue.push("/dev1/x", 5, [](auto v) {
    auto vector = v.initVectorData();
    vector.setValueType(QV_VALUE_TYPE_VECTOR_DATA);
    vector.initData(4);
  });
  // Both vectors have the same value type, yet each gets an event of its own, as the differing
  // element types below show.
  queue.push("/dev1/x", 6, [](auto v) {
    auto vector = v.initVectorData();
    vector.setValueType(QV_VALUE_TYPE_VECTOR_DATA);
    vector.setVectorElementType(QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE);
    vector.initData(16);
  });
  const CapnpApiDeserializer decoder(QV_API_LEVEL6);
  auto event = makeEvent();

  EXPECT_EQ(queue.fill(decoder, "/dev1/x", *event), 2u);
  EXPECT_EQ(event->valueType, 33u);
  EXPECT_EQ(event->count, 2u);

  EXPECT_EQ(queue.fill(decoder, "/dev1/x", *event), 1u);
  EXPECT_EQ(event->valueType, 34u);
  EXPECT_EQ(event->count, 1u);
  EXPECT_EQ(readAt<QVComplexData>(*event, 0).real, 3.0);

  // none: no records, the path set, the value passed over.
  EXPECT_EQ(queue.fill(decoder, "/dev1/x", *event), 1u);
  EXPECT_EQ(event->valueType, 0u);
  EXPECT_EQ(event->count, 0u);
  EXPECT_STREQ(event->path, "/DEV1/X");

  EXPECT_EQ(queue.fill(decoder, "/dev1/x", *event), 1u);
  EXPECT_EQ(readAt<QVVectorData>(*event, 0).elementtype, 0u);
  EXPECT_EQ(queue.fill(decoder, "/dev1/x", *event), 1u);
  EXPECT_EQ(readAt<QVVectorData>(*event, 0).elementtype, QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE);
  EXPECT_TRUE(queue.values.empty());
}

// The static overload takes no level. Progress is visible in the view: an integer is consumed
// after one call, a vector after its last block.
TEST(SingleValueEvent, always_the_level_six_layout_and_vectors_block_by_block) {
  ValueMessage integer("/dev1/x", 8);
  integer.value().setInt64(-4);
  StreamValueView integerView(integer.reader());
  auto event = makeEvent();
  CapnpApiDeserializer::fillEvent(integerView, *event);
  EXPECT_EQ(event->valueType, 33u);
  EXPECT_EQ(event->count, 1u);
  EXPECT_STREQ(event->path, "/DEV1/X");
  EXPECT_EQ(readAt<QVIntegerDataTS>(*event, 0).value, -4);
  EXPECT_TRUE(integerView.consumed());

  ValueMessage vector("/dev1/wave", 8);
  vector.value().initVectorData().initData(9000000);
  StreamValueView vectorView(vector.reader());
  int calls = 0;
  while (!vectorView.consumed()) {
    CapnpApiDeserializer::fillEvent(vectorView, *event);
    ++calls;
  }
  // At most 4194008 bytes go out per call, so 9000000 bytes need two full blocks and one of
  // 611984. Blocks count from 0, hence number 2 at the end.
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(readAt<QVVectorData>(*event, 0).blocknumber, 2u);
}

// Here none is an error, whereas a queue passes over it with an empty event.
TEST(SingleValueEvent, missing_values_and_none_are_refused) {
  test::ValueMessage missing("/dev1/x", 1);
  StreamValueView missingView(missing.reader());
  auto event = makeEvent();
  try {
    CapnpApiDeserializer::fillEvent(missingView, *event);
    FAIL() << "accepted a value-less answer";
  } catch (const ApiInternalException& e) {
    EXPECT_NE(std::string(e.what()).find("Received non-conformant response from server."),
              std::string::npos);
  }

  ValueMessage none("/dev1/x", 1);
  none.value().initNone();
  StreamValueView noneView(none.reader());
  try {
    CapnpApiDeserializer::fillEvent(noneView, *event);
    FAIL() << "accepted none";
  } catch (const QVInternalException& e) {
    EXPECT_STREQ(e.what(), "Unable to parse unsupported type Void.");
  }
  // The event is not left untouched by the refusals: type 0, count 1 and the path are in it when
  // the exception has been caught.
  EXPECT_EQ(event->valueType, 0u);
  EXPECT_EQ(event->count, 1u);
  EXPECT_STREQ(event->path, "/DEV1/X");
}

}  // namespace
}  // namespace vornak
