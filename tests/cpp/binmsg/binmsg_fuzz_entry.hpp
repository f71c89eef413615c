#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/Exception.hpp"
#include "io/protocol/session/binmsg/error_payload.hpp"
#include "io/protocol/session/binmsg/scope_frames_tracker.hpp"
#include "io/session/state_engine.hpp"
#include "io/protocol/session/binmsg/value_payload.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeFactory.hpp"

namespace vornak::test {

// The records a poll leaves in the receive buffer must be refused or taken exactly as the copy
// into the event is, hold the same bytes, and go into a node from where they lie (unaligned).
inline void checkLentRecords(const uint8_t* cursor, const uint8_t* end, QVEvent& event, QVAPIVersion_enum level) {
  const uint8_t* lendCursor = cursor;
  std::optional<ReceivedBlock> lent;
  try {
    lent = lendEventData(lendCursor, end, event);
  } catch (const Exception&) {
  }
  try {
    setEventData(cursor, end, event);
  } catch (const Exception&) {
    if (lent) {
      std::abort();
    }
    throw;
  }
  if (!lent || lendCursor != cursor || lent->size != static_cast<std::size_t>(end - lent->bytes) ||
      (lent->size > 0 && std::memcmp(lent->bytes, event.data, lent->size) != 0)) {
    std::abort();
  }
  auto node = CoreNodeFactory::makeNode(event, level);
  node->resize(1);
  if (!node->appendReceived(event, lent->bytes, lent->size)) {
    node->appendData(event);
  }
}

// Feeds arbitrary bytes, as a server would send them, through the stream decoder and every
// payload decoder of the binary-message connection. Rejecting input with the system's
// exceptions is fine; anything else (a crash, a sanitizer report, another exception) is a
// fault. The first byte chooses the read size and the API level.
inline void fuzzBinmsgDecoders(const uint8_t* data, std::size_t size) {
  if (size < 1) {
    return;
  }
  static const QVAPIVersion_enum levels[] = {QV_API_LEVEL1, QV_API_LEVEL4, QV_API_LEVEL6};
  const std::size_t readSize = 1 + (data[0] & 0x1F) * 7;
  const auto level = levels[(data[0] >> 5) % 3];
  ++data;
  --size;

  session_protocol::StateEngine engine{32768};
  SessionRawSequences queue;
  std::deque<std::vector<uint8_t>> reads;
  try {
    for (std::size_t at = 0; at < size; at += readSize) {
      reads.emplace_back(data + at, data + std::min(size, at + readSize));
      engine.process(reads.back().data(), reads.back().size(), queue, static_cast<uint16_t>(reads.size() % 13));
    }
  } catch (const Exception&) {
  }

  static auto event = std::make_unique<QVEvent>();
  auto time = std::make_shared<utils::TimeTracker>();
  std::map<std::string, std::unique_ptr<ScopeFramesTracker>> trackers;
  SessionRawSequenceQueueIndex index;
  index.adjust(queue);
  while (index < queue.size()) {
    auto& sequence = queue[index()];
    ++index;
    if (sequence.isReleased()) {
      continue;
    }
    try {
      if (sequence.type() == MessageType::error) {
        getErrorInformation(sequence);
        sequence.markReleased();
      } else if (sequence.type() == MessageType::value) {
        ApiDeserializer::fillEvent(sequence, *event);
        const uint8_t* cursor = sequence.start();
        auto valueType = getValueType(cursor, sequence.end());
        event->count = getCount(cursor, sequence.end());
        auto path = getPath(cursor, sequence.end());
        if (valueType == QV_VALUE_TYPE_SCOPE_WAVE) {
          auto& tracker = trackers[path];
          if (!tracker) {
            tracker = std::make_unique<ScopeFramesTracker>(queue, time, path, level, std::chrono::milliseconds(0));
          }
          tracker->process(*event, index);
        } else {
          sequence.markReleased();
          event->valueType = valueType;
          if (isLendableValueType(valueType)) {
            checkLentRecords(cursor, sequence.end(), *event, level);
          } else {
            setEventData(cursor, sequence.end(), *event);
          }
        }
      } else {
        sequence.markReleased();
      }
    } catch (const Exception&) {
      sequence.markReleased();
    }
  }
  time->updateTime();
  for (auto& [path, tracker] : trackers) {
    tracker->hasTimeoutExpired(*event);
  }
}

}  // namespace vornak::test
