#include "io/protocol/session/capnp/client/subscription_manager.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <string_view>
#include <utility>

#include <kj/vector.h>

#include "foundation/api_error.hpp"
#include "logging/exception_logging.hpp"
#include "logging/severity.hpp"
#include "nodes/paths_and_props/node_path_regex.hpp"
#include "nodes/paths_and_props/node_path_strings.hpp"

namespace vornak {

using kj_asio::Hopefully;
using utils::ts::ExceptionOr;

namespace {

// Listing flags: recursive (1), absolute (2), leaves only (4), subscribed only (32).
constexpr std::uint32_t allLeaves = 1 | 2 | 4;
constexpr std::uint32_t subscribedLeaves = allLeaves | 32;

}  // namespace

namespace detail {

// One subscribe of new leaves; owned by its result, so that dropping the result abandons it.
struct SubscriptionManagerImpl::Call {
  SubscriptionManagerImpl* manager = nullptr;
  enum class Leaf : std::uint8_t { claimed, made, settled };

  // Claimed in the ledger, in list order; [0, asked) have been asked for.
  std::vector<std::string> leaves;
  std::vector<Leaf> states;
  std::size_t asked = 0;
  bool settled = false;
  std::size_t failedAt = std::numeric_limits<std::size_t>::max();
  std::exception_ptr failure;

  Call() = default;
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  ~Call() {
    if (manager != nullptr) {
      manager->calls_.erase(this);
      if (!settled) {
        manager->giveBack(*this);
      }
    }
  }
};

SubscriptionManagerImpl::SubscriptionManagerImpl(AsyncCapnpConnection& connection,
                                                 ValueSink& sink, SubscriptionLedger& ledger)
    : connection_(connection), sink_(sink), ledger_(ledger) {}

SubscriptionManagerImpl::~SubscriptionManagerImpl() {
  for (Call* call : calls_) {
    call->manager = nullptr;
  }
  ledger_.release(numClaimed());
}

Hopefully<void> SubscriptionManagerImpl::subscribe(const std::string& expression,
                                                   const std::vector<std::string>& paths) {
  auto call = kj::heap<Call>();
  std::set<std::string_view> listed;
  for (const auto& path : paths) {
    if (!subscriptions_.contains(path) && listed.insert(path).second) {
      call->leaves.push_back(path);
    }
  }
  try {
    ledger_.claim(expression, call->leaves);
  } catch (...) {
    return Hopefully<void>(utils::ts::wrapCurrentException());
  }
  call->states.assign(call->leaves.size(), Call::Leaf::claimed);
  asked_.insert(call->leaves.begin(), call->leaves.end());
  call->manager = this;
  calls_.insert(call.get());
  if (call->leaves.empty()) {
    call->settled = true;
    return Hopefully<void>(utils::ts::ok());
  }
  Call& running = *call;
  return Hopefully<void>(askNext(running)
                             .then([this, &running]() -> ExceptionOr<void> {
                               running.settled = true;
                               if (running.failure) {
                                 giveBack(running);
                                 return ExceptionOr<void>(running.failure);
                               }
                               return utils::ts::ok();
                             })
                             .attach(kj::mv(call)));
}

kj::Promise<void> SubscriptionManagerImpl::askNext(Call& call) {
  const std::size_t begin = call.asked;
  const std::size_t end = std::min(call.leaves.size(), begin + window);
  kj::Vector<kj::Promise<void>> answers(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    call.asked = i + 1;
    answers.add(connection_.subscribe(call.leaves[i], sink_)
                    .takePromise()
                    .then([this, &call, i](ExceptionOr<SubscriptionLifetime>&& outcome) {
                      settle(call, i, std::move(outcome));
                    }));
  }
  return kj::joinPromises(answers.releaseAsArray()).then([this, &call]() -> kj::Promise<void> {
    // A failed leaf fails the call, and a failed call keeps nothing: no more are asked for.
    if (call.asked == call.leaves.size() || call.failure) {
      return kj::READY_NOW;
    }
    return askNext(call);
  });
}

void SubscriptionManagerImpl::settle(Call& call, std::size_t index,
                                     ExceptionOr<SubscriptionLifetime>&& outcome) {
  const std::string& path = call.leaves[index];
  asked_.erase(asked_.find(path));
  call.states[index] = Call::Leaf::settled;
  if (outcome.hasException()) {
    ledger_.release(1);
    if (index < call.failedAt) {
      call.failedAt = index;
      call.failure = outcome.exception();
    }
    return;
  }
  // A subscribe that overtook this one has been recorded already; this lifetime ends here,
  // which detaches its receiver.
  if (subscriptions_.try_emplace(path, std::move(outcome.unwrap())).second) {
    call.states[index] = Call::Leaf::made;
  } else {
    ledger_.release(1);
  }
}

void SubscriptionManagerImpl::giveBack(Call& call) noexcept {
  // Erasing allocates nothing: the room comes back whatever happens after.
  for (std::size_t i = 0; i < call.leaves.size(); ++i) {
    const auto& path = call.leaves[i];
    if (call.states[i] == Call::Leaf::made) {
      ledger_.release(subscriptions_.erase(path));
    } else if (call.states[i] == Call::Leaf::claimed) {
      asked_.erase(asked_.find(path));
      ledger_.release(1);
    }
  }
  try {
    // The kernel may have opened any leaf asked for, also one it refused or has not answered
    // yet; it hears of their end after their requests. A leaf that another subscribe holds or
    // waits for is that one's to end.
    std::vector<std::string> opened;
    for (std::size_t i = 0; i < call.asked; ++i) {
      const auto& path = call.leaves[i];
      if (!subscriptions_.contains(path) && !asked_.contains(path)) {
        opened.push_back(path);
      }
    }
    if (!opened.empty()) {
      tasks_.fireAndForget(connection_.unsubscribe(opened),
                           kj_asio::LoggingTaskSet::defaultTaskDescription,
                           logging::Severity::debug);
    }
  } catch (...) {
    logException(logging::Severity::debug, std::current_exception(), "ended subscribe");
  }
}

std::vector<std::string> SubscriptionManagerImpl::unsubscribe(
    const std::vector<std::string>& paths) {
  std::vector<std::string> removed;
  for (const auto& path : paths) {
    if (subscriptions_.erase(path) > 0) {
      ledger_.release(1);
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

std::vector<std::string> SubscriptionManagerImpl::subscribedAtOrBelow(const std::string& expression) const {
  const NodePathRegex names(isBlanketWildcard(expression) ? "/*" : expression);
  std::vector<std::string> named;
  for (const auto& entry : subscriptions_) {
    if (names.match(entry.first)) {
      named.push_back(entry.first);
    }
  }
  return named;
}

}  // namespace detail

SubscriptionManager::SubscriptionManager(AsyncCapnpConnection& connection, ValueSink& sink,
                                         SubscriptionLedger& ledger)
    : connection_(connection), ledger_(ledger), impl_(connection, sink, ledger) {}

AsyncCapnpConnection::ListingCheck SubscriptionManager::listingCheck(const std::string& text) const {
  // A listing that names more leaves than the session has room for, even were all of this
  // connection's subscriptions among them, is refused from its count alone, which is in the
  // list's pointer; a name too long for a subscription from its length, before any is copied.
  const std::size_t mine = impl_.numClaimed();
  return [this, text, mine](capnp::List<capnp::Text>::Reader entries) {
    if (entries.size() > mine) {
      ledger_.checkRoom(text, entries.size() - mine);
    }
    for (const auto entry : entries) {
      ledger_.checkName(text, std::string_view(entry.begin(), entry.size()));
    }
  };
}

Hopefully<void> SubscriptionManager::subscribe(const NodePath& path) {
  const std::string text = path.string();
  return connection_.listNodes(text, allLeaves, listingCheck(text))
      .then([this, text](std::vector<std::string>&& leaves) {
        if (leaves.empty()) {
          QV_THROW(ApiNotFoundException(text));
        }
        return impl_.subscribe(text, leaves);
      });
}

Hopefully<std::vector<std::string>> SubscriptionManager::unsubscribe(const NodePath& path) {
  using Paths = std::vector<std::string>;
  // The kernel's list of what it holds subscribed is no shorter for being an unsubscribe's: it
  // meets the same bound as a subscribe's, before its entries are read.
  return connection_.listNodes(path.string(), subscribedLeaves, listingCheck(path.string()))
      .then([this, text = path.string()](Paths&& subscribed) -> Hopefully<Paths> {
        // What the session holds under the path ends whatever the kernel lists: a kernel that
        // leaves some out must not keep their values coming, nor their room in the bound taken.
        for (auto& own : impl_.subscribedAtOrBelow(text)) {
          subscribed.push_back(std::move(own));
        }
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
