#pragma once

// The chunked node container: the values of one node path as a list of chunks, oldest first,
// each with its values, its continuity record and its header. One class template serves every
// value type; CoreNodeImpl.hpp holds the member definitions and CoreNode.cpp instantiates them
// for the scalar and device-sample types. A further value type instantiates the template in a
// source file of its own, specialising the members whose behaviour it changes.

#include <concepts>
#include <cstring>
#include <iterator>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "qvInterface/qvCore/nodes/ChunkHeader.hpp"
#include "qvInterface/qvCore/nodes/CoreTypes.hpp"
#include "qvInterface/qvCore/nodes/NodeValueTypes.hpp"
#include "qvInterface/qvCore/nodes/QvNode.hpp"
#include "qvTypes.h"
#include "qvInterface/qvCore/nodes/ContinuousTime.hpp"
#include "qvInterface/qvCore/nodes/StreamingTransition.hpp"
#include "qvInterface/qvCore/nodes/SampleLossDetector.hpp"
#include "qvInterface/qvCore/nodes/ValueStore.hpp"
#include "qvInterface/qvCore/nodes/ValueTimestamp.hpp"

namespace vornak {

namespace detail {

// The C record that the (event, index) constructor of a sample type reads.
template <class T>
struct EventRecord {};
template <> struct EventRecord<CoreDouble> { using type = QVDoubleDataTS; };
template <> struct EventRecord<CoreInteger> { using type = QVIntegerDataTS; };
template <> struct EventRecord<CoreComplex> { using type = QVComplexData; };
template <> struct EventRecord<CoreDemodSample> { using type = QVDemodSample; };
template <> struct EventRecord<CoreAuxInSample> { using type = QVAuxInSample; };
template <> struct EventRecord<CoreDioSample> { using type = QVDIOSample; };
template <> struct EventRecord<CoreImpedanceSample> { using type = QVImpedanceSample; };
template <> struct EventRecord<CoreCounterSample> { using type = QVCntSample; };
template <> struct EventRecord<CoreTriggerSample> { using type = QVTrigSample; };

// Sample types built one value per fixed-size record of an event.
template <class T>
concept SampleType = requires { typename EventRecord<T>::type; };

// `count` records of type Record from `bytes`, wherever the bytes lie: in an event's aligned
// data area or, unaligned, in a connection's receive buffer. Each is read by a copy.
template <class Record>
struct RecordSpan {
  const std::uint8_t* bytes;
  std::size_t count;

  Record operator[](std::size_t index) const noexcept {
    Record record;
    std::memcpy(&record, bytes + index * sizeof(Record), sizeof(Record));
    return record;
  }
};

// Sample types whose values are their records byte for byte: a block of them is copied whole.
template <class T>
inline constexpr bool isRecordLayout = false;
template <>
inline constexpr bool isRecordLayout<CoreDemodSample> =
    sizeof(CoreDemodSample) == sizeof(QVDemodSample) && std::is_trivially_copyable_v<CoreDemodSample> &&
    offsetof(CoreDemodSample, timestamp) == offsetof(QVDemodSample, timestamp) &&
    offsetof(CoreDemodSample, x) == offsetof(QVDemodSample, x) &&
    offsetof(CoreDemodSample, y) == offsetof(QVDemodSample, y) &&
    offsetof(CoreDemodSample, frequency) == offsetof(QVDemodSample, frequency) &&
    offsetof(CoreDemodSample, phase) == offsetof(QVDemodSample, phase) &&
    offsetof(CoreDemodSample, dio) == offsetof(QVDemodSample, dio) &&
    offsetof(CoreDemodSample, trigger) == offsetof(QVDemodSample, trigger) &&
    offsetof(CoreDemodSample, auxin0) == offsetof(QVDemodSample, auxin0) &&
    offsetof(CoreDemodSample, auxin1) == offsetof(QVDemodSample, auxin1);
static_assert(isRecordLayout<CoreDemodSample>, "demodulator samples are copied as their records");

// Reads the records of a span as values of T, for constructing them where they are stored in a
// single pass.
template <class T, class Record>
class RecordReader {
public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = T;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = T;

  RecordReader(RecordSpan<Record> records, std::size_t index) : records_(records), index_(index) {}

  T operator*() const { return T(records_[index_]); }
  RecordReader& operator++() {
    ++index_;
    return *this;
  }
  RecordReader operator++(int) {
    RecordReader before = *this;
    ++index_;
    return before;
  }
  RecordReader& operator--() {
    --index_;
    return *this;
  }
  RecordReader& operator+=(difference_type n) {
    index_ += static_cast<std::size_t>(n);
    return *this;
  }
  friend difference_type operator-(const RecordReader& a, const RecordReader& b) {
    return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
  }
  friend bool operator==(const RecordReader& a, const RecordReader& b) { return a.index_ == b.index_; }
  friend bool operator<(const RecordReader& a, const RecordReader& b) { return a.index_ < b.index_; }

private:
  RecordSpan<Record> records_;
  std::size_t index_;
};

}  // namespace detail

template <class T>
class qvDataChunk {
public:
  ContinuousTime continuousTime{};
  std::vector<T> data;
  std::shared_ptr<ChunkHeader> header;
  // When set, the chunk's values are kept here instead of in `data`, which stays empty (see
  // detail::ValueStore). The node's own appends and cuts reach it; other readers of `data` see
  // no values.
  std::unique_ptr<detail::ValueStore<T>> store;

  // Blank record, no values, a blank header of its own.
  qvDataChunk() : header(std::make_shared<ChunkHeader>()) {}
  // A deep copy: values and record copied, and a header of its own copied from the source's
  // (a blank one when the source has none). Values kept in a store are copied as records.
  qvDataChunk(const qvDataChunk& other);
  qvDataChunk& operator=(const qvDataChunk&) = delete;

  // The values, wherever they are kept.
  std::size_t size() const noexcept { return store ? store->size() : data.size(); }
  bool empty() const noexcept { return size() == 0; }
  void push_back(const T& value) { data.push_back(value); }
  // Constructs one value at the end from the arguments (a default value without any).
  template <class... Args>
  T& emplace_back(Args&&... args) {
    return data.emplace_back(std::forward<Args>(args)...);
  }
  // Removes the values (keeping their storage), zeroes the record and gives the chunk a new
  // blank header; whoever shares the old header keeps it unchanged.
  void clear();
  // Gives back storage beyond twice `count` values once more than 20 are expected, so that a
  // recycled chunk does not hold on to the largest record it ever held.
  void shrink(std::size_t count);
  // Shares `newHeader`, carrying over the colour and the name when the old header marks
  // them as edited.
  void setNonEditedHeaderFields(const std::shared_ptr<ChunkHeader>& newHeader);
};

template <class T>
class qvData : public QvNode {
public:
  using Chunk = qvDataChunk<T>;
  using ChunkPtr = std::shared_ptr<Chunk>;
  using ChunkList = std::list<ChunkPtr>;

  // No chunk.
  explicit qvData(bool timestamped);
  // One new chunk holding `value`; the last value stays the default.
  qvData(bool timestamped, const T& value);
  // One chunk, a deep copy of `chunk`.
  qvData(bool timestamped, const Chunk& chunk);
  // Shares every chunk of `other`; copies its sample-loss state.
  qvData(const qvData& other) = default;
  qvData& operator=(const qvData&) = delete;
  ~qvData() override = default;

  void pushBackChunk(ChunkPtr chunk);       // the chunk itself, shared with the caller
  void pushBackChunk(const Chunk& chunk);   // a deep copy
  void pushBackChunk(const T& value);       // one value into the newest chunk

  // The newest chunk; the empty-data exception when there is none.
  Chunk& getLastDataChunk();
  const Chunk& getLastDataChunk() const;
  ChunkPtr& getLastDataChunkPtr();
  // Unchecked: at least one chunk, respectively two.
  const ChunkPtr& back() const { return m_chunks.back(); }
  const Chunk& getPreviousDataChunk() const { return **std::prev(m_chunks.end(), 2); }

  typename ChunkList::const_iterator begin() const { return m_chunks.begin(); }
  typename ChunkList::const_iterator end() const { return m_chunks.end(); }
  typename ChunkList::const_reverse_iterator rbegin() const { return m_chunks.rbegin(); }
  typename ChunkList::const_reverse_iterator rend() const { return m_chunks.rend(); }

  // The oldest chunk created at `createdTimestamp`; `position` is left on it, or at the end.
  bool findChunkByCreatedTS(std::uint64_t createdTimestamp, typename ChunkList::iterator& position);

  // The newest value of the newest chunk, or the last value when that chunk has none.
  const T& getLast() const;
  const T& lastValue() const noexcept { return m_lastValue; }
  void setLastTestOnly(const T& value) { m_lastValue = value; }
  // Whether the newest chunk lost samples.
  bool dataLoss() const;
  // Drops every chunk; the last value stays.
  void clear() { m_chunks.clear(); }
  void postprocess() {}

  const detail::SampleLossDetector& sampleLossDetector() const noexcept { return m_sampleLossDetector; }

  void appendDataNonEquisampled(const QVEvent& event)
    requires detail::SampleType<T>;
  // Appends samples that lie on a regular grid, watching for lost ones when the newest chunk
  // asks for it: marks them, fills the holes with default values and, when told to, throws
  // ApiSampleLossException after appending.
  void appendDataEquisampled(const QVEvent& event)
    requires detail::SampleType<T>;
  // Moves decoded values into the newest chunk.
  void appendNodeData(std::vector<T>& values);
  std::uint64_t getTimeStamp(const QVEvent&, std::size_t) const
    requires(!detail::SampleType<T>)
  {
    return 0;
  }

  // Whether the edges of the two newest chunks hold invalid entries (a demodulator or
  // auxiliary-input sample with time stamp 0 and NaN data); each one found is logged.
  bool hasNans() const;

  using NodeList = std::vector<std::shared_ptr<QvNode>>;

  // A new node with one chunk holding a copy of `continuousTime` and a blank header; settings,
  // time base and last value from this node. Appended to `nodes`; the chunk is returned.
  ChunkPtr makeNodeAddEmptyChunk(const ContinuousTime& continuousTime, NodeList& nodes) const;
  // The same, the chunk holding copies of the values [first, last).
  template <class Iterator>
  void makeNodeAddChunk(Iterator first, Iterator last, const ContinuousTime& continuousTime,
                        NodeList& nodes) const {
    makeNodeAddEmptyChunk(continuousTime, nodes)->data.assign(first, last);
  }
  // A copy of this node that takes over every chunk, leaving this node without any.
  std::unique_ptr<qvData> transferAllDataChunks();

  void accept(CoreNodeVisitor& visitor) const override;
  std::shared_ptr<QvNode> copyEmpty() const override;
  std::shared_ptr<QvNode> copyLastDataChunk() const override;
  std::shared_ptr<QvNode> copyDataChunksNewerThan(std::uint64_t createdAfter) const override;
  void split(NodeList& nodes, const std::vector<StreamingTransition>& transitions,
             const std::string& device) const override;
  void copyTo(std::shared_ptr<QvNode> target, std::size_t chunkCount) const override;
  void copySelectedTo(std::shared_ptr<QvNode> target, std::size_t chunkCount) const override;
  void transfer(std::shared_ptr<QvNode> target, std::size_t count) override;
  void transferRecycle(std::shared_ptr<QvNode> target, std::size_t count) override;
  void transferAndClear(std::shared_ptr<QvNode> target, std::size_t count) override;
  void moveFirstChunkData(std::shared_ptr<QvNode> target) override;
  bool makeDataChunk(const QvNode* source, std::uint64_t startTimestamp, std::uint64_t endTimestamp,
                     std::uint64_t triggerTimestamp, bool withEdgeSamples) override;
  bool makeDataChunkResampled(const QvNode* source, ChunkMetaData& metaData, std::uint64_t gridStart,
                              std::uint64_t gridStep, std::uint64_t triggerTimestamp, std::size_t columns,
                              GridMode mode, GridOperation operation, bool newChunk, std::size_t row,
                              std::size_t rows, GridDirection direction) override;
  bool appendToDataChunk(const QvNode* source, std::uint64_t startTimestamp, std::uint64_t endTimestamp,
                         std::uint64_t triggerTimestamp, bool withEdgeSamples) override;
  bool empty() const override { return m_chunks.empty(); }
  bool emptyChunks() const override;
  void appendData(const QVEvent& event) override;
  bool appendReceivedBlocks(const QVEvent& head, std::span<const ReceivedBlock> blocks) override;
  std::optional<StreamEnd> streamEnd() const override;
  void continueStream(const StreamEnd& end) override;
  double toDouble() const override;
  std::size_t size() const override { return m_chunks.size(); }
  std::size_t newestChunkValues() const override { return m_chunks.empty() ? 0 : m_chunks.back()->size(); }
  void reserveNewestChunk(std::size_t count) override;
  void takeNewestChunkStorage(QvNode& other) override {
    auto* same = dynamic_cast<qvData*>(&other);
    if (same == nullptr || same->m_chunks.empty() || m_chunks.empty()) {
      return;
    }
    auto& theirs = same->m_chunks.back()->data;
    auto& mine = m_chunks.back()->data;
    theirs.clear();
    if (!m_chunks.back()->store && mine.empty() && theirs.capacity() > mine.capacity()) {
      mine.swap(theirs);
    }
  }
  void resize(std::size_t count) override;
  void growBy(std::size_t count) override;
  bool alignFront(std::uint64_t& timestamp) override;
  void throwIfSampleLoss(bool on) override;
  void detectHoles(bool on) override;
  void fillHoles(bool on) override;
  std::uint64_t getTimeStampDelta() const override;
  std::shared_ptr<ChunkHeader> getChunkHeader(std::size_t index) const override;
  std::shared_ptr<ChunkHeader> getLastChunkHeader() const override;
  void setLastChunkHeader(const std::shared_ptr<ChunkHeader>& header) override;
  void setLastContinuousTime(const ContinuousTime& continuousTime) override;
  void shiftBuffer() override;
  void clearLastBuffer() override;
  void removeEmptyChunks() override;
  void removeUnfinishedChunks() override;
  bool removeChunk(std::uint64_t createdTimestamp) override;
  void updateTimeStamp(std::uint64_t timestamp) override;
  void setNodeLastTimeStamp(std::uint64_t timestamp) override;
  std::uint64_t getLatestTimeStamp() const override;

private:
  // The newest chunk, ready for the event's `count` records of type Record; null when the event
  // carries none or they do not fit its data area. The empty-data exception when there is no
  // chunk.
  template <class Record>
  Chunk* chunkForRecords(const QVEvent& event);
  // Appends records 0 .. count-1 of a checked event and updates the newest time stamp and the
  // last value.
  template <class Record>
  void appendRecords(Chunk& chunk, detail::RecordSpan<Record> records)
    requires detail::SampleType<T>;
  // What appendDataEquisampled does once the records are known to be there.
  template <class Record>
  void appendEquisampled(Chunk& chunk, detail::RecordSpan<Record> records, const QVEvent& head)
    requires detail::SampleType<T>;
  // A fresh chunk continues the time line of the one before it.
  void continueTimeLine(Chunk& chunk);
  // Appends the records of checked blocks to a chunk with a store, in one piece, and updates
  // the newest time stamp and the last value; `equisampled` as appendEquisampled without a
  // loss check does.
  template <class Record>
  void appendStoredBlocks(Chunk& chunk, std::span<const ReceivedBlock> blocks, bool equisampled)
    requires detail::SampleType<T>;
  void appendBareValues(const QVEvent& event);
  void appendByteArray(const QVEvent& event);
  void appendTreeChanges(const QVEvent& event);
  // Records with their own time stamps, which must not run backwards (a warning if they do).
  template <class Record>
  void appendStampedRecords(const QVEvent& event);
  void appendWords(const QVEvent& event);
  // The vector value types: feeds the event's transfer block to the vector being received.
  void appendVectorData(const QVEvent& event);
  // The source as a node of this class; QVAPIException for a null one or one of another class.
  const qvData& sameClass(const QvNode* source) const;
  // A new node without chunks, with this node's class flag, time base and both flags.
  std::shared_ptr<qvData> newNodeLike() const;
  // The target as a node of this class; QVAPIException for a null one or one of another class.
  qvData& sameClass(const std::shared_ptr<QvNode>& target) const;
  void copyChunksTo(const std::shared_ptr<QvNode>& target, std::size_t chunkCount, bool selectedOnly) const;
  enum class Handover { asTheyAre, emptied };
  // Moves up to `count` oldest chunks to the back of `target`; returns how many moved.
  std::size_t moveChunksTo(qvData& target, std::size_t count, Handover handover);
  // Appends empty chunks that start from the continuity settings of the newest chunk.
  void appendEmptyChunks(std::size_t count);

  T m_lastValue{};
  ChunkList m_chunks;
  detail::SampleLossDetector m_sampleLossDetector;
};

// CoreNode.cpp instantiates the containers of the scalar value types.
#define VORNAK_DECLARE_NODE_INSTANCE(T) \
  extern template class qvDataChunk<T>; \
  extern template class qvData<T>;
VORNAK_FOR_EACH_SCALAR_VALUE_TYPE(VORNAK_DECLARE_NODE_INSTANCE)
#undef VORNAK_DECLARE_NODE_INSTANCE

}  // namespace vornak
