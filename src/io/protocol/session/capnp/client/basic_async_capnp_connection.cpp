#include "io/protocol/session/capnp/client/basic_async_capnp_connection.hpp"

#include <cmath>
#include <limits>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/uuid/random_generator.hpp>
#include <fmt/format.h>

#include "foundation/Exception.hpp"
#include "foundation/api_error.hpp"
#include "io/protocol/capnp/common/uuid.hpp"
#include "io/protocol/device/qvcom/vector_data.hpp"
#include "io/protocol/session/capnp/client/api_serialization.hpp"
#include "io/protocol/session/capnp/client/capnp_lazy_node_event.hpp"
#include "logging/log_record.hpp"

namespace vornak {

using kj_asio::Hopefully;
using utils::ts::ExceptionOr;
using vornak_capnp::Session;

namespace {

// Kernels from this schema version on resolve path expressions themselves.
const VersionTriple minVersionForServerSidePathResolving{1, 5, 0};
// Kernels from this schema version on report the applied value of a deprecated set.
const VersionTriple minVersionForSetValueAck{1, 2, 0};

constexpr std::uint32_t settingsOnly = 8;
constexpr std::uint32_t absoluteLeaves = 2 | 4;

template <typename T>
ExceptionOr<T> failure(ExceptionOr<void>&& wrapped) {
  return ExceptionOr<T>(wrapped.exception());
}

// Whether the library failed while decoding what the server sent: bytes that are not a
// Cap'n Proto message at all (a server that keeps talking something else after it agreed to
// switch protocols), or a message that breaks the RPC protocol, which the RPC layer reports
// as the end of the connection from where it found the fault. A failure the server raised
// comes from no file of the library; of the RPC layer's own reports only the peer's leaving
// is no fault of what it sent.
bool unreadableAnswer(const kj::Exception& e) {
  const std::string_view file = e.getFile();
  for (const std::string_view decoder : {"serialize-async.c++", "serialize.c++", "layout.c++",
                                         "arena.c++", "message.c++"}) {
    if (file.ends_with(decoder)) {
      return true;
    }
  }
  return file.ends_with("rpc.c++") &&
         std::string_view(e.getDescription().cStr()) != "Peer disconnected.";
}

// A failed RPC (lost connection, exception raised by the server, broken capability) as the
// client sees it.
template <typename T>
auto returnError() {
  return [](kj::Exception&& e) {
    return failure<T>(utils::ts::wrapException(kernelFailure(e)));
  };
}

// Decodes an answer; a failure of the system's family becomes the result's failure, anything
// else breaks the promise (and reaches returnError).
template <typename T>
auto parseResponse() {
  return [](auto&& response) -> ExceptionOr<T> {
    try {
      if constexpr (std::is_void_v<T>) {
        CapnpApiDeserializer::parseResponse(kj::mv(response));
        return utils::ts::ok();
      } else {
        return ExceptionOr<T>(CapnpApiDeserializer::parseResponse(kj::mv(response)));
      }
    } catch (const Exception&) {
      return failure<T>(utils::ts::wrapCurrentException());
    }
  };
}

// As parseResponse, but "not found" names the caller's path, whatever the server said.
template <typename T>
auto parseResponseWithPath(std::string path) {
  return [path = std::move(path)](auto&& response) -> ExceptionOr<T> {
    try {
      return ExceptionOr<T>(CapnpApiDeserializer::parseResponse(kj::mv(response)));
    } catch (const ApiNotFoundException&) {
      return failure<T>(utils::ts::wrapException(ApiNotFoundException(path)));
    } catch (const Exception&) {
      return failure<T>(utils::ts::wrapCurrentException());
    }
  };
}

template <typename R>
Hopefully<capnp::Response<R>> answerOf(kj::Promise<capnp::Response<R>>&& promise) {
  return Hopefully<capnp::Response<R>>(promise.then(
      [](capnp::Response<R>&& response) {
        return ExceptionOr<capnp::Response<R>>(kj::mv(response));
      },
      returnError<capnp::Response<R>>()));
}

kj::Promise<detail::MaybeSetOutcome> imprintPath(Hopefully<AcknowledgedValue>&& result,
                                                 const std::string& path) {
  return std::move(result).takePromise().then(
      [path](ExceptionOr<AcknowledgedValue>&& outcome) {
        return detail::MaybeSetOutcome{path, std::move(outcome)};
      });
}

void logSetCommandErrors(kj::ArrayPtr<const detail::MaybeSetOutcome> outcomes) {
  for (const auto& outcome : outcomes) {
    if (outcome.outcome.hasException()) {
      logging::error() << "Setting of path '" << outcome.path << "' failed";
    }
  }
}

// The verdict over a transaction's outcomes: success, its one failure, or one failure for all.
ExceptionOr<void> examineTransactionOutcome(kj::Array<detail::MaybeSetOutcome>&& outcomes) {
  std::vector<const detail::MaybeSetOutcome*> failed;
  for (const auto& outcome : outcomes) {
    if (outcome.outcome.hasException()) {
      failed.push_back(&outcome);
    }
  }
  if (failed.empty()) {
    return utils::ts::ok();
  }
  if (failed.size() == 1) {
    return failed.front()->outcome.ignoreResult();
  }
  std::string message = "Transaction failed for several paths: ";
  std::vector<std::string> notFound;
  std::vector<std::string> others;
  for (const auto* outcome : failed) {
    try {
      std::rethrow_exception(outcome->outcome.exception());
    } catch (const ApiNotFoundException&) {
      notFound.push_back(outcome->path);
    } catch (const Exception& e) {
      message += "\n" + e.info();
      others.push_back(outcome->path);
    } catch (const std::exception& e) {
      message += std::string("\n") + e.what();
      others.push_back(outcome->path);
    } catch (...) {
      message += "\nUnknown exception";
      others.push_back(outcome->path);
    }
  }
  if (notFound.empty()) {
    logging::error() << message;
    return utils::ts::wrapException(
        ApiServerException(static_cast<QVResult_enum>(0x8000), message));
  }
  // The combined failure names only the missing paths; the others are not lost unseen.
  for (const auto& path : others) {
    logging::error() << "Setting of path '" << path << "' failed";
  }
  return utils::ts::wrapException(
      ApiNotFoundException(fmt::format("{}", fmt::join(notFound, ", "))));
}

void checkMode(SetValueMode mode) {
  if (static_cast<std::uint32_t>(mode) > static_cast<std::uint32_t>(SetValueMode::transactional)) {
    QV_THROW(Exception("Unknown SetValueMode"));
  }
}

vornak_capnp::ReturnFromSetWhen completeWhen(SetValueMode mode) {
  vornak_capnp::ReturnFromSetWhen when{};
  CapnpTrait<SetValueMode>::toCapnp(mode, when);
  return when;
}

// A double reported for an integer node: truncated toward zero, saturating; NaN gives 0.
std::int64_t truncateToInteger(double value) {
  if (std::isnan(value)) {
    return 0;
  }
  constexpr double limit = 9223372036854775808.0;  // 2^63
  if (value >= limit) {
    return std::numeric_limits<std::int64_t>::max();
  }
  if (value <= -limit) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(value);
}

template <typename T>
auto castSetOutcomeTo() {
  return [](AcknowledgedValue&& acknowledged) -> std::optional<T> {
    if (!acknowledged) {
      return std::nullopt;
    }
    return std::visit(
        [](const auto& value) -> std::optional<T> {
          using V = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<V, T>) {
            return value;
          } else if constexpr (std::is_same_v<T, std::int64_t> && std::is_same_v<V, double>) {
            return truncateToInteger(value);
          } else {
            return std::nullopt;
          }
        },
        *acknowledged);
  };
}

kj::Array<kj::Promise<detail::MaybeSetOutcome>> takeAll(
    utils::DestructorCatcher<kj::Vector<kj::Promise<detail::MaybeSetOutcome>>>& list) {
  auto taken = kj::mv(*list);
  *list = kj::Vector<kj::Promise<detail::MaybeSetOutcome>>();
  return taken.releaseAsArray();
}

}  // namespace

ApiConnectionException kernelFailure(const kj::Exception& e) {
  if (unreadableAnswer(e)) {
    logging::debug() << "Cap'n Proto decoding failed: " << e.getDescription().cStr();
    return ApiConnectionException(unreadableAnswerMessage);
  }
  return ApiConnectionException(std::string(e.getDescription().cStr()));
}

BasicAsyncCapnpConnection::BasicAsyncCapnpConnection(
    Session::Client session, VersionTriple serverVersion,
    std::shared_ptr<SubscriptionLedger> ledger)
    : clientId_(boost::uuids::random_generator()()),
      session_(kj::mv(session)),
      serverVersion_(serverVersion),
      ledger_(std::move(ledger)) {}

bool BasicAsyncCapnpConnection::isOldServer() const {
  return serverVersion_ < minVersionForServerSidePathResolving;
}

template <typename Builder>
void BasicAsyncCapnpConnection::setClient(Builder&& builder) {
  CapnpTrait<boost::uuids::uuid>::toCapnp(clientId_, builder.initClient(clientId_.size()));
}

// Listing and gets

Hopefully<std::vector<std::string>> BasicAsyncCapnpConnection::listNodes(
    const std::string& path, std::uint32_t flags, ListingCheck check) {
  using Paths = std::vector<std::string>;
  auto request = session_->listNodesRequest();
  request.setPathExpression(path);
  request.setFlags(flags);
  setClient(request);
  return Hopefully<Paths>(
      request.send()
          .then([check = std::move(check)](
                    capnp::Response<Session::ListNodesResults>&& response) -> ExceptionOr<Paths> {
            try {
              // A listing refused here never becomes strings, which take as much again as
              // the message.
              if (check && response.hasPaths()) {
                check(response.getPaths());
              }
              return ExceptionOr<Paths>(CapnpApiDeserializer::parseResponse(kj::mv(response)));
            } catch (const Exception&) {
              return failure<Paths>(utils::ts::wrapCurrentException());
            }
          })
          .catch_(returnError<Paths>()));
}

Hopefully<JsonString> BasicAsyncCapnpConnection::listNodesJson(const std::string& path,
                                                              std::uint32_t flags) {
  auto request = session_->listNodesJsonRequest();
  request.setPathExpression(path);
  request.setFlags(flags);
  setClient(request);
  return Hopefully<JsonString>(
      request.send().then(parseResponse<JsonString>()).catch_(returnError<JsonString>()));
}

capnp::RemotePromise<Session::ListNodesResults> BasicAsyncCapnpConnection::sendListNodes(
    const std::string& path, std::uint32_t flags) {
  auto request = session_->listNodesRequest();
  request.setPathExpression(path);
  request.setFlags(flags | absoluteLeaves);
  setClient(request);
  return request.send();
}

Hopefully<capnp::Response<Session::GetValueResults>> BasicAsyncCapnpConnection::doGetNodes(
    const std::string& path, std::uint32_t flags) {
  auto request = session_->getValueRequest();
  request.setPathExpression(path);
  request.setLookupMode(vornak_capnp::LookupMode::WITH_EXPANSION);
  request.setFlags(flags);
  setClient(request);
  return answerOf<Session::GetValueResults>(request.send());
}

Hopefully<capnp::Response<Session::GetValueResults>>
BasicAsyncCapnpConnection::doGetNodesNoListNodes(const std::string& path) {
  auto request = session_->getValueRequest();
  request.setPathExpression(path);
  request.setLookupMode(vornak_capnp::LookupMode::DIRECT_LOOKUP);
  setClient(request);
  return answerOf<Session::GetValueResults>(request.send());
}

Hopefully<capnp::Response<Session::DeprecatedGetValuesResults>>
BasicAsyncCapnpConnection::doDeprecatedGetNodesNoListNodes(const std::string& path) {
  auto request = session_->deprecatedGetValuesRequest();
  request.initPaths(1).set(0, path);
  setClient(request);
  return answerOf<Session::DeprecatedGetValuesResults>(request.send());
}

Hopefully<capnp::Response<Session::DeprecatedGetValuesResults>>
BasicAsyncCapnpConnection::doDeprecatedGetNodes(const std::string& path, std::uint32_t flags) {
  kj::Promise<capnp::Response<Session::DeprecatedGetValuesResults>> answer =
      sendListNodes(path, flags)
          .then([this](capnp::Response<Session::ListNodesResults>&& listing)
                    -> kj::Promise<capnp::Response<Session::DeprecatedGetValuesResults>> {
            auto request = session_->deprecatedGetValuesRequest();
            if (listing.hasPaths()) {
              request.setPaths(listing.getPaths());
            } else {
              request.initPaths(0);
            }
            setClient(request);
            return request.send();
          });
  return answerOf<Session::DeprecatedGetValuesResults>(kj::mv(answer));
}

Hopefully<vornak_capnp::GenericGetResponse> BasicAsyncCapnpConnection::get(
    const std::string& path) {
  auto parse = [](auto&& response) {
    return CapnpApiDeserializer::parseResponse(kj::mv(response));
  };
  if (isOldServer()) {
    return doDeprecatedGetNodesNoListNodes(path).then(parse);
  }
  return doGetNodesNoListNodes(path).then(parse);
}

Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> BasicAsyncCapnpConnection::getNodes(
    const std::string& path, std::uint32_t flags) {
  auto lazily = [this](auto&& response) {
    return CapnpApiDeserializer::lazilyParseResponse(kj::mv(response), garbageCollector_);
  };
  if (isOldServer()) {
    return doDeprecatedGetNodes(path, flags).then(lazily);
  }
  return doGetNodes(path, flags).then(lazily);
}

Hopefully<vornak_capnp::GenericGetResponse> BasicAsyncCapnpConnection::getNodesRaw(
    const std::string& path, std::uint32_t flags) {
  using Raw = vornak_capnp::GenericGetResponse;
  if (isOldServer()) {
    return Hopefully<Raw>(doDeprecatedGetNodes(path, flags).takePromise().then(
        kj_asio::ifOk([](capnp::Response<Session::DeprecatedGetValuesResults>&& response) {
          return CapnpApiDeserializer::parseResponse(kj::mv(response));
        })));
  }
  auto parse = parseResponseWithPath<Raw>(path);
  return Hopefully<Raw>(doGetNodes(path, flags).takePromise().then(
      [parse = std::move(parse)](
          ExceptionOr<capnp::Response<Session::GetValueResults>>&& response) mutable {
        if (response.hasException()) {
          return ExceptionOr<Raw>(response.exception());
        }
        return parse(std::move(response.unwrap()));
      }));
}

// Sets

void BasicAsyncCapnpConnection::file(SetValueMode mode,
                                     kj::Promise<detail::MaybeSetOutcome>&& outcome) {
  if (mode == SetValueMode::transactional) {
    transactionSets_->add(kj::mv(outcome));
  } else {
    outstandingSets_->add(kj::mv(outcome));
  }
}

Hopefully<AcknowledgedValue> BasicAsyncCapnpConnection::set(const std::string& path,
                                                            SetValueMode mode,
                                                            ValueWriter value) {
  // Refused before anything is sent: a request of an unknown mode could not be judged.
  checkMode(mode);
  if (isOldServer()) {
    return setWithClientSideListNodes(path, mode, std::move(value));
  }
  auto request = session_->setValueRequest();
  request.setPathExpression(path);
  value(request.initValue());
  setClient(request);
  request.setCompleteWhen(completeWhen(mode));
  request.setLookupMode(vornak_capnp::LookupMode::WITH_EXPANSION);
  Hopefully<AcknowledgedValue> answer(request.send()
                                          .then(parseResponseWithPath<AcknowledgedValue>(path))
                                          .catch_(returnError<AcknowledgedValue>()));
  file(mode, imprintPath(std::move(answer), path));
  return setResults(mode);
}

Hopefully<AcknowledgedValue> BasicAsyncCapnpConnection::setWithClientSideListNodes(
    const std::string& path, SetValueMode mode, ValueWriter value) {
  Hopefully<void> listed(sendListNodes(path, settingsOnly)
                             .then(
                                 [this, path, mode, value = std::move(value)](
                                     capnp::Response<Session::ListNodesResults>&& listing) {
                                   try {
                                     if (!listing.hasPaths() || listing.getPaths().size() == 0) {
                                       return pathNotFound(path, mode);
                                     }
                                     for (const auto entry : listing.getPaths()) {
                                       sendSetDeprecated(std::string(entry.begin(), entry.size()),
                                                         mode, value);
                                     }
                                     return utils::ts::ok();
                                   } catch (...) {
                                     return utils::ts::wrapCurrentException();
                                   }
                                 },
                                 returnError<void>()));
  return std::move(listed).then([this, mode] { return setResults(mode); });
}

void BasicAsyncCapnpConnection::sendSetDeprecated(const std::string& path, SetValueMode mode,
                                                  const ValueWriter& value) {
  file(mode, serverVersion_ < minVersionForSetValueAck
                 ? doSendSetDeprecatedNoValue(path, mode, value)
                 : doSendSetDeprecated(path, mode, value));
}

kj::Promise<detail::MaybeSetOutcome> BasicAsyncCapnpConnection::doSendSetDeprecatedNoValue(
    const std::string& path, SetValueMode mode, const ValueWriter& value) {
  auto request = session_->deprecatedSetValueRequest();
  request.setPath(path);
  request.setCompleteWhen(completeWhen(mode));
  value(request.initValue());
  Hopefully<void> answer(
      request.send().then(parseResponse<void>()).catch_(returnError<void>()));
  return imprintPath(std::move(answer).then([] { return AcknowledgedValue{}; }), path);
}

kj::Promise<detail::MaybeSetOutcome> BasicAsyncCapnpConnection::doSendSetDeprecated(
    const std::string& path, SetValueMode mode, const ValueWriter& value) {
  auto request = session_->deprecatedSetValue2Request();
  request.setPath(path);
  request.setCompleteWhen(completeWhen(mode));
  value(request.initValue());
  setClient(request);
  Hopefully<AcknowledgedValue> answer(request.send()
                                          .then(parseResponse<AcknowledgedValue>())
                                          .catch_(returnError<AcknowledgedValue>()));
  return imprintPath(std::move(answer), path);
}

Hopefully<AcknowledgedValue> BasicAsyncCapnpConnection::setResults(SetValueMode mode) {
  switch (mode) {
    case SetValueMode::plain:
    case SetValueMode::synchronous:
      return Hopefully<AcknowledgedValue>(kj::joinPromises(takeAll(outstandingSets_))
                                              .then([](kj::Array<detail::MaybeSetOutcome>&& all) {
                                                if (all.size() >= 2) {
                                                  logSetCommandErrors(all);
                                                }
                                                return std::move(all.back().outcome);
                                              }));
    case SetValueMode::asynchronous:
    case SetValueMode::transactional:
      return Hopefully<AcknowledgedValue>(kj::Promise<ExceptionOr<AcknowledgedValue>>(
          ExceptionOr<AcknowledgedValue>(AcknowledgedValue{})));
  }
  QV_THROW(Exception("Unknown SetValueMode"));
}

Hopefully<void> BasicAsyncCapnpConnection::waitAsyncSets() {
  return Hopefully<void>(kj::joinPromises(takeAll(outstandingSets_))
                             .then([](kj::Array<detail::MaybeSetOutcome>&& all) {
                               if (all.size() == 0) {
                                 return utils::ts::ok();
                               }
                               logSetCommandErrors(all);
                               return all.back().outcome.ignoreResult();
                             }));
}

kj::Promise<void> BasicAsyncCapnpConnection::waitOutstandingSets() {
  // The open transaction's outcomes stay for endTransaction, which judges them. A failed set
  // breaks the promise, so that the waiter can tell (and only log it).
  return waitAsyncSets().takePromise().then([](ExceptionOr<void>&& outcome) {
    try {
      outcome.unwrap();
    } catch (const std::exception& e) {
      kj::throwFatalException(
          kj::Exception(kj::Exception::Type::FAILED, __FILE__, __LINE__, kj::str(e.what())));
    }
  });
}

utils::ts::ExceptionOr<void> BasicAsyncCapnpConnection::pathNotFound(const std::string& path,
                                                                     SetValueMode mode) {
  logging::error() << "Path '" << path << "' not found.";
  ApiNotFoundException missing(path);
  switch (mode) {
    case SetValueMode::plain:
    case SetValueMode::synchronous:
      return utils::ts::wrapException(missing);
    case SetValueMode::asynchronous:
      return utils::ts::ok();
    case SetValueMode::transactional:
      transactionSets_->add(kj::Promise<detail::MaybeSetOutcome>(detail::MaybeSetOutcome{
          path, failure<AcknowledgedValue>(utils::ts::wrapException(missing))}));
      return utils::ts::ok();
  }
  QV_THROW(Exception("Unknown SetValueMode"));
}

Hopefully<void> BasicAsyncCapnpConnection::setStringData(const std::string& path,
                                                         const std::string& value,
                                                         SetValueMode mode) {
  return set(path, mode, [value](vornak_capnp::Value::Builder builder) {
           CapnpApiSerializer::toCapnp(builder, value);
         }).ignoreResult();
}

Hopefully<std::optional<std::int64_t>> BasicAsyncCapnpConnection::setIntegerData(
    const std::string& path, std::int64_t value, SetValueMode mode) {
  return set(path, mode,
             [value](vornak_capnp::Value::Builder builder) {
               CapnpApiSerializer::toCapnp(builder, static_cast<long long>(value));
             })
      .then(castSetOutcomeTo<std::int64_t>());
}

Hopefully<std::optional<double>> BasicAsyncCapnpConnection::setDoubleData(const std::string& path,
                                                                          double value,
                                                                          SetValueMode mode) {
  return set(path, mode,
             [value](vornak_capnp::Value::Builder builder) {
               CapnpApiSerializer::toCapnp(builder, value);
             })
      .then(castSetOutcomeTo<double>());
}

Hopefully<std::optional<std::complex<double>>> BasicAsyncCapnpConnection::setComplexData(
    const std::string& path, std::complex<double> value, SetValueMode mode) {
  return set(path, mode,
             [value](vornak_capnp::Value::Builder builder) {
               CapnpApiSerializer::toCapnp(builder, value);
             })
      .then(castSetOutcomeTo<std::complex<double>>());
}

Hopefully<void> BasicAsyncCapnpConnection::setBinaryData(const std::string& path,
                                                         const std::vector<unsigned char>& value,
                                                         SetValueMode mode) {
  return set(path, mode, [value](vornak_capnp::Value::Builder builder) {
           CapnpApiSerializer::toCapnp(builder, value);
         }).ignoreResult();
}

Hopefully<void> BasicAsyncCapnpConnection::setVector(const std::string& path, const void* data,
                                                     QVVectorElementType_enum elementType,
                                                     std::uint64_t count, SetValueMode mode) {
  // The elements are copied here, so the caller's buffer is free once the call returns, also
  // when an old kernel's listing answers later.
  const std::uint64_t elementSize = getElementSize(elementType);
  if (elementSize != 0 && count > std::numeric_limits<std::size_t>::max() / elementSize) {
    QV_THROW(ApiLengthException("Vector of " + std::to_string(count) + " elements is too long."));
  }
  const auto* bytes = static_cast<const unsigned char*>(data);
  auto elements = std::make_shared<std::vector<unsigned char>>(
      bytes, bytes + (bytes == nullptr ? 0 : count * elementSize));
  return set(path, mode, [elements, elementType, count](vornak_capnp::Value::Builder builder) {
           CapnpApiSerializer::toCapnp(builder, elements->data(), elementType,
                                       static_cast<unsigned long>(count));
         }).ignoreResult();
}

// Transactions

Hopefully<bool> BasicAsyncCapnpConnection::hasTransactionSupport() {
  return Hopefully<bool>(kj::Promise<ExceptionOr<bool>>(ExceptionOr<bool>(true)));
}

Hopefully<void> BasicAsyncCapnpConnection::beginTransaction() {
  if (!transactionSets_->empty()) {
    logging::error() << "Previous transaction wasn't finalized!";
  }
  return Hopefully<void>(utils::ts::ok());
}

Hopefully<void> BasicAsyncCapnpConnection::endTransaction() {
  return Hopefully<void>(kj::joinPromises(takeAll(transactionSets_))
                             .then([](kj::Array<detail::MaybeSetOutcome>&& all) {
                               return examineTransactionOutcome(kj::mv(all));
                             }));
}

Hopefully<void> BasicAsyncCapnpConnection::whenReady() {
  return Hopefully<void>(
      session_->whenResolved().then([] { return utils::ts::ok(); }, returnError<void>()));
}

// Subscriptions and devices

Hopefully<SubscriptionLifetime> BasicAsyncCapnpConnection::subscribe(
    const std::string& path, Sink<vornak_capnp::AnnotatedValue::Reader>& sink) {
  SubscriptionLifetime lifetime;
  vornak_capnp::StreamingHandle::Client receiver(
      kj::heap<SubscriptionServer>(path, sink, ledger_, lifetime.onDestruction()));
  auto request = session_->subscribeRequest();
  auto subscription = request.initSubscription();
  subscription.setPath(path);
  CapnpTrait<boost::uuids::uuid>::toCapnp(clientId_,
                                          subscription.initSubscriberId(clientId_.size()));
  subscription.setStreamingHandle(kj::mv(receiver));
  Hopefully<void> answered(
      request.send().then(parseResponse<void>()).catch_(returnError<void>()));
  // On failure the lifetime goes with this continuation, which detaches the receiver.
  return std::move(answered).then(
      [lifetime = std::move(lifetime)]() mutable { return std::move(lifetime); });
}

Hopefully<void> BasicAsyncCapnpConnection::unsubscribe(const std::vector<std::string>& paths) {
  auto request = session_->unsubscribeRequest();
  CapnpTrait<boost::uuids::uuid>::toCapnp(clientId_, request.initSubscriberId(clientId_.size()));
  auto list = request.initPaths(static_cast<unsigned>(paths.size()));
  for (unsigned i = 0; i < paths.size(); ++i) {
    list.set(i, paths[i]);
  }
  return Hopefully<void>(request.send().then(
      [](auto&&) { return utils::ts::ok(); }, returnError<void>()));
}

Hopefully<void> BasicAsyncCapnpConnection::disconnectDevice() {
  return Hopefully<void>(session_->disconnectDeviceRequest().send().then(
      [](auto&&) { return utils::ts::ok(); },
      [](kj::Exception&& e) {
        // The kernel dropping the connection is what disconnecting may well cause.
        if (e.getType() == kj::Exception::Type::DISCONNECTED) {
          return utils::ts::ok();
        }
        return returnError<void>()(kj::mv(e));
      }));
}

}  // namespace vornak
