#include "qvInterface/qvCore/session/commands/PollNodeData.hpp"

#include "qvInterface/qvCore/poll/SessionPollNodeData.hpp"

namespace vornak {

void PollNodeData::execute(detail::SessionPollNodeData& source) {
  result_ = source.execute(timeout_, lending_, tree_);
}

bool ConfigurePollNodeData::execute(detail::SessionPollNodeData& source) {
  source.configure(convertWqtDemodVectorToSamples_);
  return convertWqtDemodVectorToSamples_;
}

}  // namespace vornak
