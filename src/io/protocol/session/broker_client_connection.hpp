#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <kj/async-io.h>
#include <kj/timer.h>

#include "io/protocol/capnp/common/hello_msg.capnp.h"
#include "io/protocol/session/broker/client/broker.hpp"
#include "io/protocol/session/client-async/async_client_connection.hpp"

namespace vornak {

// The connection to a data server whose entry point is its orchestrator. `connect` reads the
// orchestrator's hello, picks the kernel look-up it names (Cap'n Proto on the same stream, or
// HTTP protocol upgrade) and installs a `Broker`; every later operation goes to that broker,
// or through it to the kernel connection that owns the node path. Without a broker every
// operation fails at once. Made, called and destroyed on the event loop of its network.
class BrokerClientConnection final : public AsyncClientConnection {
public:
  // Streamed values of all kernels wait in one queue of at most this many bytes per path.
  static constexpr unsigned long long fairQueueBytes = 320000000;
  // The bound of one HTTP kernel look-up.
  static constexpr std::chrono::milliseconds httpLookupTimeout{5000};

  // Both must outlive the connection.
  BrokerClientConnection(kj::Network& network, kj::Timer& timer);
  ~BrokerClientConnection() override;

  // On failure the broker installed before, if any, stays in use; the API level is kept in
  // every case.
  Hopefully<void> connect(const std::string& host, uint16_t port,
                          QVAPIVersion_enum apiLevel) override;
  Hopefully<void> onDisconnect() override;
  bool isConnected() const override { return broker_ != nullptr; }
  Hopefully<int64_t> getIntegerData(const NodePath& path) override;
  void disconnect() override { broker_.reset(); }
  Hopefully<bool> isKt5Server() const override;
  Hopefully<void> setCancelCallback(std::weak_ptr<CancelCallback> callback) override;
  Hopefully<void> setProgressCallback(std::weak_ptr<ProgressCallback> callback) override;
  QVAPIVersion_enum connectionApiLevel() const override { return apiLevel_; }
  Hopefully<void> updateDevices() override;
  Hopefully<void> disconnectDevice(const DeviceSerial& serial) override;
  Hopefully<std::vector<SyncTimestamp>> sync() override;
  Hopefully<void> echoDevice(const DeviceSerial& serial) override;
  Hopefully<void> connectDevice(const DeviceSerial& serial, const DeviceInterface& interface,
                                const std::string& parameters) override;
  Hopefully<std::vector<std::string>> listNodes(const NodePaths& paths, uint32_t flags) override;
  Hopefully<JsonString> listNodesJson(const NodePaths& paths, uint32_t flags) override;
  Hopefully<bool> asyncGetValueAsPollData(const NodePath& path, uint32_t tag) override;
  bool hasNewGetSupport() const override { return true; }
  Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> getNodes(const NodePaths& paths,
                                                                 uint32_t flags) override;
  Hopefully<void> getSample(const NodePath& path, void* buffer, std::size_t size,
                            uint16_t valueType) override;
  Hopefully<double> getDoubleData(const NodePath& path) override;
  Hopefully<std::complex<double>> getComplexData(const NodePath& path) override;
  Hopefully<std::vector<uint8_t>> getBinaryData(const NodePath& path) override;
  Hopefully<std::optional<double>> setDoubleData(const NodePath& path, double value,
                                                 SetValueMode mode) override;
  Hopefully<std::optional<std::complex<double>>> setComplexData(const NodePath& path,
                                                                const std::complex<double>& value,
                                                                SetValueMode mode) override;
  Hopefully<std::optional<int64_t>> setIntegerData(const NodePath& path, int64_t value,
                                                   SetValueMode mode) override;
  Hopefully<void> setBinaryData(const NodePath& path, const std::vector<uint8_t>& value,
                                SetValueMode mode) override;
  Hopefully<void> setStringData(const NodePath& path, const std::string& value,
                                SetValueMode mode) override;
  Hopefully<bool> hasTransactionSupport() const override;
  Hopefully<void> beginTransaction() override;
  Hopefully<void> endTransaction() override;
  Hopefully<void> poll(QVEvent& event, std::chrono::milliseconds timeout) override;
  Hopefully<void> setVector(const NodePath& path, const void* data, QVVectorElementType_enum type,
                            std::size_t count, SetValueMode mode) override;
  Hopefully<void> subscribe(const NodePath& path) override;
  Hopefully<std::vector<std::string>> unsubscribe(const NodePath& path) override;
  Hopefully<bool> asyncSubscribe(const NodePath& path, bool subscribe, uint32_t tag) override;
  Hopefully<void> getValueAsPollData(const NodePath& path) override;
  bool isServerRevisionAvailable() const override { return false; }
  // Values of binary-message kernels are polled through the broker's own poll.
  bool needsDirectPolling() const override { return true; }
  std::optional<kj_asio::Silence> silence() const override {
    return broker_ ? broker_->silence() : std::nullopt;
  }
  void leavePollFillingToCaller() override { callerFillsPolls_ = true; }
  // Copies the values that the poll took from the queue into the event, on the calling
  // thread, while the loop goes on receiving.
  void completePoll(QVEvent& event) override;

private:
  std::unique_ptr<AsyncClientConnection> doClone() const override;

  Hopefully<void> launchBroker(kj::Own<kj::AsyncIoStream> stream, const std::string& host,
                               uint16_t port, vornak_capnp::HelloMsg::Protocol protocol);
  // `call(broker)`, or the disconnected failure naming `apiName`.
  template <typename T, typename F>
  Hopefully<T> withBroker(const char* apiName, F&& call) const;
  // `call(kernel)` on the kernel connection that owns the path.
  template <typename T, typename F>
  Hopefully<T> routed(const char* apiName, const NodePath& path, F&& call);

  kj::Network& network_;
  kj::Timer& timer_;
  std::unique_ptr<Broker> broker_;
  QVAPIVersion_enum apiLevel_ = QV_API_LEVEL6;
  bool callerFillsPolls_ = false;
};

}  // namespace vornak
