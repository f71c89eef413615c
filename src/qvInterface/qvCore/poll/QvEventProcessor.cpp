#include "qvInterface/qvCore/poll/QvEventProcessor.hpp"

#include <cstring>

#include "qvInterface/qvCore/nodes/CoreEvent.hpp"
#include "qvInterface/qvCore/poll/CoreVectorDeserializer.hpp"
#include "qvInterface/qvCore/poll/wqt/WqtDeserializer.hpp"
#include "utils/recycling_resource.hpp"

namespace vornak {

const QVEvent& ReceivedEvent::event() {
  if (!copied_) {
    if (records_.size > 0) {
      std::memcpy(event_.data, records_.bytes, records_.size);
    }
    event_.records.untyped = event_.data;
    // From here on the copy is read, whatever becomes of the receive buffer.
    records_.bytes = event_.data;
    copied_ = true;
  }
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
  return std::make_unique<ReceivedEventHolder>(path, received);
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
