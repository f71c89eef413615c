#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/Exception.hpp"
#include "qvInterface/qvCore/nodes/GridSettings.hpp"
#include "qvInterface/qvCore/nodes/ChunkHeader.hpp"
#include "qvInterface/qvCore/nodes/ChunkMetaData.hpp"
#include "qvInterface/qvCore/nodes/ContinuousTime.hpp"
#include "qvInterface/qvCore/nodes/ReceivedBlock.hpp"
#include "qvTypes.h"

namespace vornak {

class CoreNodeVisitor;
struct StreamingTransition;

// Seconds per device time-stamp tick unless a node is told otherwise: 210 MHz.
inline constexpr double kDefaultTimeBase = 1.0 / 210e6;

// The data of one node path: time-stamped values of one value type, kept in chunks. Code that
// does not know the value type works through these operations; `qvData<T>` is the one
// implementation for real data and `QvNodeNone` the null object. The name is the node's path
// in lower case, fixed by the first event appended.
class QvNode {
public:
  explicit QvNode(bool timestamped) : timestamped_(timestamped) {}
  virtual ~QvNode() = default;

  virtual void accept(CoreNodeVisitor& visitor) const = 0;

  // New nodes of the same class and settings (not the name): without data, with a deep copy
  // of the newest chunk, and with deep copies of the chunks created after `createdAfter` (the
  // newest run of them; a null node when there is none).
  virtual std::shared_ptr<QvNode> copyEmpty() const = 0;
  virtual std::shared_ptr<QvNode> copyLastDataChunk() const = 0;
  virtual std::shared_ptr<QvNode> copyDataChunksNewerThan(std::uint64_t createdAfter) const = 0;

  virtual bool empty() const { return true; }        // no chunk
  virtual bool emptyChunks() const { return true; }  // no value in any chunk

  // Appending plain values is refused by every node class.
  virtual void push_back(std::uint8_t value);
  virtual void push_back(double value);
  virtual void push_back(std::int64_t value);
  virtual void push_back(std::uint64_t value);

  virtual void appendData(const QVEvent& event);
  // What appendData does with the event, for an event whose head (value type, count, path) is
  // filled but whose `size` bytes of records lie at `records`, possibly unaligned, instead of in
  // its data area. False when the node takes such data only as a whole event: then nothing
  // was appended.
  bool appendReceived(const QVEvent& head, const std::uint8_t* records, std::size_t size);
  // The same for blocks of the head's path and value type, each with its own count, appended
  // in their order as one block after the other would be: each is judged for sample loss on
  // its own. A loss to raise is raised once all of them are in.
  virtual bool appendReceivedBlocks(const QVEvent& head, std::span<const ReceivedBlock> blocks);
  // Where the node's samples stand, once it has judged some (nodes of other values: never), and
  // the same taken over by a new node of the stream: each poll's tree holds nodes of its own.
  virtual std::optional<StreamEnd> streamEnd() const { return std::nullopt; }
  virtual void continueStream(const StreamEnd& /*end*/) {}

  // The newest value as a double where the value type is a number; NaN otherwise.
  virtual double toDouble() const;

  virtual std::size_t size() const = 0;  // number of chunks
  // The number of values in the newest chunk (0 without chunks), and room for `count` values
  // there, so that a stream appended value by value is not moved each time the chunk grows.
  virtual std::size_t newestChunkValues() const { return 0; }
  virtual void reserveNewestChunk(std::size_t /*count*/) {}
  // Takes over the storage of the newest chunk of `other`, a node of the same class, when it is
  // larger than this node's; the values of `other`'s newest chunk are dropped either way.
  virtual void takeNewestChunkStorage(QvNode& /*other*/) {}
  virtual void resize(std::size_t) {}
  virtual void growBy(std::size_t count) = 0;
  virtual bool alignFront(std::uint64_t&) { return true; }

  // Loss handling switches, stored in every chunk present.
  virtual void throwIfSampleLoss(bool) {}
  virtual void detectHoles(bool) {}
  virtual void fillHoles(bool) {}

  virtual std::uint64_t getTimeStampDelta() const = 0;
  virtual std::shared_ptr<ChunkHeader> getChunkHeader(std::size_t index) const = 0;
  virtual std::shared_ptr<ChunkHeader> getLastChunkHeader() const = 0;
  virtual void setLastChunkHeader(const std::shared_ptr<ChunkHeader>& header) = 0;
  virtual void setLastContinuousTime(const ContinuousTime& continuousTime) = 0;
  virtual void shiftBuffer() = 0;
  virtual void clearLastBuffer() = 0;
  // Cuts the recorded data into one new node per piece of the recording in which streaming was
  // on, appended to `nodes` in time order.
  virtual void split(std::vector<std::shared_ptr<QvNode>>& nodes,
                     const std::vector<StreamingTransition>& transitions,
                     const std::string& device) const = 0;
  // Appends deep copies of every (respectively every selected) chunk to `target`, a node of the
  // same class; `chunkCount` is the number of chunks the caller expects here.
  virtual void copyTo(std::shared_ptr<QvNode> target, std::size_t chunkCount) const = 0;
  virtual void copySelectedTo(std::shared_ptr<QvNode> target, std::size_t chunkCount) const = 0;
  // Hands the `count` oldest chunks to `target`, a node of the same class: as they are (with the
  // last value), or emptied; the recycling form makes up a shortfall with new chunks.
  virtual void transfer(std::shared_ptr<QvNode> target, std::size_t count) = 0;
  virtual void transferRecycle(std::shared_ptr<QvNode> target, std::size_t count) = 0;
  virtual void transferAndClear(std::shared_ptr<QvNode> target, std::size_t count) = 0;
  // Moves the values of the oldest chunk into the newest chunk of `target` and drops the oldest.
  virtual void moveFirstChunkData(std::shared_ptr<QvNode> target) = 0;
  virtual void removeEmptyChunks() = 0;
  virtual void removeUnfinishedChunks() = 0;
  virtual bool removeChunk(std::uint64_t createdTimestamp) = 0;
  // Starts a new chunk holding the values of `source` (a node of this class) in the window
  // [start, end), each source chunk adding its neighbours of the window with `withEdgeSamples`.
  // True: a chunk was made.
  virtual bool makeDataChunk(const QvNode* source, std::uint64_t startTimestamp,
                             std::uint64_t endTimestamp, std::uint64_t triggerTimestamp,
                             bool withEdgeSamples) = 0;
  // Fills row `row` of a grid of `rows` x `columns` cells, held in the newest chunk, from the
  // values of `source` (a node of this class): column c stands for the time stamp
  // gridStart + c * gridStep. A new grid chunk is started (and true returned) when there is
  // none, when `newChunk` is set or when the grid's size changed; `metaData` counts the writes
  // of every cell. QVAPIException for a zero step, a row outside the grid or a source of
  // another class; the empty-data exception, after the grid chunk was sized, for a source
  // without chunks.
  virtual bool makeDataChunkResampled(const QvNode* source, ChunkMetaData& metaData,
                                      std::uint64_t gridStart, std::uint64_t gridStep,
                                      std::uint64_t triggerTimestamp, std::size_t columns,
                                      GridMode mode, GridOperation operation, bool newChunk,
                                      std::size_t row, std::size_t rows, GridDirection direction) = 0;
  // Extends the newest chunk by the source's values after its newest one and before `end`;
  // makes a new chunk instead (and returns true) when there is nothing to extend.
  virtual bool appendToDataChunk(const QvNode* source, std::uint64_t startTimestamp,
                                 std::uint64_t endTimestamp, std::uint64_t triggerTimestamp,
                                 bool withEdgeSamples) = 0;
  virtual void updateTimeStamp(std::uint64_t timestamp) = 0;
  virtual void setNodeLastTimeStamp(std::uint64_t timestamp) = 0;
  virtual std::uint64_t getLatestTimeStamp() const = 0;

  double getTimeBase() const noexcept { return timeBase_; }
  void setTimeBase(double secondsPerTick) noexcept { timeBase_ = secondsPerTick; }
  const std::string& getName() const noexcept { return name_; }
  // Stores the path in lower case.
  void setName(const std::string& path);
  bool isChunked() const noexcept { return chunked_; }
  void setChunked(bool chunked) noexcept { chunked_ = chunked; }
  bool isEquiSampled() const noexcept { return equiSampled_; }
  void setEquiSampled(bool equiSampled) noexcept { equiSampled_ = equiSampled; }
  // Whether the values carry device time stamps of their own.
  bool isTimestamped() const noexcept { return timestamped_; }

  // Refuses data of a path other than the node's own (letter case aside); an unnamed node
  // takes any path.
  void checkAppendOrigin(const std::string& path) const;
  // The first step of every appendData: refuses an event of another path and names an unnamed
  // node after the event's path. A named node keeps its name, which already equals the path.
  void takeAppendOrigin(const QVEvent& event);

protected:
  QvNode(const QvNode&) = default;
  QvNode& operator=(const QvNode&) = default;

private:
  double timeBase_ = kDefaultTimeBase;
  std::string name_;
  bool chunked_ = false;
  bool equiSampled_ = false;
  bool timestamped_;
};

// "Illegal signal index <index>."
[[noreturn]] void throwExceptionIllegalIndex(std::size_t index);
// "Accessing last data chunk on empty data."
[[noreturn]] void throwLastDataChunkNotFound();

}  // namespace vornak
