#include "io/protocol/session/capnp/client/subscription.hpp"

#include <exception>
#include <utility>

#include "utils/exception_logging.hpp"

namespace vornak {

struct SubscriptionLifetime::State {
  kj::Own<kj::PromiseFulfiller<void>> fulfiller;
  kj::ForkedPromise<void> ended;

  explicit State(kj::PromiseFulfillerPair<void>&& paf)
      : fulfiller(kj::mv(paf.fulfiller)), ended(paf.promise.fork()) {}
};

SubscriptionLifetime::SubscriptionLifetime()
    : state_(kj::heap<State>(kj::newPromiseAndFulfiller<void>())) {}

SubscriptionLifetime::SubscriptionLifetime(SubscriptionLifetime&& other) noexcept
    : state_(kj::mv(other.state_)) {}

SubscriptionLifetime& SubscriptionLifetime::operator=(SubscriptionLifetime&& other) noexcept {
  if (this != &other) {
    end();
    state_ = kj::mv(other.state_);
  }
  return *this;
}

SubscriptionLifetime::~SubscriptionLifetime() { end(); }

kj::Promise<void> SubscriptionLifetime::onDestruction() { return state_->ended.addBranch(); }

void SubscriptionLifetime::end() noexcept {
  if (state_.get() == nullptr) {
    return;
  }
  try {
    state_->fulfiller->fulfill();
    state_ = nullptr;
  } catch (...) {
    logException(logging::Severity::debug, std::current_exception(), "DestructorCatcher dtor");
  }
}

SubscriptionServer::SubscriptionServer(std::string path,
                                       Sink<vornak_capnp::AnnotatedValue::Reader>& sink,
                                       kj::Promise<void> lifetimeEnded)
    : sink_(&sink),
      path_(std::move(path)),
      // Cleared as soon as the lifetime ends, whether or not calls arrive; a broken promise
      // means the lifetime is gone as well.
      watch_(lifetimeEnded.then([this] { sink_ = nullptr; },
                                [this](kj::Exception&&) { sink_ = nullptr; })
                 .eagerlyEvaluate(nullptr)) {}

kj::Promise<void> SubscriptionServer::sendValues(SendValuesContext context) {
  if (sink_ == nullptr) {
    return kj::Exception(kj::Exception::Type::DISCONNECTED, __FILE__, __LINE__,
                         kj::str("Client requested to unsubscribe from node ", path_.c_str()));
  }
  for (const auto value : context.getParams().getValues()) {
    sink_->push(value);
  }
  return kj::READY_NOW;
}

}  // namespace vornak
