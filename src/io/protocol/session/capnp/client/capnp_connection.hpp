#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <kj/async-io.h>
#include <kj/timer.h>

#include "io/protocol/session/capnp/client/async_capnp_connection.hpp"
#include "io/protocol/session/capnp/client/sink.hpp"
#include "io/protocol/session/capnp/client/subscription_ledger.hpp"
#include "io/protocol/session/capnp/client/subscription_manager.hpp"
#include "io/protocol/session/client-async/async_client_connection.hpp"
#include "utils/kj/peer_silence.hpp"
#include "utils/kj/rpc_client.hpp"
#include "utils/kj/task_sets.hpp"
#include "utils/version/version_triple.hpp"

namespace vornak {

// The asynchronous connection to one server kernel of the Cap'n Proto generation: TCP, the
// kernel's hello, then two-party RPC on its `Session`. Requests go through a session delegate
// and a subscription manager; every subscribed value, and every value fetched as poll data,
// is pushed into the sink given at construction, so the connection itself is never polled.
//
// Lives on the event-loop thread of its network; only `isConnected` and `connectionApiLevel`
// may be called from other threads. While it is not connected, every request throws
// ApiConnectionException "Not connected to a data server." from the call itself.
class CapnProtoConnection : public AsyncClientConnection {
public:
  using ValueSink = Sink<vornak_capnp::AnnotatedValue::Reader>;

  // The network, timer and sink must outlive the connection and its clones. The ledger is
  // the session's, shared by the connections to its kernels and their clones; without one
  // the connection is a session of its own.
  CapnProtoConnection(kj::Network& network, kj::Timer& timer, ValueSink& sink,
                      std::shared_ptr<SubscriptionLedger> ledger = nullptr);
  // Takes over a stream that has passed the kernel's hello (after an HTTP protocol upgrade);
  // connected at once, and never logs its connection or disconnection.
  CapnProtoConnection(kj::Network& network, kj::Timer& timer, ValueSink& sink,
                      kj::Own<kj::AsyncIoStream> stream, VersionTriple serverVersion,
                      std::shared_ptr<SubscriptionLedger> ledger = nullptr);
  ~CapnProtoConnection() noexcept override;

  // Only a kernel's hello is accepted; the API level plays no part.
  Hopefully<void> connect(const std::string& host, uint16_t port,
                          QVAPIVersion_enum apiLevel) override;
  Hopefully<void> onDisconnect() override;
  // Completes once the kernel has answered the RPC bootstrap: a stream taken over after an
  // HTTP protocol upgrade has not been heard speaking Cap'n Proto before.
  Hopefully<void> whenReady();
  // True from a completed setup until `disconnect`, also when the kernel has dropped the link
  // meanwhile (its requests then fail, and `onDisconnect` has completed).
  bool isConnected() const override;
  // Ends pending requests with ApiConnectionException and every subscription; a second call
  // does nothing.
  void disconnect() override;
  Hopefully<bool> isKt5Server() const override;
  Hopefully<void> setCancelCallback(std::weak_ptr<CancelCallback> callback) override;
  Hopefully<void> setProgressCallback(std::weak_ptr<ProgressCallback> callback) override;
  QVAPIVersion_enum connectionApiLevel() const override;
  Hopefully<void> updateDevices() override;
  Hopefully<void> disconnectDevice(const DeviceSerial& serial) override;
  // Flushes the outstanding sets (a failure is only logged), then reads the kernel's
  // synchronisation node.
  Hopefully<std::vector<SyncTimestamp>> sync() override;
  Hopefully<void> echoDevice(const DeviceSerial& serial) override;
  Hopefully<void> connectDevice(const DeviceSerial& serial, const DeviceInterface& interface,
                                const std::string& parameters) override;
  Hopefully<std::vector<std::string>> listNodes(const NodePaths& paths, uint32_t flags) override;
  Hopefully<JsonString> listNodesJson(const NodePaths& paths, uint32_t flags) override;
  // Starts getValueAsPollData and returns false at once: no outcome is reported under a tag.
  Hopefully<bool> asyncGetValueAsPollData(const NodePath& path, uint32_t tag) override;
  bool hasNewGetSupport() const override { return true; }
  Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> getNodes(const NodePaths& paths,
                                                                 uint32_t flags) override;
  // Always refused: kernels stream samples instead.
  Hopefully<void> getSample(const NodePath& path, void* buffer, std::size_t size,
                            uint16_t valueType) override;
  Hopefully<int64_t> getIntegerData(const NodePath& path) override;
  Hopefully<double> getDoubleData(const NodePath& path) override;
  Hopefully<std::complex<double>> getComplexData(const NodePath& path) override;
  Hopefully<std::vector<uint8_t>> getBinaryData(const NodePath& path) override;
  Hopefully<std::optional<double>> setDoubleData(const NodePath& path, double value,
                                                 SetValueMode mode) override;
  Hopefully<std::optional<std::complex<double>>> setComplexData(
      const NodePath& path, const std::complex<double>& value, SetValueMode mode) override;
  Hopefully<std::optional<int64_t>> setIntegerData(const NodePath& path, int64_t value,
                                                   SetValueMode mode) override;
  Hopefully<void> setBinaryData(const NodePath& path, const std::vector<uint8_t>& value,
                                SetValueMode mode) override;
  Hopefully<void> setStringData(const NodePath& path, const std::string& value,
                                SetValueMode mode) override;
  Hopefully<bool> hasTransactionSupport() const override;
  Hopefully<void> beginTransaction() override;
  Hopefully<void> endTransaction() override;
  // Always refused: the values arrive in the sink.
  Hopefully<void> poll(QVEvent& event, std::chrono::milliseconds timeout) override;
  Hopefully<void> setVector(const NodePath& path, const void* data, QVVectorElementType_enum type,
                            std::size_t count, SetValueMode mode) override;
  Hopefully<void> subscribe(const NodePath& path) override;
  Hopefully<std::vector<std::string>> unsubscribe(const NodePath& path) override;
  // Starts the (un)subscription and returns false at once; a failure is only logged.
  Hopefully<bool> asyncSubscribe(const NodePath& path, bool subscribe, uint32_t tag) override;
  // Pushes the current value of every node the path names into the sink, in the kernel's
  // order. Entries the kernel refuses are skipped and reported together afterwards.
  Hopefully<void> getValueAsPollData(const NodePath& path) override;
  bool isServerRevisionAvailable() const override { return false; }
  bool needsDirectPolling() const override { return false; }
  // Of the kernel: every request owes its answer, and every byte of the link counts as a sign
  // of life, the streamed values too.
  std::optional<kj_asio::Silence> silence() const override;

private:
  // Writes the connect line when made and the disconnect line when destroyed.
  class ConnectionLogger {
  public:
    explicit ConnectionLogger(std::string address) : address_(std::move(address)) {}
    ~ConnectionLogger();
    ConnectionLogger(const ConnectionLogger&) = delete;
    ConnectionLogger& operator=(const ConnectionLogger&) = delete;

    static std::unique_ptr<ConnectionLogger> successfulConnection(const std::string& host,
                                                                  uint16_t port);

  private:
    std::string address_;
  };

  std::unique_ptr<AsyncClientConnection> doClone() const override;

  void setup(kj::Own<kj::AsyncIoStream>&& stream, VersionTriple serverVersion);
  // The session delegate; throws ApiConnectionException when not connected.
  AsyncCapnpConnection& connection() const;
  SubscriptionManager& subscriptions() const;
  // Ties a pending result to the current session: disconnecting or connecting anew ends it
  // with ApiConnectionException before the objects its continuations use go away.
  template <typename T>
  Hopefully<T> guarded(Hopefully<T>&& work);

  kj::Network& network_;
  kj::Timer& timer_;
  std::shared_ptr<SubscriptionLedger> ledger_;
  // Declaration order is destruction order backwards: the fire-and-forget tasks go first,
  // then the subscriptions, the logger, the delegate, the RPC client and what listens to its
  // stream.
  kj_asio::PeerSilence peer_;
  std::unique_ptr<kj_asio::RpcClient> rpcClient_;
  std::unique_ptr<AsyncCapnpConnection> capnpConnection_;
  std::unique_ptr<ConnectionLogger> logger_;
  ValueSink& sink_;
  std::unique_ptr<SubscriptionManager> subscriptionManager_;
  // Read from other threads; mirrors whether `capnpConnection_` is set.
  std::atomic<bool> connected_{false};
  kj_asio::LoggingTaskSet tasks_;
  kj::Canceler canceler_;
};

}  // namespace vornak
