#include "qvInterface/qvCore/poll/QvEventVectorAssembler.hpp"

#include <utility>

namespace vornak::detail {

std::optional<CoreVectorData> QvEventVectorAssembler::appendEvent(const QVEvent& event) {
  if (!assembling_.updateFrom(event)) {
    return std::nullopt;
  }
  // The completed vector keeps its buffers; the next transfer gets new ones.
  std::optional<CoreVectorData> complete(std::in_place, assembling_);
  assembling_ = CoreVectorData();
  return complete;
}

}  // namespace vornak::detail
