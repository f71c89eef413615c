#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "io/protocol/session/client-async/async_client_connection.hpp"
#include "io/protocol/session/client/ClientConnection.hpp"
#include "utils/kj/any_executor.hpp"
#include "utils/kj/timeouts.hpp"

namespace vornak {

// The blocking connection over an asynchronous one: each call runs as one operation inside the
// connection's event loop while the calling thread waits, bounded by the adapter's time-out,
// which runs from the last bytes of the peers that the call waits on.
// The four cheap queries are answered on the calling thread; `poll` and `disconnect` have no
// deadline of their own.
class BlockingConnectionAdapter : public ClientConnection {
public:
  static constexpr std::chrono::milliseconds defaultTimeout{20000};

  BlockingConnectionAdapter(kj_asio::AnyExecutor executor,
                            std::unique_ptr<AsyncClientConnection> connection,
                            std::chrono::milliseconds timeout);
  // Destroys the asynchronous connection on its own event loop.
  ~BlockingConnectionAdapter() override;

  std::chrono::milliseconds timeout() const noexcept { return timeout_; }
  // The deadline of a setVector call: 4 ms per full 32000 bytes when that exceeds the time-out.
  std::chrono::milliseconds setVectorTimeout(QVVectorElementType_enum type,
                                             std::size_t count) const;

  void connect(const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel) override;
  bool isConnected() const override;
  int64_t getIntegerData(const NodePath& path) override;
  void disconnect() override;
  bool isKt5Server() const override;
  void setCancelCallback(std::weak_ptr<CancelCallback> callback) override;
  void setProgressCallback(std::weak_ptr<ProgressCallback> callback) override;
  QVAPIVersion_enum connectionApiLevel() const override;
  void updateDevices() override;
  void disconnectDevice(const DeviceSerial& serial) override;
  void sync() override;
  void echoDevice(const DeviceSerial& serial) override;
  void connectDevice(const DeviceSerial& serial, const DeviceInterface& interface,
                     const std::string& parameters) override;
  std::vector<std::string> listNodes(const NodePaths& paths, uint32_t flags) override;
  JsonString listNodesJson(const NodePaths& paths, uint32_t flags) override;
  bool hasNewGetSupport() const override;
  std::vector<std::unique_ptr<LazyNodeEvent>> getNodes(const NodePaths& paths,
                                                       uint32_t flags) override;
  void getSample(const NodePath& path, void* buffer, std::size_t size,
                 uint16_t valueType) override;
  double getDoubleData(const NodePath& path) override;
  std::complex<double> getComplexData(const NodePath& path) override;
  std::vector<uint8_t> getBinaryData(const NodePath& path) override;
  std::optional<double> setDoubleData(const NodePath& path, double value,
                                      SetValueMode mode) override;
  std::optional<std::complex<double>> setComplexData(const NodePath& path,
                                                     const std::complex<double>& value,
                                                     SetValueMode mode) override;
  std::optional<int64_t> setIntegerData(const NodePath& path, int64_t value,
                                        SetValueMode mode) override;
  void setBinaryData(const NodePath& path, const std::vector<uint8_t>& value,
                     SetValueMode mode) override;
  void setStringData(const NodePath& path, const std::string& value, SetValueMode mode) override;
  bool hasTransactionSupport() const override;
  void beginTransaction() override;
  void endTransaction() override;
  void poll(QVEvent& event, std::chrono::milliseconds timeout) override;
  void pollWithYield(QVEvent& event, std::chrono::milliseconds timeout,
                     const ExecutionFlow& flow) override;
  void setVector(const NodePath& path, const void* data, QVVectorElementType_enum type,
                 std::size_t count, SetValueMode mode) override;
  void subscribe(const NodePath& path) override;
  std::vector<std::string> unsubscribe(const NodePath& path) override;
  bool asyncSubscribe(const NodePath& path, bool subscribe, uint32_t tag) override;
  void getValueAsPollData(const NodePath& path) override;
  bool asyncGetValueAsPollData(const NodePath& path, uint32_t tag) override;
  bool isServerRevisionAvailable() const override;

private:
  std::unique_ptr<ClientConnection> doClone() const override;

  // Starts M inside the event loop, bounds it by `timeout` of silence from the peers it waits
  // on (at least `timeout` from the start), and blocks until it has settled; its failure is
  // rethrown here with its own type. Under load a peer may take longer than the deadline to
  // send a valid large answer; only its silence shows that it is gone.
  template <auto M, typename... Args>
  auto wait(const std::string& name, std::chrono::milliseconds timeout, Args&&... args) const {
    using Work = std::invoke_result_t<decltype(M), AsyncClientConnection&, Args&&...>;
    auto result = executor_.execute([&]() -> Work {
      Work operation = ((*connection_).*M)(std::forward<Args>(args)...);
      kj::Timer& timer = kj_asio::getIoProviderOf(executor_).timer();
      // The work, and this with it, ends on the loop before the call returns, also when the
      // caller stops waiting.
      auto silentSince = [&connection = *connection_]() -> std::optional<kj::TimePoint> {
        if (const auto silence = connection.silence()) {
          return silence->since;
        }
        return std::nullopt;
      };
      return preciseTimeoutAfterSilence(timer, timeout, kj::mv(silentSince), std::move(operation),
                                        name);
    });
    if constexpr (std::is_void_v<typename Work::Value>) {
      result.unwrap();
    } else {
      return std::move(result.unwrap());
    }
  }

  // Declared before the connection: it must outlive the connection's destruction.
  mutable kj_asio::AnyExecutor executor_;
  std::unique_ptr<AsyncClientConnection> connection_;
  std::chrono::milliseconds timeout_;
  // The event of a poll that had taken it off the connection when its caller stopped waiting;
  // the next poll returns it. Dropped with the connection, whose buffers it may refer to.
  std::unique_ptr<QVEvent> carried_;
};

}  // namespace vornak
