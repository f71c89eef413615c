#include "io/protocol/session/capnp/client/subscription.hpp"

#include <cctype>
#include <exception>
#include <string>
#include <utility>

#include "io/protocol/session/capnp/client/received_list.hpp"
#include "logging/log_record.hpp"
#include "logging/exception_logging.hpp"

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

SubscriptionServer::SubscriptionServer(std::string path, ValueSink& sink,
                                       std::shared_ptr<SubscriptionLedger> ledger,
                                       kj::Promise<void> lifetimeEnded)
    : sink_(&sink),
      listSink_(dynamic_cast<ValueListSink*>(&sink)),
      ledger_(std::move(ledger)),
      path_(std::make_shared<const std::string>(std::move(path))),
      // Cleared as soon as the lifetime ends, whether or not calls arrive; a broken promise
      // means the lifetime is gone as well.
      watch_(lifetimeEnded.then([this] { release(); }, [this](kj::Exception&&) { release(); })
                 .eagerlyEvaluate(nullptr)) {}

void SubscriptionServer::release() noexcept {
  sink_ = nullptr;
  listSink_ = nullptr;
  ledger_.reset();
  // A kernel may keep the receivers of ended subscriptions in any number: what each keeps of
  // the client is this object, not its name.
  path_.reset();
}

namespace {

bool sameIgnoringCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string_view view(capnp::Text::Reader text) noexcept {
  return std::string_view(text.begin(), text.size());
}

}  // namespace

bool SubscriptionServer::within(std::string_view subscribed, std::string_view path) noexcept {
  if (path.size() < subscribed.size() || !sameIgnoringCase(path.substr(0, subscribed.size()), subscribed)) {
    return false;
  }
  return path.size() == subscribed.size() || path[subscribed.size()] == '/' ||
         subscribed.ends_with('/');
}

void SubscriptionServer::dropUnreadable(const std::string& why) {
  ledger_->dropUnreadable(*path_, why);
}

void SubscriptionServer::noteForeign(std::uint64_t count, std::string_view example) {
  if (count > 0) {
    ledger_->dropForeign(*path_, count, example);
  }
}

kj::Promise<void> SubscriptionServer::sendValues(SendValuesContext context) {
  if (sink_ == nullptr) {
    // The kernel knows which subscription it called; the name has gone with it.
    return kj::Exception(kj::Exception::Type::DISCONNECTED, __FILE__, __LINE__,
                         kj::str("Client requested to unsubscribe from the node of this "
                                 "subscription"));
  }
  try {
    KJ_IF_MAYBE(reading, deliver(context.getParams().getValues())) {
      return kj::mv(*reading);
    }
  } catch (const kj::Exception& e) {
    // A list that cannot be read, such as one larger than the traversal limit, costs itself
    // only: a failed call would end the kernel's whole stream.
    dropUnreadable(e.getDescription().cStr());
  }
  return kj::READY_NOW;
}

kj::Maybe<kj::Promise<void>> SubscriptionServer::deliver(ValueList::Reader values) {
  if (!holdsItsElements<vornak_capnp::AnnotatedValue>(values)) {
    // Values without path or value, in any number: nothing to deliver, nothing to walk.
    dropUnreadable("a list that claims " + std::to_string(values.size()) +
                   " values, more than its bytes hold");
    return nullptr;
  }
  if (listSink_ == nullptr) {
    std::uint64_t foreign = 0;
    std::string_view example;
    for (const auto value : values) {
      const auto path = view(value.getMetadata().getPath());
      if (within(*path_, path)) {
        sink_->push(value);
      } else if (foreign++ == 0) {
        example = path;
      }
    }
    noteForeign(foreign, example);
    return nullptr;
  }
  auto accepts = [subscribed = path_](std::string_view path) { return within(*subscribed, path); };
  KJ_IF_MAYBE(reading, listSink_->readApart(values, accepts)) {
    // The call, and with it the list, lives until this settles; the subscription may end first.
    return reading->then(
        [this](std::unique_ptr<ValueListSink::Read>&& read) {
          if (listSink_ == nullptr) {
            return;
          }
          try {
            const auto refused = listSink_->pushRead(*read);
            noteForeign(refused.count, refused.example);
          } catch (const kj::Exception& e) {
            dropUnreadable(e.getDescription().cStr());
          }
        },
        [this](kj::Exception&& e) {
          if (listSink_ != nullptr) {
            dropUnreadable(e.getDescription().cStr());
          }
        });
  }
  const auto refused = listSink_->pushList(values, accepts);
  noteForeign(refused.count, refused.example);
  return nullptr;
}

}  // namespace vornak
