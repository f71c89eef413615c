#pragma once

// Member definitions of qvData<T> and qvDataChunk<T>. Include only where the template is
// explicitly instantiated.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <string>
#include <typeinfo>

#include "foundation/api_error.hpp"
#include "logging/log_record.hpp"
#include "qvInterface/qvCore/nodes/CoreEvent.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeFactory.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeVisitor.hpp"
#include "qvInterface/qvCore/nodes/QvNodeNone.hpp"
#include "utils/provided_pages.hpp"
#include "utils/timestamp.hpp"

namespace vornak {

namespace detail {

template <class>
inline constexpr bool dependentFalse = false;

// Storage smaller than this comes as it is written: most of it is reused heap memory anyway.
inline constexpr std::size_t providedWholeFrom = std::size_t{1} << 20;

// Room for `extra` more values. Streams append to one chunk a block at a time, so growth stays
// geometric: reserving exactly the new size would copy the whole chunk on every block. Large
// storage is provided whole when it is made: the stream fills it within a poll or two, and page
// by page the system would fault in a page for every 4 KiB it writes, the copy of what the
// chunk held first of all.
template <class V>
void reserveForAppend(std::vector<V>& values, std::size_t extra) {
  const std::size_t needed = values.size() + extra;
  if (needed <= values.capacity()) {
    return;
  }
  const std::size_t capacity = std::max(needed, 2 * values.capacity());
  if (capacity * sizeof(V) < providedWholeFrom) {
    values.reserve(capacity);
    return;
  }
  std::vector<V> larger;
  larger.reserve(capacity);
  utils::providePages(larger.data(), capacity * sizeof(V));
  larger.insert(larger.end(), std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
  values.swap(larger);
}

// Sample types whose streams always lie on a grid: they are always watched for lost samples.
template <class T>
inline constexpr bool alwaysEquisampled =
    std::is_same_v<T, CoreDemodSample> || std::is_same_v<T, CoreAuxInSample> ||
    std::is_same_v<T, CoreDioSample> || std::is_same_v<T, CoreImpedanceSample> ||
    std::is_same_v<T, CoreCounterSample>;

// Streams that are watched for lost samples only when the node is marked equisampled.
template <class T>
inline constexpr bool optionallyEquisampled =
    std::is_same_v<T, CoreDouble> || std::is_same_v<T, CoreInteger> || std::is_same_v<T, CoreComplex>;

template <class T>
RecordSpan<typename EventRecord<T>::type> eventRecords(const QVEvent& event) {
  return {static_cast<const std::uint8_t*>(event.records.untyped), event.count};
}

}  // namespace detail

// ---- qvDataChunk ------------------------------------------------------------------------

template <class T>
qvDataChunk<T>::qvDataChunk(const qvDataChunk& other)
    : continuousTime(other.continuousTime), data(other.data),
      header(other.header ? std::make_shared<ChunkHeader>(*other.header)
                          : std::make_shared<ChunkHeader>()) {
  if (other.store) {
    other.store->copyTo(data);
  }
}

template <class T>
void qvDataChunk<T>::clear() {
  data.clear();
  if (store) {
    store->eraseFront(store->size());
  }
  continuousTime = ContinuousTime{};
  header = std::make_shared<ChunkHeader>();
}

template <class T>
void qvDataChunk<T>::shrink(std::size_t count) {
  if (count <= 20 || data.capacity() <= 2 * count) {
    return;
  }
  logging::debug() << "Buffer shrinking from " << data.capacity() << " to " << count;
  std::vector<T>(data).swap(data);
  data.reserve(count);
}

template <class T>
void qvDataChunk<T>::setNonEditedHeaderFields(const std::shared_ptr<ChunkHeader>& newHeader) {
  constexpr std::uint32_t colorEdited = 0x2;
  constexpr std::uint32_t nameEdited = 0x4;
  const std::uint32_t status = header->status;
  const std::uint32_t color = header->color;
  std::string name = header->name;
  header = newHeader;
  if (status & colorEdited) {
    header->color = color;
    header->status |= colorEdited;
  }
  if (status & nameEdited) {
    header->name = std::move(name);
    header->status |= nameEdited;
  }
}

// ---- construction -----------------------------------------------------------------------

template <class T>
qvData<T>::qvData(bool timestamped) : QvNode(timestamped) {}

template <class T>
qvData<T>::qvData(bool timestamped, const T& value) : QvNode(timestamped) {
  m_chunks.push_back(std::make_shared<Chunk>());
  m_chunks.back()->data.push_back(value);
}

template <class T>
qvData<T>::qvData(bool timestamped, const Chunk& chunk) : QvNode(timestamped) {
  m_chunks.push_back(std::make_shared<Chunk>(chunk));
}

template <class T>
void qvData<T>::pushBackChunk(ChunkPtr chunk) {
  m_chunks.push_back(std::move(chunk));
}

template <class T>
void qvData<T>::pushBackChunk(const Chunk& chunk) {
  m_chunks.push_back(std::make_shared<Chunk>(chunk));
}

template <class T>
void qvData<T>::pushBackChunk(const T& value) {
  getLastDataChunk().data.push_back(value);
}

// ---- chunk access -----------------------------------------------------------------------

template <class T>
qvDataChunk<T>& qvData<T>::getLastDataChunk() {
  return *getLastDataChunkPtr();
}

template <class T>
const qvDataChunk<T>& qvData<T>::getLastDataChunk() const {
  if (m_chunks.empty()) {
    throwLastDataChunkNotFound();
  }
  return *m_chunks.back();
}

template <class T>
typename qvData<T>::ChunkPtr& qvData<T>::getLastDataChunkPtr() {
  if (m_chunks.empty()) {
    throwLastDataChunkNotFound();
  }
  return m_chunks.back();
}

template <class T>
bool qvData<T>::findChunkByCreatedTS(std::uint64_t createdTimestamp,
                                     typename ChunkList::iterator& position) {
  position = std::find_if(m_chunks.begin(), m_chunks.end(), [&](const ChunkPtr& chunk) {
    return chunk->header->createdtimestamp == createdTimestamp;
  });
  return position != m_chunks.end();
}

template <class T>
const T& qvData<T>::getLast() const {
  if (m_chunks.empty() || m_chunks.back()->data.empty()) {
    return m_lastValue;
  }
  return m_chunks.back()->data.back();
}

template <class T>
bool qvData<T>::dataLoss() const {
  return getLastDataChunk().continuousTime.dataloss;
}

template <class T>
void qvData<T>::accept(CoreNodeVisitor& visitor) const {
  // The overload is picked by its exact type: resolving `visitor.visit(*this)` would weigh
  // conversions to every other node class and so instantiate them all.
  void (CoreNodeVisitor::*visit)(const qvData<T>&) = &CoreNodeVisitor::visit;
  (visitor.*visit)(*this);
}

template <class T>
bool qvData<T>::emptyChunks() const {
  return std::all_of(m_chunks.begin(), m_chunks.end(),
                     [](const ChunkPtr& chunk) { return chunk->empty(); });
}

template <class T>
double qvData<T>::toDouble() const {
  if constexpr (std::is_same_v<T, CoreDouble> || std::is_same_v<T, CoreInteger>) {
    return static_cast<double>(getLast().value);
  } else {
    return kNaN;
  }
}

// ---- appending --------------------------------------------------------------------------

template <class T>
void qvData<T>::appendData(const QVEvent& event) {
  takeAppendOrigin(event);
  if constexpr (std::is_same_v<T, CoreDouble>) {
    if (event.valueType == QV_VALUE_TYPE_DOUBLE_DATA) {
      return appendBareValues(event);
    }
  } else if constexpr (std::is_same_v<T, CoreInteger>) {
    if (event.valueType == QV_VALUE_TYPE_INTEGER_DATA) {
      return appendBareValues(event);
    }
  }
  if constexpr (detail::alwaysEquisampled<T>) {
    appendDataEquisampled(event);
  } else if constexpr (detail::optionallyEquisampled<T>) {
    if (isEquiSampled()) {
      appendDataEquisampled(event);
    } else {
      appendDataNonEquisampled(event);
    }
  } else if constexpr (std::is_same_v<T, CoreTriggerSample>) {
    appendDataNonEquisampled(event);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, CoreString>) {
    appendByteArray(event);
  } else if constexpr (std::is_same_v<T, CoreTreeChange>) {
    appendTreeChanges(event);
  } else if constexpr (std::is_same_v<T, CoreAsyncReply>) {
    appendStampedRecords<QVAsyncReply>(event);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    appendWords(event);
  } else {
    static_assert(detail::dependentFalse<T>, "this value type specialises appendData");
  }
}

template <class T>
template <class Record>
void qvData<T>::appendRecords(Chunk& chunk, detail::RecordSpan<Record> records)
  requires detail::SampleType<T>
{
  const std::size_t count = records.count;
  if (count == 0) {
    return;
  }
  if (chunk.store) {
    chunk.store->appendRecords(records.bytes, count);
    m_lastValue = T(records[count - 1]);
    chunk.continuousTime.lastTimestamp = m_lastValue.timestamp;
    return;
  }
  detail::reserveForAppend(chunk.data, count);
  if constexpr (detail::isRecordLayout<T>) {
    // Sized first, then copied in one piece. Constructing each value from the bytes goes
    // through a temporary on the stack, which the copy into the vector reads back with loads
    // that straddle its stores and so cannot be forwarded: a stall on every sample, a quarter
    // of a poll of small blocks. The second write of each value hits the cache.
    // Records that lie aligned are the values themselves (an implicit-lifetime type in memory
    // that the connection allocated) and are copied without sizing first, which would write
    // every value once more.
    if (reinterpret_cast<std::uintptr_t>(records.bytes) % alignof(T) == 0) {
      const T* first = std::launder(reinterpret_cast<const T*>(records.bytes));
      chunk.data.insert(chunk.data.end(), first, first + count);
    } else {
      const std::size_t old = chunk.data.size();
      chunk.data.resize(old + count);
      std::memcpy(static_cast<void*>(chunk.data.data() + old), records.bytes, count * sizeof(T));
    }
  } else {
    // Constructed in place in one pass over the records: appending value by value would update
    // the vector's end, and check its capacity, for every value.
    chunk.data.insert(chunk.data.end(), detail::RecordReader<T, Record>(records, 0),
                      detail::RecordReader<T, Record>(records, count));
  }
  chunk.continuousTime.lastTimestamp = chunk.data.back().timestamp;
  m_lastValue = chunk.data.back();
}

template <class T>
void qvData<T>::continueTimeLine(Chunk& chunk) {
  if (chunk.empty() && m_chunks.size() > 1) {
    ContinuousTime& time = chunk.continuousTime;
    const ContinuousTime& previous = getPreviousDataChunk().continuousTime;
    time.lastTimestamp = previous.lastTimestamp;
    time.mindelta = previous.mindelta;
    time.pending = previous.pending;
  }
}

template <class T>
template <class Record>
void qvData<T>::appendStoredBlocks(Chunk& chunk, std::span<const ReceivedBlock> blocks, bool equisampled)
  requires detail::SampleType<T>
{
  const ReceivedBlock* last = nullptr;
  for (const ReceivedBlock& block : blocks) {
    if (block.count != 0) {
      last = &block;
    }
  }
  if (last == nullptr) {
    return;
  }
  if (equisampled) {
    continueTimeLine(chunk);
  }
  chunk.store->appendRecordBlocks(blocks);
  m_lastValue = T(detail::RecordSpan<Record>{last->bytes, last->count}[last->count - 1]);
  chunk.continuousTime.lastTimestamp = m_lastValue.timestamp;
}

template <class T>
bool qvData<T>::appendReceivedBlocks(const QVEvent& head, std::span<const ReceivedBlock> blocks) {
  if constexpr (!detail::SampleType<T>) {
    return false;
  } else {
    // A block of another value type holds records of another layout: read as this node's they
    // would be made-up samples, or bytes the block never brought.
    const std::type_info* kept = CoreNodeFactory::nodeTypeOf(head.valueType, QV_API_LEVEL6);
    if (kept == nullptr || *kept != typeid(qvData<T>)) {
      QV_THROW(QVTypeMismatchException("A block of value type " + std::to_string(head.valueType) +
                                       " does not fit the kind of its node."));
    }
    using Record = typename detail::EventRecord<T>::type;
    bool bare = false;
    if constexpr (std::is_same_v<T, CoreDouble>) {
      bare = head.valueType == QV_VALUE_TYPE_DOUBLE_DATA;
    } else if constexpr (std::is_same_v<T, CoreInteger>) {
      bare = head.valueType == QV_VALUE_TYPE_INTEGER_DATA;
    }
    // Every block is checked before any is appended, so that a refusal leaves the node as it was.
    for (const ReceivedBlock& block : blocks) {
      if (std::uint64_t{block.count} * (bare ? sizeof(std::uint64_t) : sizeof(Record)) > block.size) {
        QV_THROW(QVTypeMismatchException("A block of " + std::to_string(block.count) +
                                         " values holds only " + std::to_string(block.size) + " bytes."));
      }
    }
    // Bare values take the event's road, which reads no more than the bytes just checked.
    if (bare) {
      return false;
    }
    takeAppendOrigin(head);
    bool judged = false;
    if constexpr (detail::alwaysEquisampled<T>) {
      judged = true;
    } else if constexpr (detail::optionallyEquisampled<T>) {
      judged = isEquiSampled();
    }
    Chunk& newest = getLastDataChunk();
    // Blocks that no loss check looks at one by one go into a store at once, as what a write
    // into it costs beyond the values is then paid once for all of them.
    if (newest.store && !(judged && (newest.continuousTime.detect || newest.continuousTime.fill))) {
      appendStoredBlocks<Record>(newest, blocks, judged);
      return true;
    }
    // A loss found in one block does not keep the blocks after it, already taken from the
    // connection, out of the node: the first loss is raised once all are in.
    std::exception_ptr loss;
    const auto appendJudged = [&](Chunk& chunk, const detail::RecordSpan<Record>& span) {
      try {
        appendEquisampled(chunk, span, head);
      } catch (const ApiSampleLossException&) {
        if (!loss) {
          loss = std::current_exception();
        }
      }
    };
    for (const ReceivedBlock& block : blocks) {
      if (block.count == 0) {
        continue;
      }
      const detail::RecordSpan<Record> span{block.bytes, block.count};
      if constexpr (detail::alwaysEquisampled<T> || detail::optionallyEquisampled<T>) {
        if (judged) {
          appendJudged(newest, span);
          continue;
        }
      }
      appendRecords(newest, span);
    }
    if (loss) {
      std::rethrow_exception(loss);
    }
    return true;
  }
}

template <class T>
template <class Record>
qvDataChunk<T>* qvData<T>::chunkForRecords(const QVEvent& event) {
  if (event.count == 0) {
    return nullptr;
  }
  Chunk& chunk = getLastDataChunk();
  if (!eventHolds(event, event.count * sizeof(Record))) {
    return nullptr;
  }
  return &chunk;
}

// Both test their constraint again inside: clang 14 instantiates constrained members of an
// explicitly instantiated class whatever their constraint, and the body of a node type without
// records would name a record type that does not exist.
template <class T>
void qvData<T>::appendDataNonEquisampled(const QVEvent& event)
  requires detail::SampleType<T>
{
  if constexpr (detail::SampleType<T>) {
    if (Chunk* chunk = chunkForRecords<typename detail::EventRecord<T>::type>(event)) {
      appendRecords(*chunk, detail::eventRecords<T>(event));
    }
  }
}

template <class T>
void qvData<T>::appendDataEquisampled(const QVEvent& event)
  requires detail::SampleType<T>
{
  if constexpr (detail::SampleType<T>) {
    if (Chunk* newest = chunkForRecords<typename detail::EventRecord<T>::type>(event)) {
      appendEquisampled(*newest, detail::eventRecords<T>(event), event);
    }
  }
}

template <class T>
template <class Record>
void qvData<T>::appendEquisampled(Chunk& chunk, detail::RecordSpan<Record> records, const QVEvent& head)
  requires detail::SampleType<T>
{
  const std::size_t count = records.count;
  ContinuousTime& time = chunk.continuousTime;
  continueTimeLine(chunk);
  if (!time.detect && !time.fill) {
    appendRecords(chunk, records);
    return;
  }

  std::vector<std::uint64_t> timestamps(count);
  for (std::size_t i = 0; i < count; ++i) {
    timestamps[i] = records[i].timestamp;
  }
  // The chunk keeps its loss mark, but only a loss in these samples raises: one loss is
  // reported once, not again with every later append.
  const bool lostBefore = time.dataloss;
  time.dataloss = false;
  std::vector<std::uint64_t> missing;
  try {
    missing = m_sampleLossDetector.missingTimestamps(timestamps, time);
  } catch (const detail::InvalidTimeDeltaException& e) {
    // The samples after the broken gap are kept, only without holes; the chunk is marked.
    missing = e.missingTimestamps();
  }

  if (chunk.store) {
    // The records between two holes go in one piece.
    auto hole = missing.begin();
    std::size_t from = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (hole == missing.end() || *hole >= timestamps[i]) {
        continue;
      }
      chunk.store->appendRecords(records.bytes + from * sizeof(Record), i - from);
      for (; hole != missing.end() && *hole < timestamps[i]; ++hole) {
        T filler{};
        filler.timestamp = *hole;
        chunk.store->append(&filler, 1);
      }
      from = i;
    }
    chunk.store->appendRecords(records.bytes + from * sizeof(Record), count - from);
    m_lastValue = T(records[count - 1]);
  } else {
    detail::reserveForAppend(chunk.data, count + missing.size());
    auto hole = missing.begin();
    for (std::size_t i = 0; i < count; ++i) {
      for (; hole != missing.end() && *hole < timestamps[i]; ++hole) {
        chunk.emplace_back().timestamp = *hole;
      }
      chunk.emplace_back(records[i]);
    }
    m_lastValue = chunk.data.back();
  }
  time.lastTimestamp = m_lastValue.timestamp;

  const bool lostNow = time.dataloss;
  time.dataloss = lostNow || lostBefore;
  if (time.throwOnLoss && lostNow) {
    QV_THROW(ApiSampleLossException("Sample loss in '" + getPath(head) + "' detected."));
  }
}

template <class T>
void qvData<T>::appendBareValues(const QVEvent& event) {
  if constexpr (std::is_same_v<T, CoreDouble> || std::is_same_v<T, CoreInteger>) {
    Chunk* newest = chunkForRecords<std::uint64_t>(event);
    if (newest == nullptr) {
      return;
    }
    Chunk& chunk = *newest;
    detail::reserveForAppend(chunk.data, event.count);
    for (std::size_t i = 0; i < event.count; ++i) {
      if constexpr (std::is_same_v<T, CoreDouble>) {
        chunk.emplace_back(event.records.doubleData[i]);
      } else {
        chunk.emplace_back(event.records.integerData[i]);
      }
    }
    m_lastValue = chunk.data.back();
  }
}

template <class T>
void qvData<T>::appendByteArray(const QVEvent& event) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, CoreString>) {
    Chunk& chunk = getLastDataChunk();
    if (event.count == 0) {
      return;
    }
    // The head is checked before its length is read, the bytes before they are copied.
    auto append = [&](const auto& record) {
      using Record = std::decay_t<decltype(record)>;
      if (!eventHolds(event, offsetof(Record, bytes) + std::size_t{record.length})) {
        return false;
      }
      if constexpr (std::is_same_v<T, std::string>) {
        const auto* first = reinterpret_cast<const char*>(record.bytes);
        chunk.emplace_back(first, first + record.length);
      } else {
        chunk.emplace_back(record);
      }
      return true;
    };
    if (event.valueType == QV_VALUE_TYPE_BYTE_ARRAY) {
      if (!eventHolds(event, offsetof(QVByteArray, bytes)) || !append(*event.records.byteArray)) {
        return;
      }
    } else {
      if (!eventHolds(event, offsetof(QVByteArrayTS, bytes)) || !append(*event.records.byteArrayTS)) {
        return;
      }
      updateLastTimestamp(chunk.continuousTime, event.records.byteArrayTS->timestamp);
    }
    m_lastValue = chunk.data.back();
  }
}

template <class T>
void qvData<T>::appendTreeChanges(const QVEvent& event) {
  if constexpr (std::is_same_v<T, CoreTreeChange>) {
    if (event.valueType == QV_VALUE_TYPE_TREE_CHANGE_DATA_OLD) {
      // The oldest form has no time stamp: the newest one moves by a tick per event instead,
      // so that consumers still see an advancing time.
      if (event.count != 0) {
        Chunk& chunk = getLastDataChunk();
        if (!eventHolds(event, event.count * sizeof(TreeChange))) {
          return;
        }
        for (std::size_t i = 0; i < event.count; ++i) {
          chunk.emplace_back(event.records.treeChangeDataOld[i]);
        }
      }
      Chunk& chunk = getLastDataChunk();
      chunk.continuousTime.lastTimestamp += 1;
      if (event.count != 0) {
        m_lastValue = chunk.data.back();
      }
      return;
    }
    appendStampedRecords<QVTreeChangeData>(event);
  }
}

template <class T>
template <class Record>
void qvData<T>::appendStampedRecords(const QVEvent& event) {
  Chunk* newest = chunkForRecords<Record>(event);
  if (newest == nullptr) {
    return;
  }
  Chunk& chunk = *newest;
  const auto* records = static_cast<const Record*>(event.records.untyped);
  for (std::size_t i = 0; i < event.count; ++i) {
    chunk.emplace_back(records[i]);
  }
  updateLastTimestamp(chunk.continuousTime, chunk.data.back().timestamp);
  m_lastValue = chunk.data.back();
}

template <class T>
void qvData<T>::appendWords(const QVEvent& event) {
  if constexpr (std::is_same_v<T, std::uint64_t>) {
    // The value type is not consulted: the data area holds plain 64-bit words.
    Chunk& chunk = getLastDataChunk();
    if (event.count != 0) {
      if (!eventHolds(event, event.count * sizeof(std::uint64_t))) {
        return;
      }
      const auto* words = static_cast<const std::uint64_t*>(event.records.untyped);
      chunk.data.insert(chunk.data.end(), words, words + event.count);
    }
    if (!chunk.data.empty()) {
      m_lastValue = chunk.data.back();
    }
  }
}

template <class T>
void qvData<T>::appendNodeData(std::vector<T>& values) {
  if (values.empty()) {
    logging::error() << "Received empty data for path " << getName();
    return;
  }
  Chunk& chunk = getLastDataChunk();
  if (chunk.store) {
    chunk.store->append(values.data(), values.size());
    if constexpr (detail::HasTimestampField<T>) {
      chunk.continuousTime.lastTimestamp = values.back().timestamp;
    }
    m_lastValue = values.back();
    return;
  }
  if constexpr (std::is_same_v<T, std::uint64_t>) {
    chunk.data.insert(chunk.data.end(), values.begin(), values.end());
  } else {
    if constexpr (detail::HasTimestampField<T>) {
      chunk.continuousTime.lastTimestamp = values.back().timestamp;
    } else if constexpr (requires(const T& value) {
                           { value.timestamp() } -> std::convertible_to<std::uint64_t>;
                         }) {
      // Sweeper waves keep their time stamp behind an accessor.
      chunk.continuousTime.lastTimestamp = values.back().timestamp();
    }
    chunk.data.insert(chunk.data.end(), std::make_move_iterator(values.begin()),
                      std::make_move_iterator(values.end()));
  }
  m_lastValue = chunk.data.back();
}

// ---- invalid entries --------------------------------------------------------------------

template <class T>
bool qvData<T>::hasNans() const {
  if constexpr (std::is_same_v<T, CoreDemodSample> || std::is_same_v<T, CoreAuxInSample>) {
    auto invalid = [](const T& sample) {
      if constexpr (std::is_same_v<T, CoreDemodSample>) {
        return sample.timestamp == 0 && std::isnan(sample.x);
      } else {
        return sample.timestamp == 0 && std::isnan(sample.ch0);
      }
    };
    // The first and last sample of the second-newest and of the newest chunk; an empty chunk
    // has no edges.
    std::vector<const T*> entries;
    auto gather = [&entries](const Chunk& chunk) {
      if (!chunk.data.empty()) {
        entries.push_back(&chunk.data.front());
        entries.push_back(&chunk.data.back());
      }
    };
    if (m_chunks.size() >= 2) {
      gather(getPreviousDataChunk());
    }
    if (!m_chunks.empty()) {
      gather(*m_chunks.back());
    }
    bool found = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (!invalid(*entries[i])) {
        continue;
      }
      const char* place = i == 0                      ? "front"
                          : i == entries.size() - 1   ? "back"
                          : i == 2                    ? "front of second chunk"
                                                      : "back of first chunk";
      logging::status() << "Found invalid entry in data at " << place << ".";
      found = true;
    }
    return found;
  } else {
    return false;
  }
}

// ---- chunk-list sizing and rotation -----------------------------------------------------

template <class T>
void qvData<T>::appendEmptyChunks(std::size_t count) {
  ContinuousTime settings{};
  if (!m_chunks.empty()) {
    cloneSettings(m_chunks.back()->continuousTime, settings);
  }
  for (std::size_t i = 0; i < count; ++i) {
    auto chunk = std::make_shared<Chunk>();
    cloneSettings(settings, chunk->continuousTime);
    m_chunks.push_back(std::move(chunk));
  }
}

template <class T>
void qvData<T>::resize(std::size_t count) {
  if (m_chunks.size() < count) {
    appendEmptyChunks(count - m_chunks.size());
  }
  while (m_chunks.size() > count) {
    m_chunks.pop_front();
  }
}

template <class T>
void qvData<T>::reserveNewestChunk(std::size_t count) {
  if (m_chunks.empty() || m_chunks.back()->store) {
    return;
  }
  auto& values = m_chunks.back()->data;
  try {
    detail::reserveForAppend(values, count - std::min(count, values.size()));
  } catch (const std::exception&) {
    // Only a guess of what is to come: without the room the values still fit as they arrive.
  }
}

template <class T>
void qvData<T>::growBy(std::size_t count) {
  appendEmptyChunks(count);
}

template <class T>
void qvData<T>::shiftBuffer() {
  // A ring needs a second chunk to take the settings from; with fewer the node stays as it is.
  if (m_chunks.size() < 2) {
    throwLastDataChunkNotFound();
  }
  ChunkPtr recycled = std::move(m_chunks.front());
  m_chunks.pop_front();
  recycled->clear();
  const Chunk& newest = *m_chunks.back();
  recycled->shrink(newest.data.size());
  cloneSettings(newest.continuousTime, recycled->continuousTime);
  m_chunks.push_back(std::move(recycled));
}

template <class T>
void qvData<T>::clearLastBuffer() {
  Chunk& chunk = getLastDataChunk();
  ContinuousTime settings{};
  cloneSettings(chunk.continuousTime, settings);
  if (!chunk.data.empty()) {
    m_lastValue = chunk.data.back();
  }
  const std::size_t held = chunk.data.size();
  chunk.clear();
  chunk.shrink(2 * held);
  cloneSettings(settings, chunk.continuousTime);
}

// ---- loss switches ----------------------------------------------------------------------

template <class T>
void qvData<T>::throwIfSampleLoss(bool on) {
  for (auto& chunk : m_chunks) {
    chunk->continuousTime.throwOnLoss = on;
  }
}

template <class T>
void qvData<T>::detectHoles(bool on) {
  for (auto& chunk : m_chunks) {
    chunk->continuousTime.detect = on;
  }
}

template <class T>
void qvData<T>::fillHoles(bool on) {
  for (auto& chunk : m_chunks) {
    chunk->continuousTime.fill = on;
  }
}

// ---- headers, removals and time stamps --------------------------------------------------

template <class T>
std::uint64_t qvData<T>::getTimeStampDelta() const {
  return getLastDataChunk().continuousTime.mindelta;
}

template <class T>
std::shared_ptr<ChunkHeader> qvData<T>::getChunkHeader(std::size_t index) const {
  if (index >= m_chunks.size()) {
    QV_THROW(QVAPIException("Chunk index " + std::to_string(index) + " is out of range for " +
                            std::to_string(m_chunks.size()) + " chunks."));
  }
  return (*std::next(m_chunks.begin(), static_cast<std::ptrdiff_t>(index)))->header;
}

template <class T>
std::shared_ptr<ChunkHeader> qvData<T>::getLastChunkHeader() const {
  return getLastDataChunk().header;
}

template <class T>
void qvData<T>::setLastChunkHeader(const std::shared_ptr<ChunkHeader>& header) {
  Chunk& chunk = getLastDataChunk();
  if (!header) {
    QV_THROW(QVAPIException("A chunk cannot be given an empty header."));
  }
  chunk.header = header;
}

template <class T>
void qvData<T>::setLastContinuousTime(const ContinuousTime& continuousTime) {
  getLastDataChunk().continuousTime = continuousTime;
}

template <class T>
std::optional<StreamEnd> qvData<T>::streamEnd() const {
  if (!m_sampleLossDetector.hasPrevious() || m_chunks.empty()) {
    return std::nullopt;
  }
  const ContinuousTime& time = getLastDataChunk().continuousTime;
  return StreamEnd{m_sampleLossDetector.last(), time.mindelta, time.pending};
}

template <class T>
void qvData<T>::continueStream(const StreamEnd& end) {
  if (m_chunks.empty()) {
    return;
  }
  m_sampleLossDetector.continueAfter(end.last);
  ContinuousTime& time = getLastDataChunk().continuousTime;
  time.mindelta = end.mindelta;
  time.pending = end.pending;
}

template <class T>
void qvData<T>::removeEmptyChunks() {
  m_chunks.remove_if([](const ChunkPtr& chunk) { return chunk->data.empty(); });
}

template <class T>
void qvData<T>::removeUnfinishedChunks() {
  if (!m_chunks.empty() && !isFinished(*m_chunks.back()->header)) {
    m_chunks.pop_back();
  }
}

template <class T>
bool qvData<T>::removeChunk(std::uint64_t createdTimestamp) {
  typename ChunkList::iterator position;
  if (!findChunkByCreatedTS(createdTimestamp, position)) {
    return false;
  }
  const bool newest = std::next(position) == m_chunks.end();
  const ChunkPtr chunk = *position;
  m_chunks.remove(chunk);
  return newest;
}

template <class T>
void qvData<T>::updateTimeStamp(std::uint64_t timestamp) {
  Chunk& chunk = getLastDataChunk();
  if constexpr (std::is_same_v<T, CoreScopeWave>) {
    // A scope wave carries three time stamps, all moved; its header keeps its change time.
    if (!chunk.data.empty()) {
      T& wave = chunk.data.back();
      wave.timestamp = wave.blockStartTimestamp = wave.triggertimestamp = timestamp;
    }
  } else if constexpr (std::is_same_v<T, CoreSweeperWave>) {
    if (!chunk.data.empty()) {
      chunk.data.back().updateTimestamp(timestamp);
    }
    chunk.header->changedtimestamp = timestamp;
  } else if constexpr (detail::HasTimestampField<T>) {
    if (!chunk.data.empty()) {
      chunk.data.back().timestamp = timestamp;
    }
    chunk.header->changedtimestamp = timestamp;
  }
  chunk.continuousTime.lastTimestamp = timestamp;
}

template <class T>
void qvData<T>::setNodeLastTimeStamp(std::uint64_t timestamp) {
  getLastDataChunk().continuousTime.lastTimestamp = timestamp;
}

template <class T>
std::uint64_t qvData<T>::getLatestTimeStamp() const {
  return getLastDataChunk().continuousTime.lastTimestamp;
}

template <class T>
bool qvData<T>::alignFront(std::uint64_t& timestamp) {
  if constexpr (std::is_same_v<T, CoreDemodSample>) {
    Chunk& chunk = getLastDataChunk();
    const std::size_t count = chunk.size();
    if (count == 0) {
      return false;
    }
    const auto timestampAt = [&chunk](std::size_t index) {
      return chunk.store ? chunk.store->timestamp(index) : chunk.data[index].timestamp;
    };
    const std::uint64_t first = timestampAt(0);
    auto before = detail::timestampBefore;
    if (before(timestamp, first)) {
      timestamp = first;
      return false;
    }
    if (timestamp == first) {
      return true;
    }
    const ContinuousTime& time = chunk.continuousTime;
    std::size_t start = 0;
    if (time.fill && time.mindelta != 0 && !time.invalidtimestamp) {
      // On a filled grid the start is found by one division: the grid point at or before t.
      const std::uint64_t steps = (timestamp - first) / time.mindelta;
      if (steps >= count) {
        return false;
      }
      start = static_cast<std::size_t>(steps);
    } else {
      // The first value not before t, by bisection over the values after the first.
      std::size_t low = 1;
      std::size_t high = count;
      while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (before(timestampAt(middle), timestamp)) {
          low = middle + 1;
        } else {
          high = middle;
        }
      }
      if (low == count) {
        return false;
      }
      start = low;
    }
    timestamp = timestampAt(start);
    if (chunk.store) {
      chunk.store->eraseFront(start);
    } else {
      chunk.data.erase(chunk.data.begin(), chunk.data.begin() + static_cast<std::ptrdiff_t>(start));
    }
    return true;
  } else {
    return true;
  }
}

}  // namespace vornak

// ---- copying, transferring and splitting ------------------------------------------------

namespace vornak {

template <class T>
std::shared_ptr<qvData<T>> qvData<T>::newNodeLike() const {
  auto node = std::make_shared<qvData<T>>(isTimestamped());
  node->setTimeBase(getTimeBase());
  node->setChunked(isChunked());
  node->setEquiSampled(isEquiSampled());
  return node;
}

template <class T>
qvData<T>& qvData<T>::sameClass(const std::shared_ptr<QvNode>& target) const {
  auto* node = dynamic_cast<qvData<T>*>(target.get());
  if (node == nullptr) {
    QV_THROW(QVAPIException("Nodes of different types cannot be transferred."));
  }
  return *node;
}

template <class T>
std::shared_ptr<QvNode> qvData<T>::copyEmpty() const {
  return newNodeLike();
}

template <class T>
std::shared_ptr<QvNode> qvData<T>::copyLastDataChunk() const {
  auto node = newNodeLike();
  if (!m_chunks.empty()) {
    node->pushBackChunk(*m_chunks.back());
  }
  return node;
}

template <class T>
std::shared_ptr<QvNode> qvData<T>::copyDataChunksNewerThan(std::uint64_t createdAfter) const {
  // Only the newest run of chunks created after the mark counts.
  auto first = m_chunks.end();
  while (first != m_chunks.begin() && (*std::prev(first))->header->createdtimestamp > createdAfter) {
    --first;
  }
  if (first == m_chunks.end()) {
    return std::make_shared<QvNodeNone>();
  }
  auto node = newNodeLike();
  for (auto chunk = first; chunk != m_chunks.end(); ++chunk) {
    node->pushBackChunk(**chunk);
  }
  return node;
}

template <class T>
void qvData<T>::copyChunksTo(const std::shared_ptr<QvNode>& target, std::size_t chunkCount,
                             bool selectedOnly) const {
  if (chunkCount != m_chunks.size()) {
    QV_THROW(QVAPIException("Not enough or too many chunks available to copy."));
  }
  qvData& node = sameClass(target);
  node.setChunked(isChunked());
  node.setEquiSampled(isEquiSampled());
  // A snapshot of the list, so that a node copied into itself copies each chunk once.
  const std::vector<ChunkPtr> chunks(m_chunks.begin(), m_chunks.end());
  for (const ChunkPtr& chunk : chunks) {
    if (!selectedOnly || (chunk->header->status & 0x1) != 0) {
      node.pushBackChunk(*chunk);
    }
  }
}

template <class T>
void qvData<T>::copyTo(std::shared_ptr<QvNode> target, std::size_t chunkCount) const {
  copyChunksTo(target, chunkCount, false);
}

template <class T>
void qvData<T>::copySelectedTo(std::shared_ptr<QvNode> target, std::size_t chunkCount) const {
  copyChunksTo(target, chunkCount, true);
}

template <class T>
std::size_t qvData<T>::moveChunksTo(qvData& target, std::size_t count, Handover handover) {
  std::size_t moved = 0;
  while (moved < count && !m_chunks.empty()) {
    ChunkPtr chunk = std::move(m_chunks.front());
    m_chunks.pop_front();
    if (handover == Handover::emptied) {
      chunk->clear();
      if (!target.m_chunks.empty()) {
        cloneSettings(target.m_chunks.back()->continuousTime, chunk->continuousTime);
      }
    }
    target.m_chunks.push_back(std::move(chunk));
    ++moved;
  }
  return moved;
}

template <class T>
void qvData<T>::transfer(std::shared_ptr<QvNode> target, std::size_t count) {
  qvData& node = sameClass(target);
  const std::size_t moved = moveChunksTo(node, count, Handover::asTheyAre);
  node.m_lastValue = m_lastValue;
  if (moved < count) {
    QV_THROW(QVAPIException("Not enough chunks available to transfer."));
  }
}

template <class T>
void qvData<T>::transferRecycle(std::shared_ptr<QvNode> target, std::size_t count) {
  qvData& node = sameClass(target);
  const std::size_t moved = moveChunksTo(node, count, Handover::emptied);
  node.growBy(count - moved);
}

template <class T>
void qvData<T>::transferAndClear(std::shared_ptr<QvNode> target, std::size_t count) {
  qvData& node = sameClass(target);
  if (moveChunksTo(node, count, Handover::emptied) < count) {
    QV_THROW(QVAPIException("Not enough chunks available to transfer."));
  }
}

template <class T>
void qvData<T>::moveFirstChunkData(std::shared_ptr<QvNode> target) {
  auto* node = dynamic_cast<qvData<T>*>(target.get());
  if (node == nullptr || node->m_chunks.empty() || m_chunks.empty() || node == this) {
    return;
  }
  Chunk& first = *m_chunks.front();
  Chunk& last = *node->m_chunks.back();
  last.data.swap(first.data);
  last.continuousTime = first.continuousTime;
  last.setNonEditedHeaderFields(first.header);
  m_chunks.pop_front();
}

template <class T>
std::unique_ptr<qvData<T>> qvData<T>::transferAllDataChunks() {
  ChunkList chunks;
  chunks.swap(m_chunks);
  auto node = std::make_unique<qvData<T>>(*this);
  node->m_chunks = std::move(chunks);
  return node;
}

template <class T>
typename qvData<T>::ChunkPtr qvData<T>::makeNodeAddEmptyChunk(const ContinuousTime& continuousTime,
                                                              NodeList& nodes) const {
  auto chunk = std::make_shared<Chunk>();
  chunk->continuousTime = continuousTime;
  auto node = std::make_shared<qvData<T>>(isTimestamped());
  node->pushBackChunk(chunk);
  node->m_lastValue = m_lastValue;
  node->setTimeBase(getTimeBase());
  nodes.push_back(std::move(node));
  return chunk;
}

template <class T>
void qvData<T>::split(NodeList& nodes, const std::vector<StreamingTransition>& transitions,
                      const std::string& device) const {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::uint64_t>) {
    // Plain texts and words carry no time: one copy of the recorded chunks per expected piece.
    if (m_chunks.empty()) {
      QV_THROW(QVAPIException("No chunk available to split."));
    }
    for (std::size_t piece = 0; piece < (transitions.size() + 1) / 2; ++piece) {
      auto node = std::make_shared<qvData<T>>(isTimestamped());
      for (const ChunkPtr& chunk : m_chunks) {
        node->pushBackChunk(*chunk);
      }
      nodes.push_back(node);
      node->m_lastValue = m_lastValue;
    }
    (void)device;
  } else {
    if (m_chunks.empty() || transitions.empty()) {
      QV_THROW(QVAPIException("No chunk available to split."));
    }
    // Every chunk is split, as one run of values in time order; each piece is one chunk that
    // carries the record of the oldest chunk.
    const ContinuousTime& record = m_chunks.front()->continuousTime;
    std::vector<const T*> values;
    for (const ChunkPtr& chunk : m_chunks) {
      for (const T& value : chunk->data) {
        values.push_back(&value);
      }
    }
    auto addPiece = [&](std::size_t begin, std::size_t end) {
      ChunkPtr chunk = makeNodeAddEmptyChunk(record, nodes);
      chunk->data.reserve(end - begin);
      for (std::size_t i = begin; i < end; ++i) {
        chunk->data.push_back(*values[i]);
      }
    };
    if (!isTimestamped()) {
      if (!transitions.back().skipUntimed) {
        addPiece(0, values.size());
      }
      return;
    }
    std::size_t pieceStart = 0;
    std::size_t search = 0;
    for (const StreamingTransition& transition : transitions) {
      const std::uint64_t time = transition.timestampForDevice(device);
      search = static_cast<std::size_t>(
          std::partition_point(values.begin() + static_cast<std::ptrdiff_t>(search), values.end(),
                               [&](const T* value) {
                                 return detail::timestampBefore(detail::valueTimestamp(*value), time);
                               }) -
          values.begin());
      if (transition.streamingOn) {
        pieceStart = search;
      } else {
        addPiece(pieceStart, search);
      }
    }
    if (transitions.back().streamingOn) {
      addPiece(pieceStart, values.size());
    }
  }
}

}  // namespace vornak

// ---- chunks from a time window ----------------------------------------------------------

namespace vornak {

namespace detail {

// Values whose streams carry time stamps can be cut into time windows.
template <class T>
inline constexpr bool hasTimeWindows = !std::is_same_v<T, std::string> && !std::is_same_v<T, std::uint64_t>;

}  // namespace detail

template <class T>
const qvData<T>& qvData<T>::sameClass(const QvNode* source) const {
  const auto* node = dynamic_cast<const qvData<T>*>(source);
  if (node == nullptr) {
    QV_THROW(QVAPIException("Nodes of different types cannot be transferred."));
  }
  return *node;
}

template <class T>
bool qvData<T>::makeDataChunk(const QvNode* source, std::uint64_t startTimestamp,
                              std::uint64_t endTimestamp, std::uint64_t triggerTimestamp,
                              bool withEdgeSamples) {
  if constexpr (!detail::hasTimeWindows<T>) {
    return false;
  } else {
    const qvData& from = sameClass(source);
    // The chunk joins the list once it is filled: the source may be this node.
    auto chunk = std::make_shared<Chunk>();
    chunk->continuousTime.trigger = triggerTimestamp;
    for (const ChunkPtr& sourceChunk : from.m_chunks) {
      const auto& values = sourceChunk->data;
      auto first = detail::firstNotBefore(values.begin(), values.end(), startTimestamp);
      auto last = detail::firstNotBefore(first, values.end(), endTimestamp);
      if (withEdgeSamples) {
        if (first != values.begin() && first != values.end()) {
          --first;
        }
        if (last != values.begin() && last != values.end()) {
          ++last;
        }
      }
      const auto count = static_cast<std::size_t>(last - first);
      detail::reserveForAppend(chunk->data, count);
      chunk->data.insert(chunk->data.end(), first, last);
    }
    m_chunks.push_back(std::move(chunk));
    return true;
  }
}

template <class T>
bool qvData<T>::appendToDataChunk(const QvNode* source, std::uint64_t startTimestamp,
                                  std::uint64_t endTimestamp, std::uint64_t triggerTimestamp,
                                  bool withEdgeSamples) {
  if constexpr (!detail::hasTimeWindows<T>) {
    return false;
  } else {
    if (m_chunks.empty() || m_chunks.back()->data.empty() ||
        detail::valueTimestamp(m_chunks.back()->data.back()) < startTimestamp) {
      return makeDataChunk(source, startTimestamp, endTimestamp, triggerTimestamp, withEdgeSamples);
    }
    const qvData& from = sameClass(source);
    Chunk& target = *m_chunks.back();
    const std::uint64_t newest = detail::valueTimestamp(target.data.back());
    for (const ChunkPtr& sourceChunk : from.m_chunks) {
      const auto& values = sourceChunk->data;
      auto first = std::partition_point(values.begin(), values.end(), [newest](const T& value) {
        return !detail::timestampBefore(newest, detail::valueTimestamp(value));
      });
      auto last = detail::firstNotBefore(first, values.end(), endTimestamp);
      if (withEdgeSamples && last != values.begin() && last != values.end()) {
        ++last;
      }
      // The newest chunk itself (a source that is this node) has nothing after its newest value.
      if (first != last && sourceChunk.get() != &target) {
        target.data.insert(target.data.end(), first, last);
      }
    }
    return false;
  }
}

}  // namespace vornak

#include "qvInterface/qvCore/nodes/CoreNodeGridImpl.hpp"
