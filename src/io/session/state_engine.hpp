#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "io/session/block_header.hpp"
#include "io/session/session_raw_sequence.hpp"
#include "io/session/temporary_buffers.hpp"
#include "logging/drop_counts.hpp"
#include "utils/mapped_pages.hpp"

namespace vornak::session_protocol {

// Cuts a received byte stream into blocks, whatever the read boundaries. A block that lies
// whole in one read is not copied: its sequence points into the read buffer, which the
// caller must then keep until the sequence is released. Blocks that span reads are assembled
// and moved into temporary buffers.
//
// Memory refused for a block drops that block alone, counted in a line of the log at the rate of
// the session's other drop lines: the stream goes on behind it.
//
// A header whose length cannot be right (below the header, or the path field, or above
// maxBlockLength) means that the stream is garbage from here on: decoding stops for good and
// every later call fails with the same exception.
class StateEngine {
public:
  enum MessageState : uint32_t {
    expectHeader = 0,
    partialHeader = 1,
    pathLengthLow = 2,
    pathLengthHigh = 3,
    pathBytes = 4,
    dataBytes = 5,
  };

  struct Statistics {
    uint64_t sequences = 0;
    uint64_t assembledBlocks = 0;
    // Assembled blocks dropped because every temporary id was held.
    uint64_t droppedBlocks = 0;
    // Blocks dropped because the memory to hold them was refused.
    uint64_t unheldBlocks = 0;
    uint32_t pendingReads = 0;
    uint32_t buffersToProcess = 0;
  };

  static constexpr uint32_t maxBlockLength = 64U << 20;
  // How far ahead, in blocks, the decoder asks for the header it will read.
  static constexpr uint32_t headersAhead = 8;
  // The bytes of a value's head asked for with its header: those of most paths.
  static constexpr std::size_t valueHeadAhead = 64;

  // Ids from here on name temporary buffers; those below name the caller's read buffers.
  static constexpr uint32_t firstTemporaryId = 1U << 31;

  explicit StateEngine(uint32_t firstTemporary = firstTemporaryId);

  // Decodes all `count` bytes and appends a sequence per completed block. True when a
  // sequence points into these bytes, so the caller must keep them.
  bool process(const uint8_t* bytes, std::size_t count, SessionRawSequences& queue,
               uint32_t bufferId);

  // Moves the blocks that the last `process` of `bytes` left pointing into them (the sequences
  // from `firstNew` on) to a copy among the temporary buffers. False when there is no room for
  // one: then the blocks stay where they are.
  bool keepCopy(const uint8_t* bytes, std::size_t count, SessionRawSequences& queue, std::size_t firstNew);

  // What was dropped for want of memory since the last call (of each kind the first
  // `keptUnheld`): what names the paths whose next data then carries the loss, and the replies
  // whose requests then fail at once.
  UnheldBlocks takeUnheld() noexcept { return std::exchange(unheldBlocks_, {}); }
  static constexpr std::size_t keptUnheld = 64;
  static constexpr std::size_t valueHeadBytes = 512;

  bool isTemporary(uint32_t id) const noexcept { return temporary_.owns(id); }
  void releaseTemporary(uint32_t id) { temporary_.clear(id); }

  void updatePending(uint32_t n) noexcept { statistics_.pendingReads = n; }
  void updateProcessing(uint32_t n) noexcept { statistics_.buffersToProcess = n; }
  Statistics getStatistics() const noexcept { return statistics_; }

  MessageState state() const noexcept { return state_; }
  uint64_t received() const noexcept { return received_; }
  std::size_t partialHeaderSize() const noexcept { return partialHeader_.size(); }
  const TemporaryBuffers& temporaryBuffers() const noexcept { return temporary_; }

private:
  struct Cursor {
    const uint8_t* at;
    const uint8_t* end;
    std::size_t unread() const noexcept { return static_cast<std::size_t>(end - at); }
  };

  bool blockHasPath() const noexcept;
  uint32_t dataSize() const noexcept;
  void switchState(MessageState next) noexcept;
  void finishHeader();
  // Queues the block that ends here, or drops it when its memory was refused (`dropping_`) or
  // is refused now; true when queued.
  bool emit(uint32_t length, const uint8_t* start, uint32_t bufferId);
  // Runs an allocation for the current block; when it is refused, the rest of the block is
  // read past and dropped at its end. `piece`: its bytes at hand when none are assembled yet.
  template <typename F>
  void holding(F&& allocate, const uint8_t* piece, std::size_t count) noexcept;
  // Notes a block being dropped for want of memory; `data`: its first bytes, if at hand.
  void noteUnheld(const uint8_t* data, std::size_t count) noexcept;
  // Ends the block whose memory was refused: counted, and the next block is decoded afresh.
  void dropUnheld() noexcept;
  [[noreturn]] void breakStream(const std::string& logText);

  void decodeBlockHeader(Cursor& in);
  void decodePartialBlockHeader(Cursor& in);
  void decodePathLength2(Cursor& in);
  void decodePath(Cursor& in);
  void decodeDataState(Cursor& in, SessionRawSequences& queue);

  MessageState state_ = expectHeader;
  MessageState previousState_ = expectHeader;
  Statistics statistics_;
  uint64_t received_ = 0;
  utils::PageBytes assembly_;
  std::vector<uint8_t> partialHeader_;
  std::string path_;
  uint16_t pathLength_ = 0;
  // The path length that the header announced, whatever of the path could be kept.
  uint16_t pathSize_ = 0;
  bool dropping_ = false;
  logging::DropCounts unheld_;
  UnheldBlocks unheldBlocks_;
  TemporaryBuffers temporary_;
  uint32_t currentBufferId_ = 0;
  bool bufferReferenced_ = false;
  uint64_t serial_ = 0;
  BlockHeader header_;
  SessionRawSequences* queue_ = nullptr;
  std::optional<std::string> brokenReason_;
};

}  // namespace vornak::session_protocol
