#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "io/session/session_raw_sequence.hpp"
#include "io/session/state_engine.hpp"
#include "io/session/transfer_buffers.hpp"
#include "logging/drop_counts.hpp"

namespace vornak {

// The receive pool: keeps a fixed number of reads outstanding so the server can stream
// while the caller is busy, hands completed reads to the decoder in order, and holds back
// buffers that decoded sequences still point into.
class ScatterBufferReleasing {
public:
  enum class BufferState : uint8_t { fresh = 1, free = 2, pending = 16, received = 32, held = 64 };

  // Reads in flight and completed reads not yet decoded, together: while the caller lags, the
  // server's bytes wait in the socket. Five hold a millisecond of the fastest stream, past the
  // pauses of a poll that converts what it decodes. The buffers are read into in turn, so each
  // more is another MiB that the stream passes through: with thirteen, the records were often
  // out of the cache by the time they were decoded, and the server's own writes slowed beside
  // them (a stream of 1000-sample blocks reached 0.8 to 0.9 of what a reader into one buffer
  // takes, against 0.95 to 1.1 with five).
  static constexpr std::size_t readsInFlight = 5;
  // Buffers with storage are kept up to this count, those in flight included: a stream that
  // holds a few more now and then would otherwise free and allocate them all the time. Beyond
  // it, a buffer that is done with lets go of its storage, wherever it sits in the pool (the
  // reads in flight at its end keep their slots).
  static constexpr std::size_t shrinkFrom = 32;
  // Each time buffers have let go of this much storage (a queue behind requests that nobody
  // polled, as a poll drains it), and once such a queue is empty, the heap's free pages go back
  // to the system: freed below allocations made meanwhile, the buffers would stay resident.
  static constexpr std::size_t giveBackAfter = 2 * shrinkFrom;
  // Beyond this many buffers that blocks keep (a queue behind requests, not a stream between two
  // polls), each one keeps only the pages its read filled: the rest of its address space goes
  // back until it is read into again. A read of less than TemporaryBuffers::copiedBelow is
  // copied into the decoder's store instead, so that its buffer is read into again at once.
  static constexpr std::size_t trimHeldFrom = shrinkFrom;
  static constexpr uint64_t bufferCapacity = 1 << 20;

  ScatterBufferReleasing(std::shared_ptr<ethernet::HandleTcp> handle, ethernet::TransferTimeouts timeouts);

  void readAsync();
  void process(session_protocol::StateEngine& engine, SessionRawSequences& queue);
  void releaseBuffers(session_protocol::StateEngine& engine, SessionRawSequences& queue);

  std::size_t size() const noexcept { return buffers_.size(); }
  BufferState state(std::size_t index) const { return states_.at(index); }
  std::size_t inFlight() const noexcept { return inFlight_.size(); }
  // The memory that the buffers queued blocks still point into keep resident: of each, the
  // most it ever received, in whole pages (a buffer read into again keeps its pages).
  std::size_t heldBytes() const noexcept { return held_; }
  // True when a completed read waits to be decoded, or the oldest read in flight has completed
  // and waits to be collected.
  bool readCompleted() const noexcept {
    return !ready_.empty() || (!inFlight_.empty() && buffers_[inFlight_.front()]->finished());
  }
  // No read in flight, as the memory for every buffer was refused, and none waits to be decoded:
  // nothing more arrives until blocks that wait let go of theirs.
  bool starved() const noexcept { return refused_ && inFlight_.empty() && ready_.empty(); }
  void setDiagnostics(bool on) noexcept { diagnostics_ = on; }

private:
  // A slot without storage, which its first read gets.
  void grow();
  void startRead(std::size_t index);
  // The buffer is done with: read into again, or its storage given back beyond the kept count.
  void markFree(std::size_t index) noexcept;
  // Drops the empty slots at the end, and gives the heap's free pages back as a large queue
  // drains; `idle`: the queue is empty.
  void shrink(bool idle) noexcept;
  static std::size_t residentBytes(uint64_t received) noexcept {
    constexpr uint64_t page = 4096;
    return static_cast<std::size_t>((received + page - 1) / page * page);
  }

  // Null in the slots whose state is fresh: those have no storage.
  std::vector<std::shared_ptr<ethernet::ReadBuffer>> buffers_;
  std::vector<BufferState> states_;
  std::deque<std::size_t> inFlight_;
  std::deque<std::size_t> ready_;
  SessionBufferReleaser releaser_;
  std::shared_ptr<ethernet::HandleTcp> handle_;
  ethernet::TransferTimeouts timeouts_;
  bool diagnostics_ = false;
  std::vector<std::size_t> touched_;
  std::size_t held_ = 0;
  std::size_t heldBuffers_ = 0;
  // Buffers with storage, and how many let go of theirs since the heap last gave pages back;
  // whether any did since the queue was last empty.
  std::size_t allocated_ = 0;
  std::size_t givenUp_ = 0;
  bool giveBackWhenIdle_ = false;
  // Reads that could not start for want of memory, since the last line that said so.
  logging::DropCounts refusedReads_;
  bool refused_ = false;
};

}  // namespace vornak
