/*
 * Pins down what a node does regardless of its sample type, with the null node as the concrete
 * node, and the helpers that read and write a raw event. Refusals are compared by their whole
 * exception text through messageOf, so a change of wording or punctuation fails here. The event
 * tests write straight into path, count and record pointer to reach states that the setters would
 * not leave behind.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <cmath>
#include <string>

#include "qvcore_nodes/event_builder.hpp"
#include "qvInterface/qvCore/nodes/CoreEvent.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeVisitor.hpp"
#include "qvInterface/qvCore/nodes/QvNodeNone.hpp"

namespace vornak {
namespace {

using test::messageOf;

TEST(QvNode, new_node_has_the_default_time_base_and_no_name) {
  const QvNodeNone node;
  EXPECT_DOUBLE_EQ(node.getTimeBase(), 4.761904761904762e-9);
  EXPECT_TRUE(node.getName().empty());
  EXPECT_FALSE(node.isChunked() || node.isEquiSampled() || node.isTimestamped());
}

TEST(QvNode, set_name_lower_cases_ascii_letters_only) {
  QvNodeNone node;
  node.setName("/DEV1/Demods/0/SAMPLE");
  EXPECT_EQ(node.getName(), "/dev1/demods/0/sample");
  // Bytes above 0x7F are no letters of a path; they pass unchanged.
  node.setName("/DEV\xC4/X");
  // The slash ends the hex escape in both literals; a letter from A to F there would be read as
  // another digit of it.
  EXPECT_EQ(node.getName(), "/dev\xC4/x");
}

TEST(QvNode, append_origin_is_checked_against_the_name_ignoring_case) {
  QvNodeNone node;
  // While the node has no name, there is nothing to compare with and the origin is accepted.
  EXPECT_NO_THROW(node.checkAppendOrigin("/anything"));
  node.setName("/dev1/demods/0/sample");
  EXPECT_NO_THROW(node.checkAppendOrigin("/DEV1/DEMODS/0/SAMPLE"));
  EXPECT_EQ(messageOf<Exception>([&] { node.checkAppendOrigin("/dev1/demods/1/sample"); }),
            "Attempting to append data from node `/dev1/demods/1/sample' to node "
            "'/dev1/demods/0/sample'.");
  // A mere prefix of the name is refused, so the comparison must cover the full length of both
  // strings.
  EXPECT_EQ(messageOf<Exception>([&] { node.checkAppendOrigin("/dev1/demods/0/sampl"); }),
            "Attempting to append data from node `/dev1/demods/0/sampl' to node "
            "'/dev1/demods/0/sample'.");
  // An empty origin has its own message, because there is no path to quote.
  EXPECT_EQ(messageOf<Exception>([&] { node.checkAppendOrigin(""); }),
            "Attempting to append data to node '/dev1/demods/0/sample' from unspecified origin.");
}

TEST(QvNode, null_node_answers_queries_with_zeros_and_refuses_chunk_operations) {
  QvNodeNone node;
  EXPECT_EQ(node.size(), 0u);
  EXPECT_TRUE(node.empty());
  EXPECT_TRUE(node.emptyChunks());
  EXPECT_EQ(node.getLatestTimeStamp(), 0u);
  EXPECT_EQ(node.getTimeStampDelta(), 0u);
  // The one numeric query that does not answer zero: NaN keeps "no value" apart from a real 0.0.
  EXPECT_TRUE(std::isnan(node.toDouble()));
  // Any index may be asked for, although the node has no chunks; the answer is a default header,
  // not a null one, so callers can dereference it.
  const auto header = node.getChunkHeader(5);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->flags, 0u);
  EXPECT_TRUE(header->name.empty());
  // Starts at a value other than zero, so that alignFront returning true without touching it can
  // be told from resetting it.
  std::uint64_t t = 17;
  EXPECT_TRUE(node.alignFront(t));
  EXPECT_EQ(t, 17u);
  // Both calls are accepted and ignored, unlike the chunk operations below, which throw.
  node.resize(3);
  node.updateTimeStamp(3);
  EXPECT_EQ(node.size(), 0u);

  const std::string noChunks = "qvNodeNone does not contain data chunks.";
  EXPECT_EQ(messageOf<Exception>([&] { node.shiftBuffer(); }), noChunks);
  EXPECT_EQ(messageOf<Exception>([&] { node.clearLastBuffer(); }), noChunks);
  EXPECT_EQ(messageOf<Exception>([&] { node.removeChunk(1); }), noChunks);
  EXPECT_EQ(messageOf<Exception>([&] { node.setLastContinuousTime({}); }), noChunks);
  EXPECT_EQ(messageOf<Exception>([&] { node.growBy(1); }), "qvNodeNone cannot grow.");
  auto event = test::makeEvent(QV_VALUE_TYPE_DOUBLE_DATA_TS, "/x");
  EXPECT_EQ(messageOf<Exception>([&] { node.appendData(*event); }), "Cannot assign data to QvNode.");
  EXPECT_EQ(messageOf<Exception>([&] { node.push_back(std::uint64_t{1}); }), "Illegal mixing of types.");
  EXPECT_EQ(messageOf<Exception>([&] { node.push_back(1.0); }), "Illegal mixing of types.");
}

TEST(QvNode, null_node_visits_its_own_overload) {
  struct Visitor : CoreNodeVisitor {
    int nullVisits = 0;
    // Overrides this single overload, so the count reaches 1 only if accept passes the node on as
    // a QvNodeNone.
    void visit(const QvNodeNone&) override { ++nullVisits; }
  } visitor;
  QvNodeNone().accept(visitor);
  EXPECT_EQ(visitor.nullVisits, 1);
}

TEST(QvNode, illegal_index_and_empty_data_messages) {
  EXPECT_EQ(messageOf<QVAPIException>([] { throwExceptionIllegalIndex(12); }),
            "Illegal signal index 12.");
  EXPECT_EQ(messageOf<QVAPIException>([] { throwLastDataChunkNotFound(); }),
            "Accessing last data chunk on empty data.");
}

TEST(CoreEvent, path_is_stored_upper_case_and_read_back_in_either_case) {
  auto event = test::makeEvent(QV_VALUE_TYPE_DEMOD_SAMPLE, "");
  setPath(*event, "/dev1/demods/0/sample");
  EXPECT_EQ(getPath(*event), "/DEV1/DEMODS/0/SAMPLE");
  EXPECT_EQ(getPathLower(*event), "/dev1/demods/0/sample");
}

TEST(CoreEvent, overlong_path_is_cut_to_255_characters_and_terminated) {
  auto event = test::makeEvent(QV_VALUE_TYPE_DEMOD_SAMPLE, "");
  // Fills the whole field and leaves no terminator; a reader that looks for the NUL alone would
  // run past the array.
  std::memset(event->path, 'q', sizeof(event->path));
  EXPECT_EQ(getPath(*event).size(), 256u);  // read with a bound even without a NUL
  // 300 characters go into a field of 256 bytes: 255 are kept and the last byte stays free for the
  // NUL.
  setPath(*event, std::string(300, 'a'));
  EXPECT_EQ(getPath(*event), std::string(255, 'A'));
  EXPECT_EQ(event->path[255], '\0');
}

TEST(CoreEvent, event_is_valid_only_with_value_type_and_count) {
  auto event = test::makeEvent(QV_VALUE_TYPE_DEMOD_SAMPLE, "/dev1/x", test::demods({1}));
  EXPECT_TRUE(isValid(*event));
  event->count = 0;
  EXPECT_FALSE(isValid(*event));
  // The count is restored first, so that the next failure comes from resetEvent and not from the
  // zero count.
  event->count = 1;
  resetEvent(*event);
  EXPECT_FALSE(isValid(*event));
  EXPECT_EQ(event->valueType, 0u);
  EXPECT_EQ(getPath(*event), "");
}

TEST(CoreEvent, records_must_lie_inside_the_data_area) {
  auto event = test::makeEvent(QV_VALUE_TYPE_DEMOD_SAMPLE, "/dev1/x");
  EXPECT_TRUE(eventHolds(*event, sizeof(event->data)));
  EXPECT_FALSE(eventHolds(*event, sizeof(event->data) + 1));
  // 64 bytes before the end, a record of 64 bytes ends exactly at the border and one of 65 crosses
  // it.
  event->records.untyped = event->data + sizeof(event->data) - 64;
  EXPECT_TRUE(eventHolds(*event, 64));
  EXPECT_FALSE(eventHolds(*event, 65));
  // Eight bytes would fit here, so lying in range is not enough; an offset of 4 is refused for its
  // position.
  event->records.untyped = event->data + 4;
  EXPECT_FALSE(eventHolds(*event, 8));
  // A null pointer is refused even when no bytes are asked for.
  event->records.untyped = nullptr;
  EXPECT_FALSE(eventHolds(*event, 0));
  // The start of the event itself lies ahead of its data area, so the lower border is checked as
  // well.
  event->records.untyped = event.get();
  EXPECT_FALSE(eventHolds(*event, 8));
}

}  // namespace
}  // namespace vornak
