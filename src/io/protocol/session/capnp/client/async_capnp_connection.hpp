#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <kj/async.h>

#include "nodes/paths_and_props/json_string.hpp"
#include "io/protocol/capnp/session/session_protocol.hpp"
#include "io/protocol/session/capnp/client/api_deserialization.hpp"
#include "io/protocol/session/capnp/client/sink.hpp"
#include "io/protocol/session/capnp/client/subscription.hpp"
#include "io/protocol/session/client/lazy_node_event.hpp"
#include "io/protocol/session/client/set_value_mode.hpp"
#include "qvTypes.h"
#include "utils/exception_or.hpp"
#include "utils/kj/hopefully.hpp"

namespace vornak {

namespace detail {

// The outcome of one set request and the path it went to. Its promise never breaks for a
// failed set: the failure is the outcome.
struct MaybeSetOutcome {
  std::string path;
  utils::ts::ExceptionOr<AcknowledgedValue> outcome{AcknowledgedValue{}};
};

}  // namespace detail

// The session operations on one server kernel, on path texts. Called, and completing, on the
// event-loop thread of the RPC connection; every failure is reported in the result.
class AsyncCapnpConnection {
public:
  virtual ~AsyncCapnpConnection() = default;

  // Completes once the kernel has answered the RPC bootstrap, that is once it has been heard
  // speaking Cap'n Proto; fails as requests do when it cannot be.
  virtual kj_asio::Hopefully<void> whenReady() {
    return kj_asio::Hopefully<void>(utils::ts::ok());
  }

  // Called with the entries of a listing before any becomes a string; what it throws is the
  // listing's failure.
  using ListingCheck = std::function<void(capnp::List<capnp::Text>::Reader entries)>;

  kj_asio::Hopefully<std::vector<std::string>> listNodes(const std::string& path,
                                                         std::uint32_t flags) {
    return listNodes(path, flags, nullptr);
  }
  virtual kj_asio::Hopefully<std::vector<std::string>> listNodes(const std::string& path,
                                                                 std::uint32_t flags,
                                                                 ListingCheck check) = 0;
  virtual kj_asio::Hopefully<JsonString> listNodesJson(const std::string& path,
                                                       std::uint32_t flags) = 0;
  virtual kj_asio::Hopefully<vornak_capnp::GenericGetResponse> get(const std::string& path) = 0;
  virtual kj_asio::Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> getNodes(
      const std::string& path, std::uint32_t flags) = 0;
  virtual kj_asio::Hopefully<vornak_capnp::GenericGetResponse> getNodesRaw(
      const std::string& path, std::uint32_t flags) = 0;

  virtual kj_asio::Hopefully<void> setStringData(const std::string& path,
                                                 const std::string& value,
                                                 SetValueMode mode) = 0;
  virtual kj_asio::Hopefully<std::optional<std::int64_t>> setIntegerData(
      const std::string& path, std::int64_t value, SetValueMode mode) = 0;
  virtual kj_asio::Hopefully<std::optional<double>> setDoubleData(const std::string& path,
                                                                  double value,
                                                                  SetValueMode mode) = 0;
  virtual kj_asio::Hopefully<std::optional<std::complex<double>>> setComplexData(
      const std::string& path, std::complex<double> value, SetValueMode mode) = 0;
  virtual kj_asio::Hopefully<void> setBinaryData(const std::string& path,
                                                 const std::vector<unsigned char>& value,
                                                 SetValueMode mode) = 0;
  virtual kj_asio::Hopefully<void> setVector(const std::string& path, const void* data,
                                             QVVectorElementType_enum elementType,
                                             std::uint64_t count, SetValueMode mode) = 0;
  virtual kj_asio::Hopefully<bool> hasTransactionSupport() = 0;
  virtual kj_asio::Hopefully<void> beginTransaction() = 0;
  virtual kj_asio::Hopefully<void> endTransaction() = 0;

  virtual kj_asio::Hopefully<SubscriptionLifetime> subscribe(
      const std::string& path, Sink<vornak_capnp::AnnotatedValue::Reader>& sink) = 0;
  virtual kj_asio::Hopefully<void> unsubscribe(const std::vector<std::string>& paths) = 0;
  // Settles when the sets filed so far outside a transaction have; breaks, with the failure's
  // text, when the last of them failed.
  virtual kj::Promise<void> waitOutstandingSets() = 0;
  virtual kj_asio::Hopefully<void> disconnectDevice() = 0;
};

}  // namespace vornak
