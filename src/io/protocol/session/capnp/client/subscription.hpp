#pragma once

#include <string>

#include <kj/async.h>
#include <kj/memory.h>

#include "io/protocol/capnp/session/session_protocol.capnp.h"
#include "io/protocol/session/capnp/client/sink.hpp"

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
// capability has been sent. Each received value is pushed into the sink, in order; once the
// lifetime has gone, calls fail with DISCONNECTED, which tells the server to stop.
class SubscriptionServer final : public vornak_capnp::StreamingHandle::Server {
public:
  SubscriptionServer(std::string path, Sink<vornak_capnp::AnnotatedValue::Reader>& sink,
                     kj::Promise<void> lifetimeEnded);

protected:
  kj::Promise<void> sendValues(SendValuesContext context) override;

private:
  Sink<vornak_capnp::AnnotatedValue::Reader>* sink_;
  std::string path_;
  kj::Promise<void> watch_;
};

}  // namespace vornak
