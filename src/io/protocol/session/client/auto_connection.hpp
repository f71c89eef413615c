/*
 * Lets a caller use a server without naming its protocol, by holding one inner connection, the
 * factory that makes it and a flag for the road it came from. Among the operations, only `connect`
 * and cloning do more than forward. `connect` may swap the inner connection both before its first
 * attempt and after a failed one, so later calls go to whichever connection it left in place.
 */
#pragma once

#include <memory>

#include "io/protocol/session/client/ClientConnection.hpp"
#include "io/protocol/session/client/client_connection_factory.hpp"

namespace vornak {

// The connection of a server whose protocol is not known in advance. It makes its inner
// connection through the factory it owns and forwards every operation to it. It starts with the
// binary-message protocol; when that fails at the client level while connecting and the peer
// has not shown which protocol it speaks, a broker connection takes over until the next
// `connect`, which starts with the binary-message protocol again.
class AutoConnection final : public ClientConnection {
public:
  // The factory must not be null: it is called right here to make the binary-message connection,
  // so `inner_` is set before a forwarding method can run.
  explicit AutoConnection(std::unique_ptr<ClientConnectionFactory> factory);

  // Tries `inner_` first and, after a client-level failure that leaves the protocol open, a new
  // broker connection with the same arguments. For example, a refused socket leads to the broker,
  // while an unsupported API level is rethrown at once. If the broker fails too, a new
  // binary-message connection is put in place and the caller gets the broker's error text and
  // code. A stop during the broker attempt leaves the unconnected broker in `inner_`; `broker_` is
  // then true, which makes the next call replace it.
  void connect(const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel) override;
  bool isConnected() const override { return inner_->isConnected(); }
  bool peerHasGone() const override { return inner_->peerHasGone(); }
  int64_t getIntegerData(const NodePath& path) override { return inner_->getIntegerData(path); }
  void disconnect() override { inner_->disconnect(); }
  bool isKt5Server() const override { return inner_->isKt5Server(); }
  void setCancelCallback(std::weak_ptr<CancelCallback> callback) override {
    inner_->setCancelCallback(std::move(callback));
  }
  void setProgressCallback(std::weak_ptr<ProgressCallback> callback) override {
    inner_->setProgressCallback(std::move(callback));
  }
  QVAPIVersion_enum connectionApiLevel() const override { return inner_->connectionApiLevel(); }
  void updateDevices() override { inner_->updateDevices(); }
  void disconnectDevice(const DeviceSerial& serial) override { inner_->disconnectDevice(serial); }
  void sync() override { inner_->sync(); }
  void echoDevice(const DeviceSerial& serial) override { inner_->echoDevice(serial); }
  void connectDevice(const DeviceSerial& serial, const DeviceInterface& interface,
                     const std::string& parameters) override {
    inner_->connectDevice(serial, interface, parameters);
  }
  std::vector<std::string> listNodes(const NodePaths& paths, uint32_t flags) override {
    return inner_->listNodes(paths, flags);
  }
  JsonString listNodesJson(const NodePaths& paths, uint32_t flags) override {
    return inner_->listNodesJson(paths, flags);
  }
  // Answers for the connection held at the moment, so an answer taken before `connect` may no
  // longer hold once `connect` has swapped the protocol.
  bool hasNewGetSupport() const override { return inner_->hasNewGetSupport(); }
  std::vector<std::unique_ptr<LazyNodeEvent>> getNodes(const NodePaths& paths, uint32_t flags) override {
    return inner_->getNodes(paths, flags);
  }
  void getSample(const NodePath& path, void* buffer, std::size_t size, uint16_t valueType) override {
    inner_->getSample(path, buffer, size, valueType);
  }
  double getDoubleData(const NodePath& path) override { return inner_->getDoubleData(path); }
  std::complex<double> getComplexData(const NodePath& path) override { return inner_->getComplexData(path); }
  std::vector<uint8_t> getBinaryData(const NodePath& path) override { return inner_->getBinaryData(path); }
  std::optional<double> setDoubleData(const NodePath& path, double value, SetValueMode mode) override {
    return inner_->setDoubleData(path, value, mode);
  }
  std::optional<std::complex<double>> setComplexData(const NodePath& path, const std::complex<double>& value,
                                                     SetValueMode mode) override {
    return inner_->setComplexData(path, value, mode);
  }
  std::optional<int64_t> setIntegerData(const NodePath& path, int64_t value, SetValueMode mode) override {
    return inner_->setIntegerData(path, value, mode);
  }
  void setBinaryData(const NodePath& path, const std::vector<uint8_t>& value, SetValueMode mode) override {
    inner_->setBinaryData(path, value, mode);
  }
  void setStringData(const NodePath& path, const std::string& value, SetValueMode mode) override {
    inner_->setStringData(path, value, mode);
  }
  bool hasTransactionSupport() const override { return inner_->hasTransactionSupport(); }
  void beginTransaction() override { inner_->beginTransaction(); }
  void endTransaction() override { inner_->endTransaction(); }
  void poll(QVEvent& event, std::chrono::milliseconds timeout) override { inner_->poll(event, timeout); }
  // Forwarded, not left to the copying default: the inner connection may lend its records.
  void pollReceived(QVEvent& event, ReceivedRecords& records, std::chrono::milliseconds timeout,
                    Lending lending) override {
    inner_->pollReceived(event, records, timeout, lending);
  }
  void pollWithYield(QVEvent& event, std::chrono::milliseconds timeout, const ExecutionFlow& flow) override {
    inner_->pollWithYield(event, timeout, flow);
  }
  void setVector(const NodePath& path, const void* data, QVVectorElementType_enum type, std::size_t count,
                 SetValueMode mode) override {
    inner_->setVector(path, data, type, count, mode);
  }
  void subscribe(const NodePath& path) override { inner_->subscribe(path); }
  std::vector<std::string> unsubscribe(const NodePath& path) override { return inner_->unsubscribe(path); }
  bool asyncSubscribe(const NodePath& path, bool subscribe, uint32_t tag) override {
    return inner_->asyncSubscribe(path, subscribe, tag);
  }
  void getValueAsPollData(const NodePath& path) override { inner_->getValueAsPollData(path); }
  bool asyncGetValueAsPollData(const NodePath& path, uint32_t tag) override {
    return inner_->asyncGetValueAsPollData(path, tag);
  }
  bool isServerRevisionAvailable() const override { return inner_->isServerRevisionAvailable(); }
  uint64_t takeDroppedValues(std::string_view path) override { return inner_->takeDroppedValues(path); }

private:
  // Used by `doClone`: takes an inner connection that exists already instead of making one through
  // the factory. Neither pointer may be null, and `broker` must describe `inner`.
  AutoConnection(std::unique_ptr<ClientConnectionFactory> factory, std::unique_ptr<ClientConnection> inner,
                 bool broker);
  // Clones the factory and the inner connection, so the copy can swap its own without touching
  // this one. The flag goes along, so an unconnected clone of a broker connection also starts its
  // next `connect` with the binary-message protocol.
  std::unique_ptr<ClientConnection> doClone() const override;
  // Changes the pointer and its flag together, so that `broker_` describes the connection held.
  // Callers make the new connection as the argument: if the factory throws, the old one is still
  // in place and `inner_` stays non-null.
  void replaceInner(std::unique_ptr<ClientConnection> connection, bool broker);

  // Must stay declared before `inner_`: members are initialised in declaration order, and the
  // public constructor makes `inner_` through this pointer. Destruction runs the other way, so the
  // connection goes before its factory.
  std::unique_ptr<ClientConnectionFactory> factory_;
  std::unique_ptr<ClientConnection> inner_;  // never null
  bool broker_ = false;  // whether `inner_` is the broker connection a failed connect fell back to
};

}  // namespace vornak
