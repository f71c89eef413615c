// The multi-node get of servers without one: every node's value is requested into the poll
// stream and collected from it under two time limits.

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <unordered_set>

#include <boost/algorithm/string/case_conv.hpp>

#include "logging/log_record.hpp"
#include "qvInterface/qvCore/nodes/CoreEvent.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeFactory.hpp"
#include "qvInterface/qvCore/poll/QvNodePostprocessor.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"

namespace vornak {

namespace {

// Nodes of the oldest server family that cannot be read as a value.
bool isUnreadableOnKt5(const std::string& path) {
  static const char* const unreadable[] = {"scopes/0/wave", "status/echowrite", "cpus/0/output", "/qv/trees",
                                           "/qv/mds/groups/0/keepalive"};
  return std::any_of(std::begin(unreadable), std::end(unreadable),
                     [&](const char* part) { return path.find(part) != std::string::npos; });
}

// What one get over the poll stream waits for and has received.
class PollGetCollector {
public:
  PollGetCollector(ClientSession& session, TimestampManager& timestamps, QVAPIVersion_enum apiLevel)
      : session_(session), timestamps_(timestamps), apiLevel_(apiLevel) {}

  void expect(const std::string& path) { pending_.insert(path); }
  void track(std::shared_ptr<utils::TimeTracker>& tracker, const std::string& path, uint32_t tag) {
    requests_.addRequest(tracker, ApiAsyncCommand::getAsEvent, path, tag);
  }
  bool waiting() const { return !pending_.empty() || !requests_.empty(); }
  const std::set<std::string>& pending() const { return pending_; }

  void process(const QVEvent& event) {
    if (event.valueType != QV_VALUE_TYPE_ASYNC_REPLY) {
      place(event);
      return;
    }
    // A request that failed leaves no value to wait for.
    for (const std::string& failed : requests_.settleReplies(event, "Get")) {
      pending_.erase(failed);
    }
  }

  // The node of `path`, moved out; null when none arrived.
  std::unique_ptr<QvNode> take(const std::string& path) {
    auto found = results_.find(path);
    if (found == results_.end()) {
      return nullptr;
    }
    auto node = std::move(found->second);
    results_.erase(found);
    return node;
  }

private:
  void place(const QVEvent& event) {
    const std::string path = getPathLower(event);
    if (!pending_.contains(path)) {
      return;
    }
    const bool vector = event.valueType == QV_VALUE_TYPE_VECTOR_DATA;
    std::unique_ptr<QvNode> node;
    if (auto earlier = results_.find(path); vector && earlier != results_.end()) {
      // A vector arrives in several events.
      node = std::move(earlier->second);
    } else {
      node = CoreNodeFactory::makeNode(event, apiLevel_);
    }
    node->resize(1);
    node->setTimeBase(session_.getTimeBase(path));
    node->appendData(event);
    timestamps_.stampUntimed(*node, path);
    if (vector && node->empty()) {
      throwLastDataChunkNotFound();
    }
    // An incomplete vector leaves its one chunk without a value.
    if (!vector || !node->emptyChunks()) {
      pending_.erase(path);
    }
    results_[path] = std::move(node);
  }

  ClientSession& session_;
  TimestampManager& timestamps_;
  QVAPIVersion_enum apiLevel_;
  AsyncRequestsContainer requests_;
  std::set<std::string> pending_;
  std::map<std::string, std::unique_ptr<QvNode>> results_;
};

}  // namespace

std::vector<std::unique_ptr<QvNode>> ClientSession::getNodesOverPoll(const NodePaths& paths,
                                                                     std::chrono::milliseconds overall,
                                                                     std::chrono::milliseconds inactivity,
                                                                     uint32_t flags) {
  constexpr uint32_t listLeaves = QV_LIST_NODES_RECURSIVE | QV_LIST_NODES_ABSOLUTE | QV_LIST_NODES_LEAVESONLY;
  std::vector<std::string> targets;
  std::unordered_set<std::string> listed;
  // No path at all lists from the root.
  const NodePaths root{NodePath("/")};
  for (const NodePath& expression : paths.empty() ? root : paths) {
    for (auto& path : connection_->listNodes(NodePaths(expression), flags | listLeaves)) {
      boost::algorithm::to_lower(path);
      // Overlapping expressions list a node more than once; it is requested and returned once.
      if (listed.insert(path).second) {
        targets.push_back(std::move(path));
      }
    }
  }
  if (connection_->isKt5Server()) {
    std::erase_if(targets, isUnreadableOnKt5);
  }

  PollGetCollector collector(*this, *timestampManager_, apiLevel_);
  // All requests go out before the wait; from the eleventh on, one event is taken after each so
  // that the replies do not pile up.
  constexpr std::size_t requestsBeforeDraining = 10;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const auto& path = targets[i];
    const uint32_t tag = nextTag();
    if (connection_->asyncGetValueAsPollData(NodePath(path), tag)) {
      collector.track(timeTracker_, path, tag);
    }
    collector.expect(path);
    if (i >= requestsBeforeDraining) {
      pollData(*event_, std::chrono::milliseconds(0));
      if (isValid(*event_)) {
        collector.process(*event_);
      }
    }
  }

  auto tracker = utils::TimeTracker::makeShared();
  utils::IntervalTimer overallTimer(*tracker, overall);
  utils::IntervalTimer inactivityTimer(*tracker, inactivity);
  while (collector.waiting()) {
    if (overallTimer.expired() || inactivityTimer.expired()) {
      if (!collector.pending().empty()) {
        std::ostringstream missing;
        for (const auto& path : collector.pending()) {
          missing << '\n' << path;
        }
        logging::warning() << "Unable to get node(s):" << missing.str();
      }
      break;
    }
    pollData(*event_, std::chrono::milliseconds(100));
    if (isValid(*event_)) {
      inactivityTimer.restart();
      collector.process(*event_);
    }
    tracker->updateTime();
  }

  std::vector<std::unique_ptr<QvNode>> nodes;
  for (const auto& path : targets) {
    if (auto node = collector.take(path)) {
      postprocessor_->postprocess(*node);
      nodes.push_back(std::move(node));
    }
  }
  return nodes;
}

}  // namespace vornak
