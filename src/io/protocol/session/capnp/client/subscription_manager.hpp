#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "nodes/paths_and_props/node_path.hpp"
#include "io/protocol/session/capnp/client/async_capnp_connection.hpp"
#include "io/protocol/session/capnp/client/sink.hpp"
#include "io/protocol/session/capnp/client/subscription.hpp"
#include "io/protocol/session/capnp/client/subscription_ledger.hpp"
#include "utils/kj/hopefully.hpp"
#include "utils/kj/task_sets.hpp"

namespace vornak {

namespace detail {

// The leaf subscriptions of one kernel connection: at most one per path, with no count of how
// often a path was subscribed, each held in the session's ledger from the moment it is asked
// for until it ends. Lives on the connection's event-loop thread.
class SubscriptionManagerImpl {
public:
  using ValueSink = Sink<vornak_capnp::AnnotatedValue::Reader>;

  // Requests in flight at a time within one subscribe: the loop turns between them, so that a
  // caller that stops waiting is heard at once, and few are sent after it has.
  static constexpr std::size_t window = 256;

  // All three must outlive the object.
  SubscriptionManagerImpl(AsyncCapnpConnection& connection, ValueSink& sink,
                          SubscriptionLedger& ledger);
  ~SubscriptionManagerImpl();
  SubscriptionManagerImpl(const SubscriptionManagerImpl&) = delete;
  SubscriptionManagerImpl& operator=(const SubscriptionManagerImpl&) = delete;

  // Subscribes the leaves of `paths` that are not subscribed yet, `window` at a time, after
  // claiming them all in the ledger (whose refusal is thrown here, before any is asked for).
  // The first failure in list order is the result, and a call that fails keeps nothing it
  // opened: no more leaves are asked for once the window in flight has failed, the ones it made
  // end, their room in the ledger comes back, and the kernel is told to end those it asked
  // for; leaves subscribed before the call stay. A subscribe whose result is dropped before it
  // settles (its caller stopped waiting) ends alike, at once.
  kj_asio::Hopefully<void> subscribe(const std::string& expression,
                                     const std::vector<std::string>& paths);
  // Forgets the subscribed ones among `paths` at once and tells the kernel without waiting;
  // returns them in list order.
  std::vector<std::string> unsubscribe(const std::vector<std::string>& paths);
  // The subscribed leaves that `expression` names or that lie below a node it names.
  std::vector<std::string> subscribedAtOrBelow(const std::string& expression) const;
  std::size_t numSubscriptions() const noexcept { return subscriptions_.size(); }
  // Subscribed, or asked for and not answered yet.
  std::size_t numClaimed() const noexcept { return subscriptions_.size() + asked_.size(); }

private:
  struct Call;

  kj::Promise<void> askNext(Call& call);
  void settle(Call& call, std::size_t index, utils::ts::ExceptionOr<SubscriptionLifetime>&& outcome);
  // Ends what a failed or abandoned call made and gives back what it claimed; tells the kernel
  // to end what the call asked for and nobody else holds or waits for (a request that cannot
  // be made for want of memory is logged).
  void giveBack(Call& call) noexcept;

  AsyncCapnpConnection& connection_;
  ValueSink& sink_;
  SubscriptionLedger& ledger_;
  std::map<std::string, SubscriptionLifetime> subscriptions_;
  // Claimed by a subscribe that has not had the answer yet, once for each such subscribe.
  std::multiset<std::string> asked_;
  std::set<Call*> calls_;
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

  // The three references must outlive the manager.
  SubscriptionManager(AsyncCapnpConnection& connection, ValueSink& sink,
                      SubscriptionLedger& ledger);

  // Fails with ApiNotFoundException when the expression names no leaf, and with
  // QVAPIException, before any leaf is subscribed, when its new leaves would take the
  // session past the ledger's bound or a leaf's name is longer than the ledger takes; such a
  // listing is refused before its entries become strings.
  kj_asio::Hopefully<void> subscribe(const NodePath& path);
  // The leaves whose subscriptions ended: those the kernel lists as subscribed under `path`,
  // and this session's own under it, which end whatever the kernel lists. A path that names no
  // subscribed leaf gives an empty list when it has a wildcard or exists, and
  // ApiNotFoundException otherwise. A listing of subscribed leaves too long for the bound is
  // refused as a subscribe's is.
  kj_asio::Hopefully<std::vector<std::string>> unsubscribe(const NodePath& path);

  std::size_t numSubscriptions() const noexcept { return impl_.numSubscriptions(); }

private:
  // The check of a listing of `text` against the session's bound: its count and its names.
  AsyncCapnpConnection::ListingCheck listingCheck(const std::string& text) const;

  AsyncCapnpConnection& connection_;
  SubscriptionLedger& ledger_;
  detail::SubscriptionManagerImpl impl_;
};

}  // namespace vornak
