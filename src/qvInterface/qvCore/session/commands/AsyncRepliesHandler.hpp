#pragma once

#include "qvInterface/qvCore/poll/NodeData.hpp"

namespace vornak {

class AsyncRequestsContainer;

namespace detail {

// Matches the replies to tagged asynchronous requests that arrive in the poll stream with the
// requests the session tracks, logs what does not fit, and stops tracking the answered ones.
class AsyncRepliesHandler final : public NodeDataVisitor {
public:
  explicit AsyncRepliesHandler(AsyncRequestsContainer& requests) : requests_(requests) {}

  using NodeDataVisitor::visit;
  void visit(const QVEvent& event) override;
  // Only replies need their records, and replies are never left in the receive buffer.
  void visit(ReceivedEvent& received) override {
    if (received.head().valueType == QV_VALUE_TYPE_ASYNC_REPLY) {
      visit(received.event());
    }
  }

private:
  AsyncRequestsContainer& requests_;
};

}  // namespace detail
}  // namespace vornak
