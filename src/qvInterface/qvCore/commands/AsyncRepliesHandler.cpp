#include "qvInterface/qvCore/commands/AsyncRepliesHandler.hpp"

#include "qvInterface/qvCore/CoreEvent.hpp"
#include "qvInterface/qvCore/client_session/async_requests.hpp"

namespace vornak::detail {

void AsyncRepliesHandler::visit(const QVEvent& event) {
  if (event.valueType != QV_VALUE_TYPE_ASYNC_REPLY || event.count == 0 ||
      !eventHolds(event, std::size_t{event.count} * sizeof(QVAsyncReply))) {
    return;
  }
  const std::string path = getPath(event);
  for (uint32_t i = 0; i < event.count; ++i) {
    requests_.settleReply(event.records.asyncReply[i], path, "ASYNC");
  }
}

}  // namespace vornak::detail
