/*
 * Checks how a qvData node keeps its chunks, held oldest first through shared pointers: how they
 * are built, copied, added, recycled, aligned, searched and removed. The newest chunk serves as
 * the write position, so calls that need it throw when the list is empty, while calls that only
 * walk the list do nothing. Each chunk carries values, a continuousTime and a header that others
 * may share, and the tests follow which of the three survives an operation. The node also holds a
 * last value of its own, which stands in when the newest chunk is empty.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "qvcore_nodes/event_builder.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeVisitor.hpp"

namespace vornak {
namespace {

using test::messageOf;
using test::timestampsOf;
using Stamps = std::vector<std::uint64_t>;
using DemodNode = qvData<CoreDemodSample>;

const std::string kEmptyData = "Accessing last data chunk on empty data.";

// A default sample has time stamp 0 and NaN in x, which hasNans takes as invalid, so x gets a real
// number unless a test asks otherwise.
CoreDemodSample sample(std::uint64_t timestamp, double x = 1.0) {
  CoreDemodSample s;
  s.timestamp = timestamp;
  s.x = x;
  return s;
}

// Fills the values only. Tests that depend on the spacing or the last time stamp set
// continuousTime themselves.
qvDataChunk<CoreDemodSample> chunkOf(const Stamps& timestamps) {
  qvDataChunk<CoreDemodSample> chunk;
  for (auto t : timestamps) {
    chunk.push_back(sample(t));
  }
  return chunk;
}

// Chunks A, B, C (oldest first) with 1, 2 and 3 samples, told apart by their created stamps.
std::unique_ptr<DemodNode> nodeABC() {
  auto node = std::make_unique<DemodNode>(true);
  for (std::uint64_t i = 1; i <= 3; ++i) {
    auto chunk = std::make_shared<qvDataChunk<CoreDemodSample>>();
    for (std::uint64_t k = 0; k < i; ++k) {
      // A holds 100, B holds 200 and 201, C holds 300 to 302.
      chunk->push_back(sample(100 * i + k));
    }
    chunk->header->createdtimestamp = i;
    chunk->continuousTime.lastTimestamp = 100 * i + i - 1;
    // Not the real spacing, which is 1, but a number that differs from chunk to chunk.
    chunk->continuousTime.mindelta = i;
    node->pushBackChunk(chunk);
  }
  return node;
}

// Lists the created stamps oldest first, so one comparison shows both which chunks are left and
// their order.
std::vector<std::uint64_t> createdStamps(const DemodNode& node) {
  std::vector<std::uint64_t> result;
  for (const auto& chunk : node) {
    result.push_back(chunk->header->createdtimestamp);
  }
  return result;
}

TEST(CoreNodeChunks, constructors_make_no_chunk_one_value_or_a_deep_copy) {
  const DemodNode none(true);
  EXPECT_EQ(none.size(), 0u);
  EXPECT_TRUE(none.empty());
  // Without a chunk getLast does not throw but gives the node's last value, still a default sample
  // here.
  EXPECT_TRUE(std::isnan(none.getLast().x));
  EXPECT_FALSE(none.sampleLossDetector().hasPrevious());

  const DemodNode single(true, sample(7, 2.0));
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(timestampsOf(single.getLastDataChunk()), (Stamps{7}));
  // The value goes into the chunk's data alone: neither the chunk's time nor the node's last value
  // follows it.
  EXPECT_EQ(single.getLastDataChunk().continuousTime.lastTimestamp, 0u);
  EXPECT_EQ(single.getLastChunkHeader()->flags, 0u);
  EXPECT_TRUE(std::isnan(single.lastValue().x));

  auto source = chunkOf({1, 2});
  source.continuousTime.mindelta = 1;
  source.header->name = "src";
  const DemodNode copied(true, source);
  // The source is changed after the copy, so shared values or a shared header would show in the
  // checks below.
  source.data[0].timestamp = 99;
  source.header->name = "changed";
  EXPECT_EQ(timestampsOf(copied.getLastDataChunk()), (Stamps{1, 2}));
  EXPECT_EQ(copied.getLastChunkHeader()->name, "src");
  EXPECT_EQ(copied.getTimeStampDelta(), 1u);
  EXPECT_TRUE(std::isnan(copied.lastValue().x));
  EXPECT_FALSE(copied.emptyChunks());
}

TEST(CoreNodeChunks, chunk_copy_never_shares_the_header) {
  qvDataChunk<CoreDemodSample> source;
  // A chunk may be without a header; its copy gets a blank one and not a null pointer.
  source.header.reset();
  const qvDataChunk<CoreDemodSample> blank(source);
  ASSERT_TRUE(blank.header);
  EXPECT_EQ(blank.header->flags, 0u);
  EXPECT_TRUE(blank.header->name.empty());

  DemodNode node(true);
  const auto chunk = chunkOf({1});
  node.pushBackChunk(chunk);
  // Pushing the same chunk again stores a second copy, and both copies have headers of their own.
  node.pushBackChunk(chunk);
  EXPECT_EQ(node.size(), 2u);
  EXPECT_NE(node.getChunkHeader(0), node.getChunkHeader(1));
  EXPECT_NE(node.getChunkHeader(0), chunk.header);
}

TEST(CoreNodeChunks, node_copy_shares_chunks_and_the_sample_loss_state) {
  DemodNode node(true);
  node.resize(1);
  node.detectHoles(true);
  auto event = test::makeEvent(QV_VALUE_TYPE_DEMOD_SAMPLE, "/dev1/demods/0/sample", test::demods({1, 2}));
  node.appendData(*event);
  const DemodNode copy(node);
  EXPECT_EQ(copy.sampleLossDetector().last(), 2u);
  EXPECT_EQ(copy.getName(), "/dev1/demods/0/sample");
  // Adds the value to the newest chunk, which the copy shares, so 3 appears in the copy as well.
  node.pushBackChunk(sample(3));
  EXPECT_EQ(timestampsOf(copy.getLastDataChunk()), (Stamps{1, 2, 3}));
}

TEST(CoreNodeChunks, last_chunk_access_needs_a_chunk) {
  DemodNode node(true);
  EXPECT_EQ(messageOf<QVAPIException>([&] { node.getLastDataChunk(); }), kEmptyData);
  EXPECT_EQ(messageOf<QVAPIException>([&] { node.dataLoss(); }), kEmptyData);
  EXPECT_EQ(messageOf<QVAPIException>([&] { node.getLatestTimeStamp(); }), kEmptyData);
  EXPECT_EQ(messageOf<QVAPIException>([&] { node.getLastChunkHeader(); }), kEmptyData);
  EXPECT_EQ(messageOf<QVAPIException>([&] { node.setNodeLastTimeStamp(1); }), kEmptyData);
  EXPECT_EQ(messageOf<QVAPIException>([&] { node.updateTimeStamp(1); }), kEmptyData);
  EXPECT_EQ(messageOf<QVAPIException>([&] { node.clearLastBuffer(); }), kEmptyData);
  EXPECT_EQ(node.begin(), node.end());
  // From here on the calls only search or walk the list, so an empty list is a normal case and not
  // an error.
  DemodNode::ChunkList::iterator position;
  EXPECT_FALSE(node.findChunkByCreatedTS(0, position));
  node.removeEmptyChunks();
  node.removeUnfinishedChunks();
  EXPECT_FALSE(node.removeChunk(5));
}

TEST(CoreNodeChunks, newest_value_comes_from_the_newest_chunk_only) {
  auto node = nodeABC();
  EXPECT_EQ(node->getLast().timestamp, 302u);
  // The newest chunk is now empty. getLast does not go back to 302 in the chunk before it but uses
  // the node's last value, which also outlives clear().
  node->growBy(1);
  node->setLastTestOnly(sample(42));
  EXPECT_EQ(node->getLast().timestamp, 42u);
  node->clear();
  EXPECT_EQ(node->getLast().timestamp, 42u);
  EXPECT_EQ(node->size(), 0u);
}

TEST(CoreNodeChunks, to_double_gives_the_newest_number_of_number_nodes_only) {
  qvData<CoreDouble> doubles(true);
  doubles.resize(1);
  doubles.pushBackChunk(CoreDouble(1, 4.5));
  doubles.growBy(2);
  doubles.setLastTestOnly(CoreDouble(2, 6.5));
  EXPECT_EQ(doubles.toDouble(), 6.5);
  EXPECT_FALSE(doubles.emptyChunks());

  qvData<CoreComplex> complex(true, CoreComplex(std::complex<double>(1, 1)));
  EXPECT_TRUE(std::isnan(complex.toDouble()));
}

TEST(CoreNodeChunks, resize_adds_chunks_with_the_newest_settings_or_drops_the_oldest) {
  DemodNode node(true, sample(1));
  ContinuousTime time;
  time.fill = true;
  time.lastTimestamp = 500;
  time.mindelta = 10;
  time.dataloss = true;
  node.setLastContinuousTime(time);
  node.getLastChunkHeader()->name = "first";

  // The two new chunks take over the fill switch and the last time stamp, so the stream can go on
  // from 500. Spacing and loss start afresh, and the headers are blank.
  node.resize(3);
  ASSERT_EQ(node.size(), 3u);
  EXPECT_EQ(node.getChunkHeader(0)->name, "first");
  for (std::size_t i : {1u, 2u}) {
    const auto& chunk = **std::next(node.begin(), static_cast<long>(i));
    EXPECT_TRUE(chunk.continuousTime.fill);
    EXPECT_EQ(chunk.continuousTime.lastTimestamp, 500u);
    EXPECT_EQ(chunk.continuousTime.mindelta, 0u);
    EXPECT_FALSE(chunk.continuousTime.dataloss);
    EXPECT_EQ(chunk.header->flags, 0u);
    EXPECT_TRUE(chunk.data.empty());
  }

  auto abc = nodeABC();
  // Chunks are dropped from the old end, so C is the one left.
  abc->resize(1);
  EXPECT_EQ(createdStamps(*abc), (std::vector<std::uint64_t>{3}));
  abc->resize(0);
  EXPECT_TRUE(abc->empty());
  abc->growBy(0);
  EXPECT_TRUE(abc->empty());
  // With no chunk to take settings from, the new ones start at time 0.
  abc->growBy(2);
  EXPECT_EQ(abc->size(), 2u);
  EXPECT_EQ(abc->getLatestTimeStamp(), 0u);
}

TEST(CoreNodeChunks, shift_buffer_recycles_the_oldest_chunk_as_the_newest) {
  auto node = nodeABC();
  node->fillHoles(true);
  // Holding the chunk and its header keeps both alive, so the checks below can tell reuse from
  // replacement.
  const auto oldest = *node->begin();
  const auto oldHeader = oldest->header;
  node->shiftBuffer();
  EXPECT_EQ(node->size(), 3u);
  EXPECT_EQ(node->back(), oldest);  // the same chunk object, reused
  EXPECT_TRUE(oldest->data.empty());
  EXPECT_NE(oldest->header, oldHeader);
  EXPECT_EQ(oldest->header->flags, 0u);
  EXPECT_EQ(oldHeader->createdtimestamp, 1u);  // whoever shares the old header keeps it
  EXPECT_TRUE(oldest->continuousTime.fill);
  // Taken from C, which was the newest before the shift, and not from the recycled chunk's own
  // time of 100.
  EXPECT_EQ(oldest->continuousTime.lastTimestamp, 302u);
  EXPECT_EQ(oldest->continuousTime.mindelta, 0u);
  EXPECT_EQ(node->getChunkHeader(0)->createdtimestamp, 2u);
  EXPECT_EQ(node->getChunkHeader(1)->createdtimestamp, 3u);
}

TEST(CoreNodeChunks, shift_buffer_needs_two_chunks_and_leaves_a_single_one_alone) {
  DemodNode node(true, sample(5));
  // A single chunk is both oldest and newest. The call throws before touching it, so its sample is
  // still there.
  EXPECT_EQ(messageOf<QVAPIException>([&] { node.shiftBuffer(); }), kEmptyData);
  ASSERT_EQ(node.size(), 1u);
  EXPECT_EQ(timestampsOf(node.getLastDataChunk()), (Stamps{5}));
  DemodNode empty(true);
  EXPECT_THROW(empty.shiftBuffer(), QVAPIException);
}

TEST(CoreNodeChunks, clear_last_buffer_keeps_the_newest_value_and_the_settings) {
  DemodNode node(true);
  node.resize(1);
  // Stays valid across clearLastBuffer, which empties this chunk in place and does not replace it.
  auto& chunk = node.getLastDataChunk();
  chunk.data.reserve(60);
  for (std::uint64_t t = 1; t <= 12; ++t) {
    chunk.push_back(sample(t));
  }
  ContinuousTime time;
  time.detect = true;
  time.lastTimestamp = 12;
  time.mindelta = 1;
  time.dataloss = true;
  time.trigger = 4;
  node.setLastContinuousTime(time);

  node.clearLastBuffer();
  EXPECT_EQ(node.lastValue().timestamp, 12u);
  EXPECT_TRUE(chunk.data.empty());
  // Falls from 60 to 24, twice the 12 values just dropped, so a next filling of similar size fits
  // without new storage.
  EXPECT_EQ(chunk.data.capacity(), 24u);
  EXPECT_TRUE(chunk.continuousTime.detect);
  EXPECT_EQ(chunk.continuousTime.lastTimestamp, 12u);
  EXPECT_EQ(chunk.continuousTime.mindelta, 0u);
  EXPECT_FALSE(chunk.continuousTime.dataloss);
  EXPECT_EQ(chunk.continuousTime.trigger, 0u);

  // The chunk is already empty, so a second clearing has no newest value to save and must leave 99
  // as it is.
  node.setLastTestOnly(sample(99));
  node.clearLastBuffer();
  EXPECT_EQ(node.lastValue().timestamp, 99u);
}

TEST(CoreNodeChunks, shrink_trims_only_storage_beyond_twice_a_large_enough_count) {
  struct Case {
    std::size_t capacity;
    std::size_t count;
    std::size_t expected;
  };
  // At a count of 20 nothing is trimmed, however large the storage. At 21 a capacity of 42 is
  // exactly twice the count and stays, while 43 is above it and is cut to 21.
  for (const auto& c : std::vector<Case>{{1000, 20, 1000}, {42, 21, 42}, {43, 21, 21}, {100, 30, 30}}) {
    qvDataChunk<CoreDouble> chunk;
    chunk.data.reserve(c.capacity);
    chunk.shrink(c.count);
    EXPECT_EQ(chunk.data.capacity(), c.expected) << c.capacity << " / " << c.count;
  }
  qvDataChunk<std::string> texts;
  texts.data.reserve(100);
  texts.data.assign(25, "x");
  // The count is only a wish: the 25 values present are all kept, so the capacity stops at 25 and
  // not at 21.
  texts.shrink(21);
  EXPECT_EQ(texts.data.size(), 25u);
  EXPECT_EQ(texts.data.capacity(), 25u);
}

TEST(CoreNodeChunks, chunk_clear_leaves_a_blank_unshared_chunk) {
  auto chunk = chunkOf({1, 2});
  chunk.continuousTime.fill = true;
  chunk.continuousTime.mindelta = 3;
  // Besides sharing the header, this keeps the old object alive, so the new header cannot turn up
  // at the same address and pass for the old one.
  const auto shared = chunk.header;
  // Goes further than clearLastBuffer: the fill switch is reset too.
  chunk.clear();
  EXPECT_TRUE(chunk.data.empty());
  EXPECT_FALSE(chunk.continuousTime.fill);
  EXPECT_EQ(chunk.continuousTime.mindelta, 0u);
  EXPECT_NE(chunk.header, shared);
  EXPECT_EQ(chunk.header.use_count(), 1);
}

TEST(CoreNodeChunks, non_edited_header_fields_are_carried_over) {
  auto chunk = chunkOf({1});
  chunk.header->color = 7;
  chunk.header->name = "mine";
  auto fresh = std::make_shared<ChunkHeader>(5, "new");
  fresh->color = 1;

  // With a status other than 0 the new header takes over color, name and status from the old one.
  // With status 0, tried below, it keeps its own name.
  chunk.header->status = 6;
  chunk.setNonEditedHeaderFields(fresh);
  EXPECT_EQ(chunk.header, fresh);
  EXPECT_EQ(fresh->color, 7u);
  EXPECT_EQ(fresh->name, "mine");
  EXPECT_EQ(fresh->status, 6u);

  auto plain = std::make_shared<ChunkHeader>(6, "plain");
  chunk.header->status = 0;
  chunk.setNonEditedHeaderFields(plain);
  EXPECT_EQ(chunk.header, plain);
  EXPECT_EQ(plain->name, "plain");
}

TEST(CoreNodeChunks, loss_switches_reach_every_chunk_present) {
  DemodNode node(true);
  // Has no chunk to act on and is not remembered: the chunks added next have the switch off.
  node.fillHoles(true);
  node.resize(2);
  for (const auto& chunk : node) {
    EXPECT_FALSE(chunk->continuousTime.fill);
  }
  node.fillHoles(true);
  node.detectHoles(true);
  node.throwIfSampleLoss(true);
  for (const auto& chunk : node) {
    EXPECT_TRUE(chunk->continuousTime.fill && chunk->continuousTime.detect &&
                chunk->continuousTime.throwOnLoss);
  }
}

TEST(CoreNodeChunks, headers_are_shared_and_reachable_by_position) {
  auto node = nodeABC();
  EXPECT_EQ(node->getChunkHeader(1)->createdtimestamp, 2u);
  EXPECT_EQ(node->getLastChunkHeader(), node->back()->header);
  EXPECT_THROW(node->getChunkHeader(3), QVAPIException);

  auto mine = std::make_shared<ChunkHeader>(9, "mine");
  node->setLastChunkHeader(mine);
  EXPECT_EQ(node->getLastChunkHeader(), mine);
  // A null header is refused, and the one set before stays in place.
  EXPECT_THROW(node->setLastChunkHeader(nullptr), QVAPIException);
  EXPECT_EQ(node->getLastChunkHeader(), mine);
}

TEST(CoreNodeChunks, time_stamps_of_the_newest_chunk_are_set_without_order_checks) {
  auto node = nodeABC();
  // Goes back from 302 to 10 without complaint, and the spacing of 3 is left alone.
  node->setNodeLastTimeStamp(10);
  EXPECT_EQ(node->getLatestTimeStamp(), 10u);
  EXPECT_EQ(node->getTimeStampDelta(), 3u);

  // Writes the stamp to three places: the newest sample, the header's changed stamp and the
  // chunk's time. Strings have no stamp, so for them only the chunk's time moves.
  node->updateTimeStamp(77);
  EXPECT_EQ(node->getLast().timestamp, 77u);
  EXPECT_EQ(node->getLastChunkHeader()->changedtimestamp, 77u);
  EXPECT_EQ(node->getLatestTimeStamp(), 77u);

  qvData<std::string> texts(false, std::string("x"));
  texts.updateTimeStamp(33);
  EXPECT_EQ(texts.getLatestTimeStamp(), 33u);
  EXPECT_EQ(texts.getLastChunkHeader()->changedtimestamp, 0u);
  EXPECT_EQ(texts.getLast(), "x");
}

TEST(CoreNodeChunks, removals_by_emptiness_finish_flag_and_creation_stamp) {
  auto node = nodeABC();
  node->growBy(1);
  node->pushBackChunk(qvDataChunk<CoreDemodSample>());
  node->removeEmptyChunks();
  EXPECT_EQ(createdStamps(*node), (std::vector<std::uint64_t>{1, 2, 3}));

  setFlags(*node->getChunkHeader(0), CHUNK_FINISHED, true);
  // Each call removes at most one chunk, from the newest end: first C, then B. A is marked
  // finished and stays.
  node->removeUnfinishedChunks();
  EXPECT_EQ(createdStamps(*node), (std::vector<std::uint64_t>{1, 2}));
  node->removeUnfinishedChunks();
  EXPECT_EQ(createdStamps(*node), (std::vector<std::uint64_t>{1}));
  node->removeUnfinishedChunks();
  EXPECT_EQ(node->size(), 1u);

  auto abc = nodeABC();
  EXPECT_FALSE(abc->removeChunk(9));
  // Returns false although A is removed, as the list checked below shows. The result is true only
  // when the newest chunk was the one removed, as with 3.
  EXPECT_FALSE(abc->removeChunk(1));
  EXPECT_TRUE(abc->removeChunk(3));
  EXPECT_EQ(createdStamps(*abc), (std::vector<std::uint64_t>{2}));

  auto twins = nodeABC();
  // Gives C the stamp of B. Only the older of the two is removed, so the result is false and C
  // with its three samples is still the newest.
  twins->getChunkHeader(2)->createdtimestamp = 2;
  EXPECT_FALSE(twins->removeChunk(2));
  EXPECT_EQ(twins->size(), 2u);
  EXPECT_EQ(twins->back()->data.size(), 3u);
}

TEST(CoreNodeChunks, find_by_created_stamp_finds_the_oldest_match) {
  auto node = nodeABC();
  // B and C now share stamp 2; the match must be B, the one with two samples.
  node->getChunkHeader(2)->createdtimestamp = 2;
  DemodNode::ChunkList::iterator position;
  ASSERT_TRUE(node->findChunkByCreatedTS(2, position));
  EXPECT_EQ((*position)->data.size(), 2u);
}

// One call of alignFront: t goes in and may be changed to tAfter, and remaining lists the stamps
// left in the chunk.
struct AlignCase {
  bool fill;
  std::uint64_t t;
  bool result;
  std::uint64_t tAfter;
  Stamps remaining;
};

TEST(CoreNodeChunks, align_front_cuts_the_newest_demodulator_chunk_at_a_shared_start) {
  // With fill on, the start moves down to the sample at or before t: 125 gives 120. Here 140 is a
  // full spacing past the last sample and fails. With fill off, it moves up to the next sample:
  // 125 gives 130. 131 lies past the end and fails. 90 lies before the first sample, so nothing is
  // cut, the result is false and t becomes 100 for the caller to try elsewhere.
  const std::vector<AlignCase> cases = {
      {true, 125, true, 120, {120, 130}},
      {true, 140, false, 140, {100, 110, 120, 130}},
      {true, 105, true, 100, {100, 110, 120, 130}},
      {true, 100, true, 100, {100, 110, 120, 130}},
      {false, 125, true, 130, {130}},
      {false, 131, false, 131, {100, 110, 120, 130}},
      {false, 90, false, 100, {100, 110, 120, 130}},
      {false, 101, true, 110, {110, 120, 130}},
  };
  for (const auto& c : cases) {
    DemodNode node(true, chunkOf({100, 110, 120, 130}));
    ContinuousTime time;
    time.fill = c.fill;
    // Set by hand because the samples did not come through an event, which would have taught the
    // spacing.
    time.mindelta = 10;
    node.setLastContinuousTime(time);
    std::uint64_t t = c.t;
    EXPECT_EQ(node.alignFront(t), c.result) << c.fill << " " << c.t;
    EXPECT_EQ(t, c.tAfter) << c.fill << " " << c.t;
    EXPECT_EQ(timestampsOf(node.getLastDataChunk()), c.remaining) << c.fill << " " << c.t;
  }
}

TEST(CoreNodeChunks, align_front_leaves_other_nodes_and_empty_chunks_alone) {
  DemodNode emptyChunk(true);
  emptyChunk.resize(1);
  std::uint64_t t = 5;
  EXPECT_FALSE(emptyChunk.alignFront(t));
  EXPECT_EQ(t, 5u);
  DemodNode noChunk(true);
  EXPECT_THROW(noChunk.alignFront(t), QVAPIException);

  // Nodes of other types report success and leave t and their values alone, even with no chunk at
  // all.
  qvData<CoreDouble> doubles(true, CoreDouble(100, 1.0));
  EXPECT_TRUE(doubles.alignFront(t));
  EXPECT_EQ(t, 5u);
  qvData<CoreDouble> noDoubles(true);
  EXPECT_TRUE(noDoubles.alignFront(t));
}

TEST(CoreNodeChunks, invalid_entries_are_looked_for_at_the_edges_of_the_two_newest_chunks) {
  const CoreDemodSample invalid;  // time stamp 0 and NaN x
  struct Case {
    std::vector<std::vector<CoreDemodSample>> chunks;
    bool expected;
  };
  // Only the first and last entries of the two newest chunks count. An invalid entry in the middle
  // or in a third chunk is passed over, and so is one with stamp 0 but a real x. An empty newest
  // chunk still counts as one of the two.
  const std::vector<Case> cases = {
      {{}, false},
      {{{invalid, sample(1), sample(2)}}, true},
      {{{sample(1), invalid}}, true},
      {{{sample(1), sample(0, 3.0), sample(2)}}, false},
      {{{invalid}, {sample(1)}, {sample(2)}}, false},
      {{{invalid}, {}}, true},
      {{{sample(1), invalid, sample(2)}}, false},
  };
  for (const auto& c : cases) {
    DemodNode node(true);
    for (const auto& values : c.chunks) {
      qvDataChunk<CoreDemodSample> chunk;
      chunk.data = values;
      node.pushBackChunk(chunk);
    }
    EXPECT_EQ(node.hasNans(), c.expected) << c.chunks.size() << " chunks";
  }

  // Only x decides for demodulator samples and only ch0 for auxiliary inputs, so a NaN in y or ch1
  // goes unnoticed. Double nodes are not examined at all.
  CoreDemodSample yOnly = sample(0, 1.0);
  yOnly.y = kNaN;
  EXPECT_FALSE(DemodNode(true, yOnly).hasNans());
  CoreAuxInSample aux;
  aux.ch1 = 1.0;
  EXPECT_TRUE(qvData<CoreAuxInSample>(true, aux).hasNans());
  aux.ch0 = 1.0;
  aux.ch1 = kNaN;
  EXPECT_FALSE(qvData<CoreAuxInSample>(true, aux).hasNans());
  EXPECT_FALSE(qvData<CoreDouble>(true, CoreDouble(0, kNaN)).hasNans());
}

TEST(CoreNodeChunks, accept_calls_the_visitor_overload_of_the_node_class) {
  // Overrides three overloads only. For the other node classes the base class supplies a visit
  // that does nothing, so accept works on them too.
  struct Visitor : CoreNodeVisitor {
    std::vector<std::string> seen;
    void visit(const qvData<CoreDemodSample>&) override { seen.push_back("demod"); }
    void visit(const qvData<std::uint64_t>&) override { seen.push_back("u64"); }
    void visit(const qvData<std::string>&) override { seen.push_back("string"); }
  } visitor;
  DemodNode(true).accept(visitor);
  qvData<std::uint64_t>(false).accept(visitor);
  qvData<std::string>(false).accept(visitor);
  qvData<CoreString>(true).accept(visitor);  // not overridden: nothing happens
  EXPECT_EQ(visitor.seen, (std::vector<std::string>{"demod", "u64", "string"}));
}

}  // namespace
}  // namespace vornak
