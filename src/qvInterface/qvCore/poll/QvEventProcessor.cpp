#include "qvInterface/qvCore/poll/QvEventProcessor.hpp"

#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#include "foundation/api_error.hpp"
#include "qvInterface/qvCore/nodes/CoreEvent.hpp"
#include "qvInterface/qvCore/poll/CoreVectorDeserializer.hpp"
#include "qvInterface/qvCore/poll/wqt/WqtDeserializer.hpp"
#include "utils/recycling_resource.hpp"

namespace vornak {

const QVEvent& ReceivedEvent::event() {
  if (whole_ || records_.blocks.empty()) {
    return event_;
  }
  std::uint64_t count = 0;
  const std::span<const ReceivedBlock> blocks = records_.blocks;
  // A kept item's records lie in its own event already, one block after the other.
  if (blocks.front().bytes == event_.data) {
    for (const ReceivedBlock& block : blocks) {
      count += block.count;
    }
  } else {
    copied_.assign(blocks.begin(), blocks.end());
    std::size_t offset = 0;
    for (ReceivedBlock& block : copied_) {
      // The connection makes no run longer than an event holds.
      if (block.size > sizeof event_.data - offset) {
        QV_THROW(ApiLengthException());
      }
      if (block.size > 0) {
        std::memcpy(event_.data + offset, block.bytes, block.size);
      }
      block.bytes = event_.data + offset;
      offset += block.size;
      count += block.count;
    }
    // From here on the copy is read, whatever becomes of the receive buffer.
    records_.blocks = copied_;
  }
  event_.count = static_cast<std::uint32_t>(count);
  event_.records.untyped = event_.data;
  whole_ = true;
  return event_;
}

}  // namespace vornak

namespace vornak::detail {

namespace {

// The memory of the last received-event holder that the thread dropped, kept for its next one.
utils::RecyclingResource& spareHolder() {
  thread_local utils::RecyclingResource memory(1);
  return memory;
}

}  // namespace

void* ReceivedEventHolder::operator new(std::size_t size) {
  return spareHolder().allocate(size, alignof(ReceivedEventHolder));
}

void ReceivedEventHolder::operator delete(void* memory, std::size_t size) noexcept {
  if (memory != nullptr) {
    spareHolder().deallocate(memory, size, alignof(ReceivedEventHolder));
  }
}

QvEventHolder::QvEventHolder(const QVEvent& event)
    : NodeData(getPathLower(event)), event_(&event) {}

std::unique_ptr<NodeData> QvEventIdentityProcessor::process(const QVEvent& event) {
  return std::make_unique<QvEventHolder>(event);
}

std::unique_ptr<NodeData> QvEventIdentityProcessor::process(const std::string& path, ReceivedEvent received) {
  return std::make_unique<ReceivedEventHolder>(path, std::move(received));
}

std::unique_ptr<QvEventProcessor> makeQvEventProcessor(const std::string& path,
                                                       std::uint32_t valueType,
                                                       bool convertWqtDemodVectorToSamples,
                                                       PollSession& session) {
  switch (valueType) {
    case QV_VALUE_TYPE_VECTOR_DATA:
      return std::make_unique<CoreVectorDeserializer>(path);
    case QV_VALUE_TYPE_WQT_WAVEFORM_VECTOR_DATA:
      return std::make_unique<WqtDeserializer<WqtWaveformVectorData>>(path, session);
    case QV_VALUE_TYPE_WQT_RESULT_LOGGER_VECTOR_DATA:
      return std::make_unique<WqtDeserializer<WqtResultLoggerVectorData>>(path, session);
    case QV_VALUE_TYPE_WQT_SCOPE_VECTOR_DATA:
      return std::make_unique<WqtDeserializer<WqtScopeVectorData>>(path, session);
    case QV_VALUE_TYPE_WQT_DEMODULATOR_VECTOR_DATA:
      if (convertWqtDemodVectorToSamples) {
        return std::make_unique<WqtDemodSampleDeserializer>(path, session);
      }
      return std::make_unique<WqtDeserializer<WqtDemodulatorVectorData>>(path, session);
    default:
      return std::make_unique<QvEventIdentityProcessor>();
  }
}

}  // namespace vornak::detail
