#include "io/session/scatter_buffer_releasing.hpp"

#include <algorithm>
#include <exception>
#include <sstream>

#include "logging/log_record.hpp"
#include "utils/provided_pages.hpp"

namespace vornak {
namespace {

char letter(ScatterBufferReleasing::BufferState state) {
  switch (state) {
    case ScatterBufferReleasing::BufferState::fresh: return 'i';
    case ScatterBufferReleasing::BufferState::free: return '.';
    case ScatterBufferReleasing::BufferState::pending: return 'p';
    case ScatterBufferReleasing::BufferState::received: return 's';
    case ScatterBufferReleasing::BufferState::held: return 'c';
  }
  return '?';
}

}  // namespace

ScatterBufferReleasing::ScatterBufferReleasing(std::shared_ptr<ethernet::HandleTcp> handle,
                                               ethernet::TransferTimeouts timeouts)
    : handle_(std::move(handle)), timeouts_(timeouts) {}

void ScatterBufferReleasing::grow() {
  // All or nothing, should memory be refused.
  buffers_.reserve(buffers_.size() + 1);
  states_.reserve(states_.size() + 1);
  touched_.reserve(touched_.size() + 1);
  buffers_.emplace_back();
  states_.push_back(BufferState::fresh);
  touched_.push_back(0);
}

void ScatterBufferReleasing::startRead(std::size_t index) {
  // Noted before it starts: a read in flight that the pool did not know of would be lost.
  inFlight_.push_back(index);
  try {
    if (!buffers_[index]) {
      buffers_[index] = std::make_shared<ethernet::ReadBuffer>(handle_, bufferCapacity, timeouts_);
      ++allocated_;
    }
    buffers_[index]->readAsync(bufferCapacity);
  } catch (...) {
    inFlight_.pop_back();
    throw;
  }
  states_[index] = BufferState::pending;
}

void ScatterBufferReleasing::readAsync() {
  try {
    // Buffers that have storage first, then slots that need it, then new slots. Reads that wait
    // to be decoded take the place of reads in flight, and while any wait no buffer is given
    // storage: those they free are read into again. Under an address-space limit, storage taken
    // meanwhile would be the memory that the queue of blocks behind a request needs.
    const bool mayAddStorage = ready_.empty();
    for (const BufferState wanted : {BufferState::free, BufferState::fresh}) {
      if (wanted == BufferState::fresh && !mayAddStorage) {
        break;
      }
      for (std::size_t i = 0; i < buffers_.size() && inFlight_.size() + ready_.size() < readsInFlight; ++i) {
        if (states_[i] == wanted) {
          startRead(i);
        }
      }
    }
    while (mayAddStorage && inFlight_.size() < readsInFlight) {
      grow();
      startRead(buffers_.size() - 1);
    }
    refused_ = false;
  } catch (const std::bad_alloc&) {
    refused_ = true;
    // Fewer reads in flight for now: what the server sends waits in the socket, and the next
    // poll asks for the memory again. Said at the rate of the session's drop lines.
    try {
      refusedReads_.add("receive buffers");
      if (auto counts = refusedReads_.takeDue()) {
        logging::warning() << "Reads that could not start, as the memory for their buffers was refused:" << *counts
                           << "; the connection reads with " << inFlight_.size() << " buffers until memory is given.";
      }
    } catch (const std::bad_alloc&) {
      // The line comes with a later refusal.
    }
  }
}

void ScatterBufferReleasing::markFree(std::size_t index) noexcept {
  if (allocated_ > shrinkFrom) {
    buffers_[index].reset();
    --allocated_;
    ++givenUp_;
    giveBackWhenIdle_ = true;
    states_[index] = BufferState::fresh;
    touched_[index] = 0;
    return;
  }
  buffers_[index]->reset();
  states_[index] = BufferState::free;
}

void ScatterBufferReleasing::shrink(bool idle) noexcept {
  // Slots at the end that hold nothing go; sequences name buffers by index, so the others stay.
  while (!states_.empty() && states_.back() == BufferState::fresh) {
    buffers_.pop_back();
    states_.pop_back();
    touched_.pop_back();
  }
  // While a large queue drains, and once it is gone: by then the caller has also let go of
  // what the last polls made of it.
  if (givenUp_ >= giveBackAfter || (idle && giveBackWhenIdle_)) {
    utils::giveBackFreeHeapPages();
    givenUp_ = 0;
    giveBackWhenIdle_ = !idle;
  }
}

void ScatterBufferReleasing::process(session_protocol::StateEngine& engine, SessionRawSequences& queue) {
  for (auto index : inFlight_) {
    // A read that has already completed needs no turn of the loop; each turn is a system call.
    if (!buffers_[index]->finished()) {
      handle_->updateEvent();
      if (!buffers_[index]->finished()) {
        break;
      }
    }
    // A read that got less than it asked for emptied the socket: the next one has nothing yet,
    // unless bytes arrived since, and those the next poll collects.
    if (buffers_[index]->finishedShort()) {
      break;
    }
  }
  // A failed read ends the stream, but the reads that completed before it still hold data
  // the server sent: they are decoded first, and the failure is raised after them.
  std::exception_ptr failure;
  while (!inFlight_.empty() && buffers_[inFlight_.front()]->finished()) {
    auto index = inFlight_.front();
    try {
      buffers_[index]->waitAsync();
    } catch (...) {
      failure = std::current_exception();
      break;
    }
    ready_.push_back(index);
    inFlight_.pop_front();
    states_[index] = BufferState::received;
  }
  if (diagnostics_) {
    std::ostringstream letters;
    for (std::size_t i = 0; i < buffers_.size() && i < 50; ++i) letters << letter(states_[i]);
    logging::debug() << "Buffers ready for processing: " << ready_.size() << ", pending: " << inFlight_.size()
                     << ", pool size: " << buffers_.size() << ", " << letters.str();
  }
  engine.updatePending(static_cast<uint32_t>(inFlight_.size()));
  engine.updateProcessing(static_cast<uint32_t>(ready_.size()));
  // About one buffer's bytes at a time, unless a failure waits behind them, so that the caller
  // takes a buffer's blocks while the heads that decoding them read are still in the cache. A
  // caller that lags finds many reads completed; decoded together, the first buffer's records,
  // read as its blocks are taken, would push the later buffers' heads out of the cache, and
  // each head would come from memory twice.
  std::size_t decoded = 0;
  while (!ready_.empty() && (failure || decoded < bufferCapacity)) {
    auto index = ready_.front();
    auto& buffer = *buffers_[index];
    decoded += buffer.received();
    const std::size_t firstNew = queue.size();
    bool referenced = engine.process(buffer.bytes(), buffer.received(), queue, static_cast<uint32_t>(index));
    // Held behind others, a read that holds little moves to the decoder's compact store.
    if (referenced && heldBuffers_ >= trimHeldFrom && buffer.received() < TemporaryBuffers::copiedBelow &&
        engine.keepCopy(buffer.bytes(), buffer.received(), queue, firstNew)) {
      referenced = false;
    }
    if (referenced) {
      states_[index] = BufferState::held;
      touched_[index] = std::max(touched_[index], residentBytes(buffer.received()));
      held_ += touched_[index];
      if (++heldBuffers_ > trimHeldFrom) {
        buffer.releaseTail();
      }
    } else {
      markFree(index);
    }
    ready_.pop_front();
  }
  shrink(false);
  if (failure) {
    std::rethrow_exception(failure);
  }
}

void ScatterBufferReleasing::releaseBuffers(session_protocol::StateEngine& engine, SessionRawSequences& queue) {
  releaser_(queue, [&](uint32_t id) {
    if (engine.isTemporary(id)) {
      engine.releaseTemporary(id);
    } else if (id < buffers_.size()) {
      if (states_[id] == BufferState::held) {
        held_ -= touched_[id];
        --heldBuffers_;
      }
      markFree(id);
    }
  });
  shrink(queue.empty());
}

}  // namespace vornak
