#include "qvInterface/qvCore/session/commands/AsyncRepliesHandler.hpp"

#include "qvInterface/qvCore/session/async_requests.hpp"

namespace vornak::detail {

void AsyncRepliesHandler::visit(const QVEvent& event) {
  if (event.valueType == QV_VALUE_TYPE_ASYNC_REPLY && event.count != 0) {
    requests_.settleReplies(event, "ASYNC");
  }
}

}  // namespace vornak::detail
