/*
 * Checks how data nodes copy, move, split and cut the chunks they hold, and how whole node trees
 * are merged. Values are built so that each one equals its time stamp, which lets a flat list of
 * time stamps show what ended up where. Copies must be deep, while transfers hand over the chunk
 * objects themselves. Many cases pin down what has already changed when an operation throws, so
 * the order of checks and effects is part of the expected behaviour. The last tests cut time
 * windows out of a source node into a target.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "qvcore_nodes/event_builder.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeTree.hpp"
#include "qvInterface/qvCore/nodes/QvNodeNone.hpp"
#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"

namespace vornak {
namespace {

using test::messageOf;
using Node = qvData<CoreDouble>;

// A node whose chunks hold the given time stamps (value = time stamp), one list per chunk.
std::shared_ptr<Node> nodeOf(const std::vector<std::vector<std::uint64_t>>& chunks, bool timestamped = true) {
  auto node = std::make_shared<Node>(timestamped);
  for (const auto& stamps : chunks) {
    // Adds one empty chunk, which the following pushes then fill. An empty inner list therefore
    // still makes a chunk.
    node->growBy(1);
    for (auto t : stamps) {
      node->pushBackChunk(CoreDouble(t, static_cast<double>(t)));
    }
  }
  return node;
}

// Flattens the time stamps over all chunks, so it shows the order but not the chunk borders; tests
// that care about these check the size as well. A node of another class makes the cast throw.
std::vector<std::uint64_t> stamps(const QvNode& node) {
  std::vector<std::uint64_t> result;
  for (const auto& chunk : dynamic_cast<const Node&>(node)) {
    for (const auto& v : chunk->data) {
      result.push_back(v.timestamp);
    }
  }
  return result;
}

std::vector<std::uint64_t> created(const Node& node) {
  std::vector<std::uint64_t> result;
  for (const auto& chunk : node) {
    result.push_back(chunk->header->createdtimestamp);
  }
  return result;
}

// Time base, chunked, equi-sampled and time-stamped settings are copied, the name is not.
TEST(NodeCopy, copies_are_deep_and_keep_the_settings_but_not_the_name) {
  auto source = nodeOf({{1}, {2}, {3}});
  source->setName("/dev1/x");
  source->setChunked(true);
  source->setEquiSampled(true);
  source->setTimeBase(2.0);
  const auto empty = source->copyEmpty();
  EXPECT_EQ(empty->size(), 0u);
  EXPECT_TRUE(empty->getName().empty());
  EXPECT_TRUE(empty->isChunked() && empty->isEquiSampled() && empty->isTimestamped());
  EXPECT_EQ(empty->getTimeBase(), 2.0);

  const auto last = source->copyLastDataChunk();
  EXPECT_EQ(stamps(*last), std::vector<std::uint64_t>{3});
  // Different header objects show that the copy shares no chunk with its source.
  EXPECT_NE(last->getLastChunkHeader(), source->getLastChunkHeader());
  EXPECT_NE(dynamic_cast<Node*>(Node(true).copyLastDataChunk().get()), nullptr)
      << "an empty source gives an empty node of its class";
}

TEST(NodeCopy, newer_chunks_are_the_newest_run_created_after_the_mark) {
  auto source = nodeOf({{1}, {2}, {3}, {4}});
  // Deliberately out of order. Seen from the newest chunk, 40 and 30 lie after the mark 20 and 10
  // ends the run, so the 50 in front is left out although it is greater than the mark.
  std::uint64_t createdAt[] = {50, 10, 30, 40};
  std::size_t i = 0;
  for (const auto& chunk : *source) {
    chunk->header->createdtimestamp = createdAt[i++];
  }
  const auto newer = source->copyDataChunksNewerThan(20);
  EXPECT_EQ(created(dynamic_cast<Node&>(*newer)), (std::vector<std::uint64_t>{30, 40}));
  EXPECT_EQ(stamps(*newer), (std::vector<std::uint64_t>{3, 4}));
  // The comparison is strict: a chunk created exactly at the mark is not newer. The result is then
  // a null node, not an empty node of the class.
  EXPECT_NE(dynamic_cast<QvNodeNone*>(source->copyDataChunksNewerThan(40).get()), nullptr);
  EXPECT_EQ(stamps(*source->copyDataChunksNewerThan(5)), (std::vector<std::uint64_t>{1, 2, 3, 4}));
}

TEST(NodeCopy, copy_to_checks_the_count_before_the_class) {
  const auto source = nodeOf({{1}, {2}});
  const auto scope = std::make_shared<qvData<CoreScopeWave>>(true);
  // Both the count and the class are wrong here, and the count is the one reported.
  EXPECT_EQ(messageOf<QVAPIException>([&] { source->copyTo(scope, 3); }),
            "Not enough or too many chunks available to copy.");
  EXPECT_EQ(messageOf<QVAPIException>([&] { source->copyTo(nullptr, 2); }),
            "Nodes of different types cannot be transferred.");
  EXPECT_EQ(messageOf<QVAPIException>([&] { source->copyTo(std::make_shared<QvNodeNone>(), 2); }),
            "Nodes of different types cannot be transferred.");

  auto target = nodeOf({{7}, {8}});
  target->setTimeBase(3.0);
  // A non-zero status marks the second chunk as selected, so copySelectedTo appends only the 2.
  // The count passed to it must still be the number of all chunks, which is why 1 is refused.
  source->getChunkHeader(1)->status = 1;
  source->copyTo(target, 2);
  EXPECT_EQ(stamps(*target), (std::vector<std::uint64_t>{7, 8, 1, 2}));
  EXPECT_EQ(target->getTimeBase(), 3.0);
  source->copySelectedTo(target, 2);
  EXPECT_EQ(stamps(*target), (std::vector<std::uint64_t>{7, 8, 1, 2, 2}));
  EXPECT_THROW(source->copySelectedTo(target, 1), QVAPIException) << "the count is of all chunks";
}

// Appending to the list while walking it would meet the new chunks again, so the two original
// chunks must be fixed before the first is added.
TEST(NodeCopy, a_node_copied_into_itself_copies_a_snapshot) {
  auto node = nodeOf({{1}, {2}});
  node->copyTo(node, 2);
  EXPECT_EQ(stamps(*node), (std::vector<std::uint64_t>{1, 2, 1, 2}));
}

// Asking for 5 of 2 chunks throws only at the end: by then both chunks and the last value have
// reached the target and the source is empty.
TEST(NodeTransfer, transfer_moves_what_there_is_copies_the_last_value_then_reports_the_shortfall) {
  auto source = nodeOf({{1}, {2}});
  source->setLastTestOnly(CoreDouble(9, 9.0));
  auto target = nodeOf({{7}});
  // Kept from before the transfer, to show that the same object arrives instead of a copy.
  const auto firstChunk = *source->begin();
  EXPECT_EQ(messageOf<QVAPIException>([&] { source->transfer(target, 5); }),
            "Not enough chunks available to transfer.");
  EXPECT_EQ(stamps(*target), (std::vector<std::uint64_t>{7, 1, 2}));
  EXPECT_EQ(*std::next(target->begin()), firstChunk) << "the chunk object itself moves";
  EXPECT_EQ(target->lastValue().timestamp, 9u);
  EXPECT_TRUE(source->empty());
}

TEST(NodeTransfer, targets_of_another_class_are_refused_before_anything_changes) {
  // A null pointer, another value class and a null node are refused alike by the three kinds of
  // transfer, with source and target unchanged.
  for (const auto& target : std::vector<std::shared_ptr<QvNode>>{
           nullptr, std::make_shared<qvData<CoreInteger>>(true), std::make_shared<QvNodeNone>()}) {
    auto source = nodeOf({{1}});
    EXPECT_EQ(messageOf<QVAPIException>([&] { source->transfer(target, 1); }),
              "Nodes of different types cannot be transferred.");
    EXPECT_THROW(source->transferRecycle(target, 1), QVAPIException);
    EXPECT_THROW(source->transferAndClear(target, 1), QVAPIException);
    EXPECT_EQ(source->size(), 1u);
    if (target) {
      EXPECT_EQ(target->size(), 0u);
    }
  }
}

TEST(NodeTransfer, recycling_hands_over_emptied_chunks_with_the_targets_settings) {
  auto source = nodeOf({{1, 2, 3}, {4}});
  source->getChunkHeader(0)->createdtimestamp = 5;
  auto target = nodeOf({{7}});
  ContinuousTime record{};
  // This record is the target's: the recycled chunks take fill and lastTimestamp from it, while
  // mindelta starts again at 0.
  record.fill = true;
  record.mindelta = 10;
  record.lastTimestamp = 500;
  target->setLastContinuousTime(record);
  // Has to be read before the transfer, because the source gives the chunk away.
  const auto capacity = (*source->begin())->data.capacity();
  // Asks for 5 chunks where the source has 2 and does not throw: fresh chunks make up the rest, so
  // the target holds 1 + 5 = 6.
  source->transferRecycle(target, 5);
  ASSERT_EQ(target->size(), 6u);
  EXPECT_EQ(source->size(), 0u);
  // Starts behind the target's own chunk, which keeps its value 7.
  for (auto chunk = std::next(target->begin()); chunk != target->end(); ++chunk) {
    EXPECT_TRUE((*chunk)->data.empty());
    EXPECT_TRUE((*chunk)->continuousTime.fill);
    EXPECT_EQ((*chunk)->continuousTime.lastTimestamp, 500u);
    EXPECT_EQ((*chunk)->continuousTime.mindelta, 0u);
    EXPECT_EQ((*chunk)->header->createdtimestamp, 0u);
  }
  EXPECT_EQ((*std::next(target->begin()))->data.capacity(), capacity) << "storage is kept";

  auto again = nodeOf({{1}, {2}});
  auto empty = std::make_shared<Node>(true);
  // Unlike recycling, this reports the missing chunk, but only after the two available ones have
  // been moved.
  EXPECT_THROW(again->transferAndClear(empty, 3), QVAPIException);
  EXPECT_EQ(empty->size(), 2u);
  // The target had no chunk whose record could be passed on, so fill stays false.
  EXPECT_FALSE(empty->getLastDataChunk().continuousTime.fill);
}

TEST(NodeTransfer, zero_counts_change_nothing_but_the_last_value) {
  auto source = nodeOf({{1}});
  source->setLastTestOnly(CoreDouble(3, 3.0));
  auto target = std::make_shared<Node>(true);
  // Even with a count of 0 the last value is carried over.
  source->transfer(target, 0);
  source->transferRecycle(target, 0);
  source->transferAndClear(target, 0);
  EXPECT_EQ(source->size(), 1u);
  EXPECT_EQ(target->size(), 0u);
  EXPECT_EQ(target->lastValue().timestamp, 3u);
}

TEST(NodeTransfer, move_first_chunk_data_and_transfer_all_chunks) {
  auto source = nodeOf({{1, 2, 3}, {4}});
  auto target = nodeOf({{5, 6, 7, 8, 9}});
  target->getLastChunkHeader()->name = "kept";
  target->getLastChunkHeader()->status = 4;
  // Replaces the values in the target's newest chunk, five by three, and leaves its header alone.
  // The source loses its first chunk.
  source->moveFirstChunkData(target);
  EXPECT_EQ(stamps(*target), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(target->getLastChunkHeader()->name, "kept");
  EXPECT_EQ(source->size(), 1u);
  // A target of another class and a null target are ignored without an exception, and no chunk is
  // lost.
  source->moveFirstChunkData(std::make_shared<qvData<CoreInteger>>(true));
  source->moveFirstChunkData(nullptr);
  EXPECT_EQ(source->size(), 1u);

  source->setName("/dev1/a");
  const auto chunk = *source->begin();
  // Gives a new node holding the same chunk objects and the source's name, unlike copying, which
  // drops the name.
  const auto moved = source->transferAllDataChunks();
  EXPECT_EQ(*moved->begin(), chunk);
  EXPECT_EQ(moved->getName(), "/dev1/a");
  EXPECT_TRUE(source->empty());
}

TEST(NodeTree, copy_to_merges_by_path) {
  CoreNodeTree source;
  source["/a"] = nodeOf({{1}, {2}});
  source["/c"] = nodeOf({{3}, {4}});
  CoreNodeTree target;
  target["/b"] = nodeOf({{7}});
  target["/d"] = nodeOf({{8}});
  // Paths found only in the source are added with their data. The target's own /b sorts before the
  // source's /c and grows from 1 to 3 chunks, while /d, behind the source's last path, keeps its
  // one.
  copyTo(source, target);
  EXPECT_EQ(stamps(*target.at("/a")), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(stamps(*target.at("/c")), (std::vector<std::uint64_t>{3, 4}));
  EXPECT_EQ(target.at("/b")->size(), 3u);
  EXPECT_EQ(target.at("/d")->size(), 1u);
  EXPECT_EQ(stamps(*source.at("/a")), (std::vector<std::uint64_t>{1, 2})) << "the source keeps its data";
}

TEST(NodeTree, transfer_to_drops_chunkless_target_only_entries) {
  CoreNodeTree source;
  source["/c"] = nodeOf({{3}, {4}});
  CoreNodeTree target;
  target["/a"] = std::make_shared<Node>(true);
  target["/b"] = nodeOf({{7}});
  target["/d"] = std::make_shared<Node>(true);
  // The position relative to the source's paths matters: /a has no chunks and sorts before /c, so
  // it is removed, but /d is just as empty, sorts after it and stays. The count 1 moves one chunk
  // of /c and leaves the other in the source.
  transferTo(source, target, 1);
  EXPECT_FALSE(target.contains("/a"));
  EXPECT_EQ(target.at("/b")->size(), 2u);
  EXPECT_EQ(stamps(*target.at("/c")), std::vector<std::uint64_t>{3});
  EXPECT_TRUE(target.contains("/d"));
  EXPECT_EQ(source.at("/c")->size(), 1u);
}

StreamingTransition at(std::uint64_t time, bool on, bool skipUntimed = false) {
  StreamingTransition t;
  // The stamp for "dev9" is a decoy: split has to pick the one belonging to the device it is asked
  // for.
  t.deviceTimestamps = {{"dev9", 1}, {"dev1", time}};
  t.streamingOn = on;
  t.skipUntimed = skipUntimed;
  return t;
}

// Splits for "dev1" and lists the time stamps of each piece. However many chunks the source has, a
// piece must have exactly one.
std::vector<std::vector<std::uint64_t>> pieces(const Node& node, const std::vector<StreamingTransition>& transitions) {
  Node::NodeList nodes;
  node.split(nodes, transitions, "dev1");
  std::vector<std::vector<std::uint64_t>> result;
  for (const auto& piece : nodes) {
    EXPECT_EQ(piece->size(), 1u);
    result.push_back(stamps(*piece));
  }
  return result;
}

using Pieces = std::vector<std::vector<std::uint64_t>>;

TEST(NodeSplit, pieces_follow_the_streaming_transitions) {
  const auto node = nodeOf({{50, 100, 150, 200, 250}});
  // On at 100 and off at 200 select 100 up to but not including 200.
  EXPECT_EQ(pieces(*node, {at(100, true), at(200, false)}), (Pieces{{100, 150}}));
  // An off without an on before it takes everything from the beginning, and an on without an off
  // runs to the end.
  EXPECT_EQ(pieces(*node, {at(120, false)}), (Pieces{{50, 100}}));
  EXPECT_EQ(pieces(*node, {at(120, true)}), (Pieces{{150, 200, 250}}));
  // An off before the first value still makes a piece, with no values in it.
  EXPECT_EQ(pieces(*node, {at(10, false)}), (Pieces{{}}));
  // Each off without its own on starts again at the beginning, so the second piece repeats the
  // values of the first.
  EXPECT_EQ(pieces(*node, {at(120, false), at(220, false)}), (Pieces{{50, 100}, {50, 100, 150, 200}}));
  StreamingTransition unknownDevice;
  unknownDevice.deviceTimestamps = {{"dev9", 160}};
  // No stamp for "dev1" exists, so the one that is present, 160, is used; streaming counts as off
  // by default.
  EXPECT_EQ(pieces(*node, {unknownDevice}), (Pieces{{50, 100, 150}}));
  // A transition without stamps acts at time 0: off there gives an empty piece, and on there gives
  // everything.
  EXPECT_EQ(pieces(*node, {StreamingTransition{}, at(0, true)}), (Pieces{{}, {50, 100, 150, 200, 250}}));
  EXPECT_EQ(messageOf<QVAPIException>([&] { pieces(*node, {}); }), "No chunk available to split.");
  EXPECT_EQ(messageOf<QVAPIException>([&] { pieces(Node(true), {at(1, true)}); }),
            "No chunk available to split.");
}

// The window crosses the border between the two chunks and comes out as one piece. Time base, last
// value and the continuous-time record are taken along; the node name, the chunked setting and the
// chunk header's name are not.
TEST(NodeSplit, every_chunk_is_split_and_pieces_carry_the_source_settings) {
  auto node = nodeOf({{50, 100}, {150, 200, 250}});
  node->setName("/dev1/x");
  node->setChunked(true);
  node->setTimeBase(2.0);
  node->setLastTestOnly(CoreDouble(1, 1.0));
  ContinuousTime record{};
  record.dataloss = true;
  record.lastTimestamp = 100;
  node->getChunkHeader(0)->name = "not copied";
  (*node->begin())->continuousTime = record;
  Node::NodeList nodes;
  node->split(nodes, {at(100, true), at(200, false)}, "dev1");
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(stamps(*nodes[0]), (std::vector<std::uint64_t>{100, 150}));
  const auto& piece = dynamic_cast<const Node&>(*nodes[0]);
  EXPECT_TRUE(piece.getName().empty());
  EXPECT_FALSE(piece.isChunked());
  EXPECT_EQ(piece.getTimeBase(), 2.0);
  EXPECT_EQ(piece.lastValue().timestamp, 1u);
  EXPECT_TRUE(piece.getLastDataChunk().continuousTime.dataloss);
  EXPECT_TRUE(piece.getLastChunkHeader()->name.empty());
}

TEST(NodeSplit, untimed_and_text_nodes) {
  const auto untimed = nodeOf({{5, 1}}, false);
  // The values carry no usable time, so all of them go into the piece, including 5 and 1, which
  // lie outside 3 to 4. With skipUntimed there is no piece at all.
  EXPECT_EQ(pieces(*untimed, {at(3, true), at(4, false)}), (Pieces{{5, 1}}));
  EXPECT_EQ(pieces(*untimed, {at(3, true, true)}), Pieces{});

  qvData<std::string> text(false, std::string("hello"));
  Node::NodeList nodes;
  // The on and off pair gives one piece and the open on at the end another, each with the whole
  // text.
  text.split(nodes, {at(1, true), at(2, false), at(3, true)}, "");
  EXPECT_EQ(nodes.size(), 2u);
  EXPECT_EQ(dynamic_cast<const qvData<std::string>&>(*nodes[1]).getLast(), "hello");
}

TEST(NodeSplit, wave_nodes_split_on_the_wave_time_stamp) {
  qvData<CoreSweeperWave> node(true);
  // Creates the chunk that the pushes below need.
  node.resize(1);
  for (std::uint64_t t : {50, 150}) {
    CoreSweeperWave wave(CoreSweeperWave::DOUBLE, 1, 0, 0, 0);
    wave.updateTimestamp(t);
    node.pushBackChunk(wave);
  }
  // The wave stamped 50 lies before the on at 100 and is dropped; the one stamped 150 remains.
  Node::NodeList nodes;
  node.split(nodes, {at(100, true)}, "dev1");
  ASSERT_EQ(nodes.size(), 1u);
  const auto& piece = dynamic_cast<const qvData<CoreSweeperWave>&>(*nodes[0]);
  ASSERT_EQ(piece.getLastDataChunk().data.size(), 1u);
  EXPECT_EQ(piece.getLast().timestamp(), 150u);
}

TEST(NodePieces, piece_makers_copy_values_and_share_nothing) {
  auto node = nodeOf({{1, 2, 3}});
  node->setLastTestOnly(CoreDouble(42, 0.0));
  Node::NodeList nodes;
  const auto& values = node->getLastDataChunk().data;
  // The range is given by iterators into the source chunk; starting one past the beginning leaves
  // out the 1.
  node->makeNodeAddChunk(values.begin() + 1, values.end(), ContinuousTime{}, nodes);
  const auto chunk = node->makeNodeAddEmptyChunk(ContinuousTime{}, nodes);
  // The returned chunk is the one already in the list: a value pushed afterwards appears in the
  // second piece and not in the source.
  chunk->push_back(CoreDouble(7, 7.0));
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(stamps(*nodes[0]), (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(stamps(*nodes[1]), std::vector<std::uint64_t>{7});
  EXPECT_EQ(dynamic_cast<const Node&>(*nodes[0]).lastValue().timestamp, 42u);
}

TEST(NullNode, copies_keep_the_settings_and_chunk_operations_refuse) {
  QvNodeNone none(true);
  none.setTimeBase(5.0);
  const auto copy = none.copyEmpty();
  EXPECT_NE(dynamic_cast<QvNodeNone*>(copy.get()), nullptr);
  EXPECT_TRUE(copy->isTimestamped());
  EXPECT_EQ(copy->getTimeBase(), 5.0);
  // Unlike a data node, which answers with a null node when nothing is newer, the null node
  // returns a null pointer.
  EXPECT_EQ(none.copyDataChunksNewerThan(0), nullptr);
  Node::NodeList nodes;
  EXPECT_EQ(messageOf<Exception>([&] { none.split(nodes, {at(1, true)}, ""); }),
            "qvNodeNone does not contain data chunks.");
  EXPECT_THROW(none.transfer(nullptr, 1), Exception);
}

}  // namespace
}  // namespace vornak

namespace vornak {
namespace {

TEST(TimeWindow, make_data_chunk_cuts_the_window_out_of_every_source_chunk) {
  const auto source = nodeOf({{10, 20, 30, 40, 50}});
  struct Case {
    std::uint64_t start, end;
    bool edges;
    std::vector<std::uint64_t> expected;
  };
  // The window includes its start and excludes its end, so 20 to 40 gives 20 and 30. With edges,
  // the nearest value on each side joins if there is one: 10 before and 40 after. A window with no
  // values inside stays empty even with edges, yet the chunk is made.
  for (const auto& c : std::vector<Case>{{20, 40, false, {20, 30}},
                                         {20, 40, true, {10, 20, 30, 40}},
                                         {5, 60, true, {10, 20, 30, 40, 50}},
                                         {60, 70, true, {}}}) {
    Node target(true);
    EXPECT_TRUE(target.makeDataChunk(source.get(), c.start, c.end, 77, c.edges));
    EXPECT_EQ(stamps(target), c.expected) << c.start << " " << c.end << " " << c.edges;
    EXPECT_EQ(target.getLastDataChunk().continuousTime.trigger, 77u);
    EXPECT_EQ(target.getLastChunkHeader()->flags, 0u);
  }
  Node target(true);
  // The window 40 to 70 spans two source chunks, and the values 40, 50 and 60 land in one target
  // list.
  target.makeDataChunk(nodeOf({{10, 20, 30, 40, 50}, {60, 70, 80, 90, 100}}).get(), 40, 70, 0, false);
  EXPECT_EQ(stamps(target), (std::vector<std::uint64_t>{40, 50, 60}));
  EXPECT_THROW(target.makeDataChunk(nullptr, 0, 1, 0, false), QVAPIException);
}

TEST(TimeWindow, append_to_data_chunk_continues_after_the_newest_value) {
  const auto source = nodeOf({{10, 20, 30, 40, 50}});
  auto target = nodeOf({{30}});
  target->getLastDataChunk().continuousTime.trigger = 5;
  // The newest value 30 lies inside the window, so copying continues after it and adds only 40.
  // False means that no new chunk was begun, so the trigger 5 is kept instead of 99.
  EXPECT_FALSE(target->appendToDataChunk(source.get(), 20, 50, 99, false));
  EXPECT_EQ(stamps(*target), (std::vector<std::uint64_t>{30, 40}));
  EXPECT_EQ(target->getLastDataChunk().continuousTime.trigger, 5u);
  auto edges = nodeOf({{30}});
  // Edges add the value at the end of the window, 50, and nothing at the front, where the chunk
  // already has data.
  EXPECT_FALSE(edges->appendToDataChunk(source.get(), 20, 50, 99, true));
  EXPECT_EQ(stamps(*edges), (std::vector<std::uint64_t>{30, 40, 50}));
  auto behind = nodeOf({{15}});
  // The newest value 15 is older than the window start, which would leave a gap, so a second chunk
  // is begun and true is returned. An empty target is treated the same way.
  EXPECT_TRUE(behind->appendToDataChunk(source.get(), 20, 40, 1, false));
  EXPECT_EQ(behind->size(), 2u);
  Node empty(true);
  EXPECT_TRUE(empty.appendToDataChunk(source.get(), 20, 40, 1, false));
  EXPECT_EQ(stamps(empty), (std::vector<std::uint64_t>{20, 30}));
  EXPECT_FALSE(target->appendToDataChunk(target.get(), 0, 100, 1, false)) << "a node extending itself";
  EXPECT_EQ(stamps(*target), (std::vector<std::uint64_t>{30, 40}));
  qvData<std::string> text(false, std::string("x"));
  // A text node has no time to cut by: the call returns false and the node keeps its single chunk.
  EXPECT_FALSE(text.makeDataChunk(&text, 0, 1, 0, false));
  EXPECT_EQ(text.size(), 1u);
}

}  // namespace
}  // namespace vornak
