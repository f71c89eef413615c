#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <kj/async.h>
#include <kj/memory.h>

#include "io/protocol/capnp/session/session_protocol.capnp.h"
#include "io/protocol/session/capnp/client/sink.hpp"
#include "io/protocol/session/capnp/client/subscription_ledger.hpp"

namespace vornak {

// The token of one subscription: while it lives, the subscription's values reach their sink.
// Movable, not copyable; a moved-from token does nothing when destroyed.
class SubscriptionLifetime {
public:
  SubscriptionLifetime();
  SubscriptionLifetime(SubscriptionLifetime&& other) noexcept;
  SubscriptionLifetime& operator=(SubscriptionLifetime&& other) noexcept;
  SubscriptionLifetime(const SubscriptionLifetime&) = delete;
  SubscriptionLifetime& operator=(const SubscriptionLifetime&) = delete;
  ~SubscriptionLifetime();

  // Settles when the token is destroyed; may be called more than once.
  kj::Promise<void> onDestruction();

private:
  struct State;
  void end() noexcept;

  kj::Own<State> state_;
};

// The client's receiver of one subscription's values, owned by the RPC system once its
// capability has been sent. Each received value of the subscribed path (or below it) is pushed
// into the sink, in order, as a whole list when the sink takes lists; a value under any
// other path is dropped and reported through the session's ledger, so that a kernel cannot
// fill the sink with paths it was never asked for. Once the lifetime has gone, the receiver
// lets go of the sink, the ledger and the path (a kernel may keep the receiver as long as it
// likes), and calls fail with DISCONNECTED, which tells the server to stop.
class SubscriptionServer final : public vornak_capnp::StreamingHandle::Server {
public:
  using ValueSink = Sink<vornak_capnp::AnnotatedValue::Reader>;
  using ValueListSink = ListSink<capnp::List<vornak_capnp::AnnotatedValue>::Reader>;

  SubscriptionServer(std::string path, ValueSink& sink,
                     std::shared_ptr<SubscriptionLedger> ledger, kj::Promise<void> lifetimeEnded);

  // The subscribed path itself or a path below it, in any letter case.
  static bool within(std::string_view subscribed, std::string_view path) noexcept;

protected:
  kj::Promise<void> sendValues(SendValuesContext context) override;

private:
  using ValueList = capnp::List<vornak_capnp::AnnotatedValue>;

  // Pushes the values of the subscribed path into the sink; null when the sink reads them on a
  // thread of its own and pushes them once that promise settles.
  kj::Maybe<kj::Promise<void>> deliver(ValueList::Reader values);
  void noteForeign(std::uint64_t count, std::string_view example);
  void dropUnreadable(const std::string& why);
  void release() noexcept;

  ValueSink* sink_;
  ValueListSink* listSink_;
  std::shared_ptr<SubscriptionLedger> ledger_;
  // Shared with a list that is being read apart, which may outlast the subscription.
  std::shared_ptr<const std::string> path_;
  kj::Promise<void> watch_;
};

}  // namespace vornak
