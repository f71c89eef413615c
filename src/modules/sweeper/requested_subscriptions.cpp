#include "modules/sweeper/requested_subscriptions.hpp"

#include <algorithm>
#include <vector>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>

#include "nodes/paths_and_props/path_signal_components.hpp"
#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "nodes/paths_and_props/node_path_strings.hpp"
#include "qvInterface/qvCore/grids/PathSignalPair.hpp"

namespace vornak::detail {

namespace {

std::string nodePart(const std::string& path) { return PathSignalPair(boost::algorithm::to_lower_copy(path)).path; }

// Whether `node` is `path` or lies below it.
bool onPath(const std::string& node, const std::string& path) {
  return node == path || (boost::algorithm::starts_with(node, path) && node.size() > path.size() &&
                          (path.back() == '/' || node[path.size()] == '/'));
}

}  // namespace

void RequestedSubscriptions::add(const std::string& path) {
  const std::string node = nodePart(path);
  // Module nodes are the module's own, and a wildcard may rightly match nothing yet.
  if (isWildcardPath(node) || extractDeviceFromPath(node).empty()) {
    return;
  }
  std::lock_guard lock(mutex_);
  paths_.insert(node);
}

void RequestedSubscriptions::remove(const std::string& path) {
  const std::string node = nodePart(path);
  std::lock_guard lock(mutex_);
  if (isBlanketWildcard(node)) {
    paths_.clear();
    return;
  }
  if (isWildcardPath(node)) {
    const auto branch = makePathRegex(node, true);
    std::erase_if(paths_, [&](const std::string& kept) { return isBranch(kept, branch); });
    return;
  }
  std::erase_if(paths_, [&](const std::string& kept) { return onPath(kept, node); });
}

void RequestedSubscriptions::checkRecordable(const BasicCoreModule::SubscriptionTable& subscribed) const {
  std::vector<std::string> unmatched;
  {
    std::lock_guard lock(mutex_);
    for (const auto& path : paths_) {
      const bool matched = std::any_of(subscribed.begin(), subscribed.end(),
                                       [&](const auto& entry) { return onPath(entry.first, path); });
      if (!matched) {
        unmatched.push_back(path);
      }
    }
  }
  for (const auto& path : unmatched) {
    logging::warning() << "The sweep is subscribed to " << path << ", which is no node of the devices.";
  }
  if (!unmatched.empty()) {
    QV_THROW(QVAPIException("The sweep cannot be prepared: the subscribed node " + unmatched.front() +
                            " does not exist on the device. Unsubscribe it to sweep the others."));
  }
  // Points advance only on the samples of the nodes the caller subscribed.
  if (std::none_of(subscribed.begin(), subscribed.end(), [](const auto& entry) { return entry.second.data; })) {
    QV_THROW(QVAPIException("The sweep cannot be prepared: no node is subscribed, so no point would ever be "
                            "measured."));
  }
}

}  // namespace vornak::detail
