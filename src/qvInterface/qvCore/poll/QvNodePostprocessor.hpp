#pragma once

#include "qvInterface/qvCore/nodes/QvNode.hpp"
#include "qvInterface/qvCore/poll/PollSession.hpp"

namespace vornak::detail {

// Applies to whole nodes (read with a node get rather than polled) the conversions that the
// event processors apply to streamed WQT vectors: scope vectors are scaled, demodulator vectors
// get their dt in time-stamp ticks. Other nodes stay as they are. The session must outlive it.
class QvNodePostprocessor {
public:
  explicit QvNodePostprocessor(PollSession& session) : session_(session) {}

  void postprocess(QvNode& node);

private:
  PollSession& session_;
};

}  // namespace vornak::detail
