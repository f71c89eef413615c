#include "qvInterface/qvCore/poll/QvEventProcessor.hpp"

#include "qvInterface/qvCore/CoreEvent.hpp"

namespace vornak::detail {

QvEventHolder::QvEventHolder(const QVEvent& event)
    : NodeData(getPathLower(event)), event_(&event) {}

std::unique_ptr<NodeData> QvEventIdentityProcessor::process(const QVEvent& event) {
  return std::make_unique<QvEventHolder>(event);
}

std::unique_ptr<QvEventProcessor> makeQvEventProcessor(const std::string& /*path*/,
                                                       std::uint32_t /*valueType*/,
                                                       bool /*convertWqtDemodVectorToSamples*/,
                                                       PollSession& /*session*/) {
  return std::make_unique<QvEventIdentityProcessor>();
}

}  // namespace vornak::detail
