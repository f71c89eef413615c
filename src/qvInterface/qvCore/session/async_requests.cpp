#include "qvInterface/qvCore/session/async_requests.hpp"

#include <ostream>

#include <boost/regex.hpp>

#include "foundation/never_destroyed.hpp"
#include "logging/log_record.hpp"
#include "qvInterface/qvCore/nodes/CoreEvent.hpp"

namespace vornak {

namespace {

// Streaming nodes deliver their value through the stream anyway, so a get-as-event request on
// one of them may stay unanswered without anything being lost.
const auto& streamindNodexRegex = neverDestroyed<boost::regex>(
    "/dev[0-9]+/"
    "(aucarts/[0-9]+/sample|aupolars/[0-9]+/sample|auxins/[0-9]+/sample|boxcars/[0-9]+/sample"
    "|cnts/[0-9]+/sample|demods/[0-9]+/sample|dios/[0-9]+/input|inputpwas/[0-9]+/wave"
    "|outputpwas/[0-9]+/wave|pids/[0-9]+/stream/(shift|value|error)|scopes/[0-9]+/stream/sample"
    "|scopes/[0-9]+/wave|stats/cmdstream/packetslost|stats/datastream/packetslost)");

}  // namespace

bool isValidApiAsyncCommand(std::uint16_t command) { return command < 7; }

std::ostream& operator<<(std::ostream& os, ApiAsyncCommand command) {
  return os << static_cast<unsigned>(command);
}

void AsyncRequestsContainer::addRequest(std::shared_ptr<utils::TimeTracker>& tracker, ApiAsyncCommand command,
                                        std::string path, std::uint32_t tag) {
  tracker->updateTime();
  auto& request = requests_.emplace_back(command, std::move(path), tag);
  request.expiry = utils::IntervalTimer(*tracker, replyTimeout_);
  index_.emplace(tag, std::prev(requests_.end()));
}

const AsyncRequest& AsyncRequestsContainer::getByTag(std::uint32_t tag) const {
  auto found = index_.find(tag);
  return found == index_.end() ? none_ : *found->second;
}

void AsyncRequestsContainer::eraseByTag(std::uint32_t tag) {
  auto found = index_.find(tag);
  if (found != index_.end()) {
    erase(found->second);
  }
}

void AsyncRequestsContainer::eraseExpired(std::shared_ptr<utils::TimeTracker>& tracker) {
  tracker->updateTime();
  // Every request waits the same time, so they expire in the order they were added.
  while (!requests_.empty() && requests_.front().expiry.expired()) {
    const auto& request = requests_.front();
    if (request.command != ApiAsyncCommand::getAsEvent || !boost::regex_match(request.path, streamindNodexRegex)) {
      logging::error() << "ASYNC: no reply for tag=" << request.tag << " within timeout=" << replyTimeout_.count()
                       << "s" << ", cmd=" << request.command << ", path=" << request.path << " - stop tracking";
    }
    erase(requests_.begin());
  }
}

std::optional<std::string> AsyncRequestsContainer::settleReply(const QVAsyncReply& reply, const std::string& eventPath,
                                                               std::string_view prefix) {
  auto found = index_.find(reply.tag);
  // Tag 0 marks no request, whatever was added under it.
  if (reply.tag == 0 || found == index_.end()) {
    logging::error() << prefix << ": no request tracking with tag=" << reply.tag << ", cmd=" << reply.command
                     << " on path '" << eventPath << "'.";
    return std::nullopt;
  }
  const AsyncRequest& request = *found->second;
  if (static_cast<std::uint16_t>(request.command) != reply.command) {
    logging::error() << prefix << ": cmd=" << reply.command << " in reply with tag=" << reply.tag
                     << " does not match cmd=" << request.command << " in the request with the same tag";
  }
  std::optional<std::string> failed;
  if (reply.resultcode != 0) {
    logging::error() << prefix << ": got error=" << reply.resultcode << " reply for request with tag=" << reply.tag
                     << ", cmd=" << reply.command << ", path=" << request.path;
    failed = request.path;
  }
  erase(found->second);
  return failed;
}

std::vector<std::string> AsyncRequestsContainer::settleReplies(const QVEvent& event, std::string_view prefix) {
  std::vector<std::string> failed;
  if (!eventHolds(event, std::size_t{event.count} * sizeof(QVAsyncReply))) {
    return failed;
  }
  const std::string path = getPath(event);
  for (uint32_t i = 0; i < event.count; ++i) {
    if (auto failedPath = settleReply(event.records.asyncReply[i], path, prefix)) {
      failed.push_back(std::move(*failedPath));
    }
  }
  return failed;
}

void AsyncRequestsContainer::erase(List::iterator request) {
  // A request added under a tag that was already tracked is not in the index.
  auto indexed = index_.find(request->tag);
  if (indexed != index_.end() && indexed->second == request) {
    index_.erase(indexed);
  }
  requests_.erase(request);
}

}  // namespace vornak
