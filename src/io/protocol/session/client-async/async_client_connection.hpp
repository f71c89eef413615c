#pragma once

#include <chrono>
#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nodes/paths_and_props/json_string.hpp"
#include "nodes/paths_and_props/node_path.hpp"
#include "io/protocol/session/client-async/reported_values.hpp"
#include "io/protocol/session/client/lazy_node_event.hpp"
#include "io/protocol/session/client/set_value_mode.hpp"
#include "qvTypes.h"
#include "utils/kj/hopefully.hpp"
#include "utils/kj/peer_silence.hpp"
#include "utils/long_operation_callbacks.hpp"

namespace vornak {

class DeviceSerial;
enum class DeviceInterface : std::uint32_t;

// The connection to one data server as it lives on an event loop: every operation that talks
// to the server starts the work and returns at once, and its outcome (a value, or the failure
// with its own type) settles inside the loop that owns the connection. Made, called and
// destroyed on that loop's thread, except for the immediate queries marked below, which any
// thread may call while the loop works on the connection.
class AsyncClientConnection {
public:
  template <typename T>
  using Hopefully = kj_asio::Hopefully<T>;

  virtual ~AsyncClientConnection() = default;

  // Immediate: a new, unconnected connection of the same kind and construction inputs.
  std::unique_ptr<AsyncClientConnection> clone() const { return doClone(); }

  // A T made of `arguments` and connected; the failure of making or connecting it is the
  // result's failure, and the half-made connection goes with it.
  template <typename T, typename... Args>
  static Hopefully<std::unique_ptr<AsyncClientConnection>> launch(const std::string& host,
                                                                  uint16_t port,
                                                                  QVAPIVersion_enum apiLevel,
                                                                  Args&&... arguments);

  virtual Hopefully<void> connect(const std::string& host, uint16_t port,
                                  QVAPIVersion_enum apiLevel) = 0;
  // Settles when the session has ended.
  virtual Hopefully<void> onDisconnect() = 0;
  // Immediate, any thread.
  virtual bool isConnected() const = 0;
  virtual Hopefully<int64_t> getIntegerData(const NodePath& path) = 0;
  // Immediate: ends the session; later requests fail.
  virtual void disconnect() = 0;
  virtual Hopefully<bool> isKt5Server() const = 0;
  virtual Hopefully<void> setCancelCallback(std::weak_ptr<CancelCallback> callback) = 0;
  virtual Hopefully<void> setProgressCallback(std::weak_ptr<ProgressCallback> callback) = 0;
  // Immediate, any thread.
  virtual QVAPIVersion_enum connectionApiLevel() const = 0;
  virtual Hopefully<void> updateDevices() = 0;
  virtual Hopefully<void> disconnectDevice(const DeviceSerial& serial) = 0;
  // Per device, the time stamp at which everything sent before took effect.
  virtual Hopefully<std::vector<SyncTimestamp>> sync() = 0;
  virtual Hopefully<void> echoDevice(const DeviceSerial& serial) = 0;
  virtual Hopefully<void> connectDevice(const DeviceSerial& serial,
                                        const DeviceInterface& interface,
                                        const std::string& parameters) = 0;
  virtual Hopefully<std::vector<std::string>> listNodes(const NodePaths& paths,
                                                        uint32_t flags) = 0;
  virtual Hopefully<JsonString> listNodesJson(const NodePaths& paths, uint32_t flags) = 0;
  virtual Hopefully<bool> asyncGetValueAsPollData(const NodePath& path, uint32_t tag) = 0;
  // Immediate, any thread.
  virtual bool hasNewGetSupport() const = 0;
  virtual Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> getNodes(const NodePaths& paths,
                                                                         uint32_t flags) = 0;
  // The buffer must stay valid until the result has settled.
  virtual Hopefully<void> getSample(const NodePath& path, void* buffer, std::size_t size,
                                    uint16_t valueType) = 0;
  virtual Hopefully<double> getDoubleData(const NodePath& path) = 0;
  virtual Hopefully<std::complex<double>> getComplexData(const NodePath& path) = 0;
  virtual Hopefully<std::vector<uint8_t>> getBinaryData(const NodePath& path) = 0;
  virtual Hopefully<std::optional<double>> setDoubleData(const NodePath& path, double value,
                                                         SetValueMode mode) = 0;
  virtual Hopefully<std::optional<std::complex<double>>> setComplexData(
      const NodePath& path, const std::complex<double>& value, SetValueMode mode) = 0;
  virtual Hopefully<std::optional<int64_t>> setIntegerData(const NodePath& path, int64_t value,
                                                           SetValueMode mode) = 0;
  virtual Hopefully<void> setBinaryData(const NodePath& path, const std::vector<uint8_t>& value,
                                        SetValueMode mode) = 0;
  virtual Hopefully<void> setStringData(const NodePath& path, const std::string& value,
                                        SetValueMode mode) = 0;
  virtual Hopefully<bool> hasTransactionSupport() const = 0;
  virtual Hopefully<void> beginTransaction() = 0;
  virtual Hopefully<void> endTransaction() = 0;
  // Fills the event inside the loop, waiting up to `timeout` for data; the event must stay
  // valid until the result has settled.
  virtual Hopefully<void> poll(QVEvent& event, std::chrono::milliseconds timeout) = 0;
  // The data must stay readable until the result has settled.
  virtual Hopefully<void> setVector(const NodePath& path, const void* data,
                                    QVVectorElementType_enum type, std::size_t count,
                                    SetValueMode mode) = 0;
  virtual Hopefully<void> subscribe(const NodePath& path) = 0;
  // The subscribed leaf paths that the unsubscription covers.
  virtual Hopefully<std::vector<std::string>> unsubscribe(const NodePath& path) = 0;
  virtual Hopefully<bool> asyncSubscribe(const NodePath& path, bool subscribe,
                                         uint32_t tag) = 0;
  virtual Hopefully<void> getValueAsPollData(const NodePath& path) = 0;
  // Immediate, any thread.
  virtual bool isServerRevisionAvailable() const = 0;
  // Immediate: since when the peers this connection waits on have been silent, so that a call's
  // deadline runs from their last bytes; nothing for a connection that does not listen for them.
  virtual std::optional<kj_asio::Silence> silence() const { return std::nullopt; }
  // Immediate: true when streamed values arrive only through this connection's own `poll`.
  virtual bool needsDirectPolling() const = 0;
  // For a caller that calls `completePoll` on its own thread after every `poll` that
  // succeeded: the connection may then leave the copying of values into the event to that
  // call, off its event loop. Called before `connect`.
  virtual void leavePollFillingToCaller() {}
  // Completes the event of the `poll` that has just succeeded; throws what filling it throws.
  virtual void completePoll(QVEvent& /*event*/) {}

protected:
  AsyncClientConnection() = default;

private:
  virtual std::unique_ptr<AsyncClientConnection> doClone() const = 0;
};

template <typename T, typename... Args>
AsyncClientConnection::Hopefully<std::unique_ptr<AsyncClientConnection>>
AsyncClientConnection::launch(const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel,
                              Args&&... arguments) {
  using Owned = std::unique_ptr<AsyncClientConnection>;
  try {
    auto connection = std::make_unique<T>(std::forward<Args>(arguments)...);
    auto connecting = connection->connect(host, port, apiLevel);
    return std::move(connecting).then(
        [connection = std::move(connection)]() mutable -> Owned { return std::move(connection); });
  } catch (...) {
    return Hopefully<Owned>(utils::ts::wrapCurrentException());
  }
}

}  // namespace vornak
