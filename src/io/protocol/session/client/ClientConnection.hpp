#pragma once

#include <chrono>
#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nodes/paths_and_props/json_string.hpp"
#include "nodes/paths_and_props/node_path.hpp"
#include "io/protocol/session/client/execution_flow.hpp"
#include "io/protocol/session/client/lazy_node_event.hpp"
#include "utils/long_operation_callbacks.hpp"
#include "io/protocol/session/client/set_value_mode.hpp"
#include "qvInterface/qvCore/poll/ReceivedRecords.hpp"
#include "qvResult.h"
#include "qvTypes.h"

namespace vornak {

class DeviceSerial;
enum class DeviceInterface : std::uint32_t;

// The blocking connection to one data server, as a client session uses it. A session owns
// exactly one and is its only user; implementations fail with the client exceptions.
class ClientConnection {
public:
  virtual ~ClientConnection() = default;

  // A new, unconnected connection of the same kind and configuration.
  std::unique_ptr<ClientConnection> clone() const { return doClone(); }

  virtual void connect(const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel) = 0;
  virtual bool isConnected() const = 0;
  // Whether a connected connection's peer has already ended it, as far as can be seen without
  // waiting or reading (a server that restarted): a connect then connects again.
  virtual bool peerHasGone() const { return false; }
  virtual int64_t getIntegerData(const NodePath& path) = 0;
  virtual void disconnect() = 0;
  virtual bool isKt5Server() const = 0;
  virtual void setCancelCallback(std::weak_ptr<CancelCallback> callback) = 0;
  virtual void setProgressCallback(std::weak_ptr<ProgressCallback> callback) = 0;
  virtual QVAPIVersion_enum connectionApiLevel() const = 0;
  virtual void updateDevices() = 0;
  virtual void disconnectDevice(const DeviceSerial& serial) = 0;
  virtual void sync() = 0;
  virtual void echoDevice(const DeviceSerial& serial) = 0;
  virtual void connectDevice(const DeviceSerial& serial, const DeviceInterface& interface,
                             const std::string& parameters) = 0;
  virtual std::vector<std::string> listNodes(const NodePaths& paths, uint32_t flags) = 0;
  virtual JsonString listNodesJson(const NodePaths& paths, uint32_t flags) = 0;
  virtual bool hasNewGetSupport() const = 0;
  virtual std::vector<std::unique_ptr<LazyNodeEvent>> getNodes(const NodePaths& paths,
                                                               uint32_t flags) = 0;
  // Reads one C sample record of the value type into the zeroed buffer.
  virtual void getSample(const NodePath& path, void* buffer, std::size_t size,
                         uint16_t valueType) = 0;
  virtual double getDoubleData(const NodePath& path) = 0;
  virtual std::complex<double> getComplexData(const NodePath& path) = 0;
  virtual std::vector<uint8_t> getBinaryData(const NodePath& path) = 0;
  // The numeric sets return the applied value when the server reports one it can be trusted
  // for.
  virtual std::optional<double> setDoubleData(const NodePath& path, double value,
                                              SetValueMode mode) = 0;
  virtual std::optional<std::complex<double>> setComplexData(const NodePath& path,
                                                             const std::complex<double>& value,
                                                             SetValueMode mode) = 0;
  virtual std::optional<int64_t> setIntegerData(const NodePath& path, int64_t value,
                                                SetValueMode mode) = 0;
  virtual void setBinaryData(const NodePath& path, const std::vector<uint8_t>& value,
                             SetValueMode mode) = 0;
  virtual void setStringData(const NodePath& path, const std::string& value,
                             SetValueMode mode) = 0;
  virtual bool hasTransactionSupport() const = 0;
  virtual void beginTransaction() = 0;
  virtual void endTransaction() = 0;
  // Fills the event with the next batch of streamed data, or leaves it invalid when nothing
  // arrives within the time-out.
  virtual void poll(QVEvent& event, std::chrono::milliseconds timeout) = 0;
  virtual void pollWithYield(QVEvent& event, std::chrono::milliseconds timeout,
                             const ExecutionFlow& flow) = 0;
  // As poll, but a connection may leave the records of a block of fixed-size samples where it
  // received them: `records` then points at them and the event holds only the head. They stay
  // valid until the next poll or the end of the connection. With Lending::run, the blocks of
  // the same path and value type that follow it in the stream may come with it, as one run.
  // One that always copies leaves `records` empty.
  virtual void pollReceived(QVEvent& event, ReceivedRecords& records, std::chrono::milliseconds timeout,
                            Lending lending) {
    (void)lending;
    records = {};
    poll(event, timeout);
  }
  virtual void setVector(const NodePath& path, const void* data, QVVectorElementType_enum type,
                         std::size_t count, SetValueMode mode) = 0;
  virtual void subscribe(const NodePath& path) = 0;
  // The paths that were subscribed below `path`.
  virtual std::vector<std::string> unsubscribe(const NodePath& path) = 0;
  // True when a reply carrying the tag will arrive through `poll`; false when the request
  // had to be carried out synchronously.
  virtual bool asyncSubscribe(const NodePath& path, bool subscribe, uint32_t tag) = 0;
  virtual void getValueAsPollData(const NodePath& path) = 0;
  virtual bool asyncGetValueAsPollData(const NodePath& path, uint32_t tag) = 0;
  virtual bool isServerRevisionAvailable() const = 0;
  // How many streamed values of `path` (lower case) the connection dropped unpolled since the
  // last call for the path, so that the path's next polled data can carry the loss; 0 for a
  // connection that never drops any.
  virtual uint64_t takeDroppedValues(std::string_view /*path*/) { return 0; }

protected:
  ClientConnection() = default;
  ClientConnection(const ClientConnection&) = default;
  ClientConnection& operator=(const ClientConnection&) = default;

private:
  virtual std::unique_ptr<ClientConnection> doClone() const = 0;
};

}  // namespace vornak
