#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nodes/paths_and_props/node_path.hpp"
#include "io/protocol/session/capnp/client/async_capnp_connection.hpp"
#include "io/protocol/session/capnp/client/sink.hpp"
#include "io/protocol/session/capnp/client/subscription.hpp"
#include "utils/kj/hopefully.hpp"
#include "utils/kj/task_sets.hpp"

namespace vornak {

namespace detail {

// The leaf subscriptions of one kernel connection: at most one per path, with no count of how
// often a path was subscribed. Lives on the connection's event-loop thread.
class SubscriptionManagerImpl {
public:
  using ValueSink = Sink<vornak_capnp::AnnotatedValue::Reader>;

  // Both references must outlive the object.
  SubscriptionManagerImpl(AsyncCapnpConnection& connection, ValueSink& sink);

  // All requests are in flight together; the first failure in list order is the result.
  kj_asio::Hopefully<void> subscribe(const std::vector<std::string>& paths);
  kj_asio::Hopefully<void> subscribeToPath(const std::string& path);
  // Forgets the subscribed ones among `paths` at once and tells the kernel without waiting;
  // returns them in list order.
  std::vector<std::string> unsubscribe(const std::vector<std::string>& paths);
  bool unsubscribeFromPath(const std::string& path);
  std::size_t numSubscriptions() const noexcept { return subscriptions_.size(); }

private:
  AsyncCapnpConnection& connection_;
  ValueSink& sink_;
  std::map<std::string, SubscriptionLifetime> subscriptions_;
  // Declared last: pending unsubscribe requests go before the subscriptions end.
  kj_asio::LoggingTaskSet tasks_;
};

}  // namespace detail

// Subscribes and unsubscribes path expressions of one kernel, one leaf node at a time, and
// lets the received values reach the sink. Pending results refer to the manager: the owner
// drops them before it destroys the manager.
class SubscriptionManager {
public:
  using ValueSink = detail::SubscriptionManagerImpl::ValueSink;

  // Both references must outlive the manager.
  SubscriptionManager(AsyncCapnpConnection& connection, ValueSink& sink);

  // A subscription of a leaf holds about 13 KB on both ends: one subscribe opens at most this
  // many, far more than an instrument lists.
  static constexpr std::size_t maxLeavesPerSubscribe = 50'000;

  // Fails with ApiNotFoundException when the expression names no leaf, and with
  // ApiLengthException, before any leaf is subscribed, when it names more than
  // `maxLeavesPerSubscribe`.
  kj_asio::Hopefully<void> subscribe(const NodePath& path);
  // The leaves whose subscriptions ended. A path that names no subscribed leaf gives an empty
  // list when it has a wildcard or exists, and ApiNotFoundException otherwise.
  kj_asio::Hopefully<std::vector<std::string>> unsubscribe(const NodePath& path);

  std::size_t numSubscriptions() const noexcept { return impl_.numSubscriptions(); }

private:
  AsyncCapnpConnection& connection_;
  detail::SubscriptionManagerImpl impl_;
};

}  // namespace vornak
