#include "io/session/scatter_buffer_releasing.hpp"

#include <algorithm>
#include <exception>
#include <sstream>

#include "logging/log_record.hpp"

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
  buffers_.push_back(std::make_shared<ethernet::ReadBuffer>(handle_, bufferCapacity, timeouts_));
  states_.push_back(BufferState::fresh);
  touched_.push_back(0);
}

void ScatterBufferReleasing::startRead(std::size_t index) {
  buffers_[index]->readAsync(bufferCapacity);
  inFlight_.push_back(index);
  states_[index] = BufferState::pending;
}

void ScatterBufferReleasing::readAsync() {
  for (std::size_t i = 0; i < buffers_.size() && inFlight_.size() < readsInFlight; ++i) {
    if (canRead(states_[i])) {
      startRead(i);
    }
  }
  while (inFlight_.size() < readsInFlight) {
    grow();
    startRead(buffers_.size() - 1);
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
    states_[index] = BufferState::received;
    inFlight_.pop_front();
    ready_.push_back(index);
  }
  if (buffers_.size() >= shrinkFrom && canRead(states_.back())) {
    buffers_.pop_back();
    states_.pop_back();
    touched_.pop_back();
  }
  if (diagnostics_) {
    std::ostringstream letters;
    for (std::size_t i = 0; i < buffers_.size() && i < 50; ++i) letters << letter(states_[i]);
    logging::debug() << "Buffers ready for processing: " << ready_.size() << ", pending: " << inFlight_.size()
                     << ", pool size: " << buffers_.size() << ", " << letters.str();
  }
  engine.updatePending(static_cast<uint32_t>(inFlight_.size()));
  engine.updateProcessing(static_cast<uint32_t>(ready_.size()));
  while (!ready_.empty()) {
    auto index = ready_.front();
    auto& buffer = *buffers_[index];
    bool referenced = engine.process(buffer.bytes(), buffer.received(), queue, static_cast<uint16_t>(index));
    if (referenced) {
      states_[index] = BufferState::held;
      touched_[index] = std::max(touched_[index], residentBytes(buffer.received()));
      held_ += touched_[index];
    } else {
      buffer.reset();
      states_[index] = BufferState::free;
    }
    ready_.pop_front();
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
}

void ScatterBufferReleasing::releaseBuffers(session_protocol::StateEngine& engine, SessionRawSequences& queue) {
  releaser_(queue, [&](uint16_t id) {
    if (id < buffers_.size()) {
      if (states_[id] == BufferState::held) {
        held_ -= touched_[id];
      }
      buffers_[id]->reset();
      states_[id] = BufferState::free;
    } else {
      engine.releaseTemporary(id);
    }
  });
}

}  // namespace vornak
