#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include <kj/async.h>

#include "io/protocol/session/client-async/async_client_connection.hpp"
#include "io/protocol/session/client/ClientConnection.hpp"
#include "utils/exception_or.hpp"
#include "utils/kj/destructor_catcher.hpp"
#include "utils/kj/executors/thread_local_executor.hpp"
#include "utils/kj/kj_signal.hpp"

namespace vornak {

// A blocking connection where an asynchronous one is expected, on the thread of its executor:
// every operation but `poll` runs inside the call and returns a settled result; `poll` runs on
// a fiber that gives the loop back between socket polls. An operation issued while the
// adapter's poll is suspended waits until that poll has ended, since the blocking connection
// is not re-entrant. Every call comes from the executor's thread.
class AsyncConnectionAdapter : public AsyncClientConnection {
public:
  using Executor = kj_asio::ThreadLocalExecutor<kj_asio::AsyncBehavior::immediate>;
  static constexpr std::size_t fiberStackBytes = 1000000;

  AsyncConnectionAdapter(Executor executor, std::unique_ptr<ClientConnection> connection);
  ~AsyncConnectionAdapter() noexcept override;

  Hopefully<void> connect(const std::string& host, uint16_t port,
                          QVAPIVersion_enum apiLevel) override;
  Hopefully<void> onDisconnect() override;
  bool isConnected() const override;
  Hopefully<int64_t> getIntegerData(const NodePath& path) override;
  void disconnect() override;
  Hopefully<bool> isKt5Server() const override;
  Hopefully<void> setCancelCallback(std::weak_ptr<CancelCallback> callback) override;
  Hopefully<void> setProgressCallback(std::weak_ptr<ProgressCallback> callback) override;
  QVAPIVersion_enum connectionApiLevel() const override;
  Hopefully<void> updateDevices() override;
  Hopefully<void> disconnectDevice(const DeviceSerial& serial) override;
  Hopefully<std::vector<SyncTimestamp>> sync() override;
  Hopefully<void> echoDevice(const DeviceSerial& serial) override;
  Hopefully<void> connectDevice(const DeviceSerial& serial, const DeviceInterface& interface,
                                const std::string& parameters) override;
  Hopefully<std::vector<std::string>> listNodes(const NodePaths& paths, uint32_t flags) override;
  Hopefully<JsonString> listNodesJson(const NodePaths& paths, uint32_t flags) override;
  Hopefully<bool> asyncGetValueAsPollData(const NodePath& path, uint32_t tag) override;
  bool hasNewGetSupport() const override;
  Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> getNodes(const NodePaths& paths,
                                                                 uint32_t flags) override;
  Hopefully<void> getSample(const NodePath& path, void* buffer, std::size_t size,
                            uint16_t valueType) override;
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
  Hopefully<void> poll(QVEvent& event, std::chrono::milliseconds timeout) override;
  Hopefully<void> setVector(const NodePath& path, const void* data, QVVectorElementType_enum type,
                            std::size_t count, SetValueMode mode) override;
  Hopefully<void> subscribe(const NodePath& path) override;
  Hopefully<std::vector<std::string>> unsubscribe(const NodePath& path) override;
  Hopefully<bool> asyncSubscribe(const NodePath& path, bool subscribe, uint32_t tag) override;
  Hopefully<void> getValueAsPollData(const NodePath& path) override;
  bool isServerRevisionAvailable() const override;
  bool needsDirectPolling() const override { return true; }

private:
  std::unique_ptr<AsyncClientConnection> doClone() const override;

  template <auto M, typename... Args>
  using ResultOf = std::remove_cvref_t<std::invoke_result_t<decltype(M), ClientConnection&, Args...>>;

  // Runs M now, or once the poll in progress has ended, with copies of the arguments then.
  template <auto M, typename... Args>
  Hopefully<ResultOf<M, const Args&...>> asHopefully(const Args&... args) const {
    using R = ResultOf<M, const Args&...>;
    if (pollEnd_ != nullptr) {
      return Hopefully<R>(pollEnd_->addBranch().then([this, ... copies = args]() {
        return asHopefully<M>(copies...);
      }));
    }
    return executor_.executeAsync([&]() -> R { return ((*connection_).*M)(args...); });
  }

  Hopefully<void> pollOnFiber(QVEvent& event, std::chrono::milliseconds timeout);
  void beginPoll();
  void endPoll(std::uint64_t generation);

  Executor executor_;
  utils::DestructorCatcher<kj::FiberPool> fibers_;
  std::unique_ptr<ClientConnection> connection_;
  kj_asio::KjSignal disconnected_;
  // Set while a poll is queued or running; operations issued meanwhile wait for it.
  kj::Own<kj::PromiseFulfiller<void>> pollEndFulfiller_;
  mutable std::unique_ptr<kj::ForkedPromise<void>> pollEnd_;
  // Tells a poll whose promise is dropped late whether it still is the poll in progress.
  std::uint64_t pollGeneration_ = 0;
};

}  // namespace vornak
