#include "io/protocol/session/capnp/client/subscription_manager.hpp"

#include <utility>

#include <fmt/format.h>
#include <kj/vector.h>

#include "foundation/api_error.hpp"
#include "logging/severity.hpp"
#include "nodes/paths_and_props/node_path_strings.hpp"
#include "utils/kj/map_reduce.hpp"

namespace vornak {

using kj_asio::Hopefully;

namespace {

// Listing flags: recursive (1), absolute (2), leaves only (4), subscribed only (32).
constexpr std::uint32_t allLeaves = 1 | 2 | 4;
constexpr std::uint32_t subscribedLeaves = allLeaves | 32;

}  // namespace

namespace detail {

SubscriptionManagerImpl::SubscriptionManagerImpl(AsyncCapnpConnection& connection,
                                                 ValueSink& sink)
    : connection_(connection), sink_(sink) {}

Hopefully<void> SubscriptionManagerImpl::subscribe(const std::vector<std::string>& paths) {
  kj::Vector<kj::Promise<utils::ts::ExceptionOr<void>>> requests(paths.size());
  for (const auto& path : paths) {
    requests.add(subscribeToPath(path).takePromise());
  }
  return kj_asio::joinPromises(requests.releaseAsArray());
}

Hopefully<void> SubscriptionManagerImpl::subscribeToPath(const std::string& path) {
  if (subscriptions_.contains(path)) {
    return Hopefully<void>(utils::ts::ok());
  }
  return connection_.subscribe(path, sink_).then(
      [this, path](SubscriptionLifetime&& lifetime) {
        // A request that overtook this one has been recorded already; this lifetime ends
        // here, which detaches its receiver.
        subscriptions_.try_emplace(path, std::move(lifetime));
      });
}

std::vector<std::string> SubscriptionManagerImpl::unsubscribe(
    const std::vector<std::string>& paths) {
  std::vector<std::string> removed;
  for (const auto& path : paths) {
    if (unsubscribeFromPath(path)) {
      removed.push_back(path);
    }
  }
  if (!removed.empty()) {
    tasks_.fireAndForget(connection_.unsubscribe(removed),
                         kj_asio::LoggingTaskSet::defaultTaskDescription,
                         logging::Severity::debug);
  }
  return removed;
}

bool SubscriptionManagerImpl::unsubscribeFromPath(const std::string& path) {
  return subscriptions_.erase(path) > 0;
}

}  // namespace detail

SubscriptionManager::SubscriptionManager(AsyncCapnpConnection& connection, ValueSink& sink)
    : connection_(connection), impl_(connection, sink) {}

Hopefully<void> SubscriptionManager::subscribe(const NodePath& path) {
  return connection_.listNodes(path.string(), allLeaves)
      .then([this, text = path.string()](std::vector<std::string>&& leaves) {
        if (leaves.empty()) {
          QV_THROW(ApiNotFoundException(text));
        }
        if (leaves.size() > maxLeavesPerSubscribe) {
          QV_THROW(ApiLengthException(fmt::format(
              "Subscribing to '{}' would open {} subscriptions, one for each leaf node it names; "
              "one subscribe opens at most {}. Subscribe to fewer nodes at a time.",
              text, leaves.size(), maxLeavesPerSubscribe)));
        }
        return impl_.subscribe(leaves);
      });
}

Hopefully<std::vector<std::string>> SubscriptionManager::unsubscribe(const NodePath& path) {
  using Paths = std::vector<std::string>;
  return connection_.listNodes(path.string(), subscribedLeaves)
      .then([this, text = path.string()](Paths&& subscribed) -> Hopefully<Paths> {
        if (!subscribed.empty() || isWildcardPath(text)) {
          return kj::Promise<utils::ts::ExceptionOr<Paths>>(
              utils::ts::ExceptionOr<Paths>(impl_.unsubscribe(subscribed)));
        }
        // Nothing subscribed under a plain path: fine if the node exists at all.
        return connection_.listNodes(text, allLeaves).then([text](Paths&& existing) {
          if (existing.empty()) {
            QV_THROW(ApiNotFoundException(text));
          }
          return Paths{};
        });
      });
}

}  // namespace vornak
