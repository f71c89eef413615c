#pragma once

#include <functional>
#include <memory>

#include <boost/uuid/uuid.hpp>
#include <kj/vector.h>

#include "foundation/api_error.hpp"

#include "io/protocol/session/capnp/client/async_capnp_connection.hpp"
#include "utils/kj/destructor_catcher.hpp"
#include "utils/kj/garbage_collector.hpp"
#include "utils/version/version_triple.hpp"

namespace vornak {

// What a request fails with when the library cannot decode what the kernel sent.
inline constexpr const char* unreadableAnswerMessage =
    "The data server's answer could not be read as Cap'n Proto.";

// A failure of the RPC layer as the client reports it: bytes that are no Cap'n Proto, or that
// break its RPC protocol, give the message above; anything else keeps its description.
ApiConnectionException kernelFailure(const kj::Exception& e);

// The session operations over one kernel's `Session` capability. Kernels from schema 1.5.0
// on expand path expressions themselves; older ones get a listing first and the deprecated
// requests. Lives on the event-loop thread; pending results refer to it, so the owner keeps
// it until they have completed or been dropped.
class BasicAsyncCapnpConnection final : public AsyncCapnpConnection {
public:
  // The ledger is the session's, shared by the receivers of its subscriptions.
  BasicAsyncCapnpConnection(vornak_capnp::Session::Client session, VersionTriple serverVersion,
                            std::shared_ptr<SubscriptionLedger> ledger);

  kj_asio::Hopefully<void> whenReady() override;

  using AsyncCapnpConnection::listNodes;
  kj_asio::Hopefully<std::vector<std::string>> listNodes(const std::string& path,
                                                         std::uint32_t flags,
                                                         ListingCheck check) override;
  kj_asio::Hopefully<JsonString> listNodesJson(const std::string& path,
                                               std::uint32_t flags) override;
  kj_asio::Hopefully<vornak_capnp::GenericGetResponse> get(const std::string& path) override;
  kj_asio::Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> getNodes(
      const std::string& path, std::uint32_t flags) override;
  kj_asio::Hopefully<vornak_capnp::GenericGetResponse> getNodesRaw(const std::string& path,
                                                                   std::uint32_t flags) override;

  kj_asio::Hopefully<void> setStringData(const std::string& path, const std::string& value,
                                         SetValueMode mode) override;
  kj_asio::Hopefully<std::optional<std::int64_t>> setIntegerData(const std::string& path,
                                                                 std::int64_t value,
                                                                 SetValueMode mode) override;
  kj_asio::Hopefully<std::optional<double>> setDoubleData(const std::string& path, double value,
                                                          SetValueMode mode) override;
  kj_asio::Hopefully<std::optional<std::complex<double>>> setComplexData(
      const std::string& path, std::complex<double> value, SetValueMode mode) override;
  kj_asio::Hopefully<void> setBinaryData(const std::string& path,
                                         const std::vector<unsigned char>& value,
                                         SetValueMode mode) override;
  kj_asio::Hopefully<void> setVector(const std::string& path, const void* data,
                                     QVVectorElementType_enum elementType, std::uint64_t count,
                                     SetValueMode mode) override;
  kj_asio::Hopefully<bool> hasTransactionSupport() override;
  kj_asio::Hopefully<void> beginTransaction() override;
  kj_asio::Hopefully<void> endTransaction() override;

  kj_asio::Hopefully<SubscriptionLifetime> subscribe(
      const std::string& path, Sink<vornak_capnp::AnnotatedValue::Reader>& sink) override;
  kj_asio::Hopefully<void> unsubscribe(const std::vector<std::string>& paths) override;
  kj::Promise<void> waitOutstandingSets() override;
  kj_asio::Hopefully<void> disconnectDevice() override;

  // The listing of the old-kernel roads: `flags` with absolute (2) and leaves-only (4) added.
  capnp::RemotePromise<vornak_capnp::Session::ListNodesResults> sendListNodes(
      const std::string& path, std::uint32_t flags);

  const boost::uuids::uuid& clientId() const noexcept { return clientId_; }

private:
  using Outcomes = kj::Vector<kj::Promise<detail::MaybeSetOutcome>>;
  // Writes the set's value into a request; called once per request, so an old kernel's
  // listing can fan one value out to every listed node.
  using ValueWriter = std::function<void(vornak_capnp::Value::Builder)>;

  bool isOldServer() const;

  kj_asio::Hopefully<capnp::Response<vornak_capnp::Session::GetValueResults>> doGetNodes(
      const std::string& path, std::uint32_t flags);
  kj_asio::Hopefully<capnp::Response<vornak_capnp::Session::GetValueResults>>
  doGetNodesNoListNodes(const std::string& path);
  kj_asio::Hopefully<capnp::Response<vornak_capnp::Session::DeprecatedGetValuesResults>>
  doDeprecatedGetNodesNoListNodes(const std::string& path);
  kj_asio::Hopefully<capnp::Response<vornak_capnp::Session::DeprecatedGetValuesResults>>
  doDeprecatedGetNodes(const std::string& path, std::uint32_t flags);

  kj_asio::Hopefully<AcknowledgedValue> set(const std::string& path, SetValueMode mode,
                                            ValueWriter value);
  kj_asio::Hopefully<AcknowledgedValue> setWithClientSideListNodes(const std::string& path,
                                                                   SetValueMode mode,
                                                                   ValueWriter value);
  void sendSetDeprecated(const std::string& path, SetValueMode mode, const ValueWriter& value);
  kj::Promise<detail::MaybeSetOutcome> doSendSetDeprecatedNoValue(const std::string& path,
                                                                  SetValueMode mode,
                                                                  const ValueWriter& value);
  kj::Promise<detail::MaybeSetOutcome> doSendSetDeprecated(const std::string& path,
                                                           SetValueMode mode,
                                                           const ValueWriter& value);
  void file(SetValueMode mode, kj::Promise<detail::MaybeSetOutcome>&& outcome);

  kj_asio::Hopefully<AcknowledgedValue> setResults(SetValueMode mode);
  kj_asio::Hopefully<void> waitAsyncSets();
  utils::ts::ExceptionOr<void> pathNotFound(const std::string& path, SetValueMode mode);

  template <typename Builder>
  void setClient(Builder&& builder);

  boost::uuids::uuid clientId_;
  utils::DestructorCatcher<vornak_capnp::Session::Client> session_;
  utils::DestructorCatcher<Outcomes> outstandingSets_;
  utils::DestructorCatcher<Outcomes> transactionSets_;
  kj_asio::GarbageCollector garbageCollector_;
  VersionTriple serverVersion_;
  std::shared_ptr<SubscriptionLedger> ledger_;
};

}  // namespace vornak
