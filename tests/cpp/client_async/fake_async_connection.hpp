/*
 * Answers calls on a connection from a script held by the test, so code that drives an
 * asynchronous connection can run without a server. The connection and its clones share one
 * FakeScript: the test puts answers in, and the connection writes back its connected flag, the
 * number of operations started and which thread destroyed it. The operations that can be scripted
 * are counted first and then answered, or fail if their answer is empty. The others either fail at
 * once without being counted or return a fixed value.
 */
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/Exception.hpp"
#include "io/protocol/session/client-async/async_client_connection.hpp"
#include "utils/exception_or.hpp"

namespace vornak::test {

// What a FakeAsyncConnection answers; the test decides, and may change it between calls.
// The answers are called inside the event loop.
struct FakeScript {
  // An empty function means the operation is not scripted. The connection tests for that before it
  // calls, because calling an empty std::function would throw std::bad_function_call.
  std::function<kj_asio::Hopefully<double>()> getDoubleData;
  std::function<kj_asio::Hopefully<void>()> setVector;
  // The event is the caller's own record, passed on by reference, so an answer can fill it in.
  std::function<kj_asio::Hopefully<void>(QVEvent&, std::chrono::milliseconds)> poll;
  std::function<kj_asio::Hopefully<std::vector<SyncTimestamp>>()> sync;

  // Set by connect() and cleared by disconnect(). Since clones share the script, disconnecting one
  // of them makes isConnected() false for all.
  std::atomic<bool> connected{false};
  // Counts calls to sync, getDoubleData, setVector and poll, scripted or not. One scripted sync,
  // one unscripted poll and one getIntegerData leave it at 2, because getIntegerData fails without
  // passing through the counter.
  std::atomic<int> startedOperations{0};
  // Guards destroyedOn and destroyed, which the destructor writes on whatever thread it runs. Hold
  // it when reading them; the two atomics above are written without it.
  std::mutex mutex;
  std::thread::id destroyedOn;
  // Goes up once for each connection on this script, clones included, so it can exceed 1.
  // destroyedOn then names the thread of the latest destruction.
  int destroyed = 0;
};

// An asynchronous connection that answers as its script says. Operations the script leaves
// out fail with "not scripted", so a test notices an unexpected call.
class FakeAsyncConnection : public AsyncClientConnection {
public:
  explicit FakeAsyncConnection(std::shared_ptr<FakeScript> script) : script_(std::move(script)) {}
  ~FakeAsyncConnection() override {
    // The guard ends with the destructor body, before the script_ member is released. The mutex is
    // therefore unlocked by the time the script can go away with its last owner.
    std::lock_guard lock(script_->mutex);
    script_->destroyedOn = std::this_thread::get_id();
    ++script_->destroyed;
  }

  Hopefully<void> connect(const std::string&, uint16_t, QVAPIVersion_enum) override {
    // Takes effect during the call itself, whatever host, port and level are given, and the
    // returned promise is already fulfilled.
    script_->connected = true;
    return kj::Promise<utils::ts::ExceptionOr<void>>(utils::ts::ok());
  }
  // Stays pending for good, so a waiter never sees this connection drop, not even after
  // disconnect().
  Hopefully<void> onDisconnect() override { return kj_asio::neverDone(); }
  bool isConnected() const override { return script_->connected; }
  Hopefully<int64_t> getIntegerData(const NodePath&) override { return unscripted<int64_t>(); }
  void disconnect() override { script_->connected = false; }
  Hopefully<bool> isKt5Server() const override { return unscripted<bool>(); }
  Hopefully<void> setCancelCallback(std::weak_ptr<CancelCallback>) override {
    return unscripted<void>();
  }
  Hopefully<void> setProgressCallback(std::weak_ptr<ProgressCallback>) override {
    return unscripted<void>();
  }
  // Fixed, whatever level was passed to connect().
  QVAPIVersion_enum connectionApiLevel() const override { return QV_API_LEVEL6; }
  Hopefully<void> updateDevices() override { return unscripted<void>(); }
  Hopefully<void> disconnectDevice(const DeviceSerial&) override { return unscripted<void>(); }
  Hopefully<std::vector<SyncTimestamp>> sync() override {
    return started(script_->sync);
  }
  Hopefully<void> echoDevice(const DeviceSerial&) override { return unscripted<void>(); }
  Hopefully<void> connectDevice(const DeviceSerial&, const DeviceInterface&,
                                const std::string&) override {
    return unscripted<void>();
  }
  Hopefully<std::vector<std::string>> listNodes(const NodePaths&, uint32_t) override {
    return unscripted<std::vector<std::string>>();
  }
  Hopefully<JsonString> listNodesJson(const NodePaths&, uint32_t) override {
    return unscripted<JsonString>();
  }
  Hopefully<bool> asyncGetValueAsPollData(const NodePath&, uint32_t) override {
    return unscripted<bool>();
  }
  bool hasNewGetSupport() const override { return true; }
  Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> getNodes(const NodePaths&,
                                                                 uint32_t) override {
    return unscripted<std::vector<std::unique_ptr<LazyNodeEvent>>>();
  }
  Hopefully<void> getSample(const NodePath&, void*, std::size_t, uint16_t) override {
    return unscripted<void>();
  }
  Hopefully<double> getDoubleData(const NodePath&) override {
    return started(script_->getDoubleData);
  }
  Hopefully<std::complex<double>> getComplexData(const NodePath&) override {
    return unscripted<std::complex<double>>();
  }
  Hopefully<std::vector<uint8_t>> getBinaryData(const NodePath&) override {
    return unscripted<std::vector<uint8_t>>();
  }
  Hopefully<std::optional<double>> setDoubleData(const NodePath&, double, SetValueMode) override {
    return unscripted<std::optional<double>>();
  }
  Hopefully<std::optional<std::complex<double>>> setComplexData(const NodePath&,
                                                                const std::complex<double>&,
                                                                SetValueMode) override {
    return unscripted<std::optional<std::complex<double>>>();
  }
  Hopefully<std::optional<int64_t>> setIntegerData(const NodePath&, int64_t,
                                                   SetValueMode) override {
    return unscripted<std::optional<int64_t>>();
  }
  Hopefully<void> setBinaryData(const NodePath&, const std::vector<uint8_t>&,
                                SetValueMode) override {
    return unscripted<void>();
  }
  Hopefully<void> setStringData(const NodePath&, const std::string&, SetValueMode) override {
    return unscripted<void>();
  }
  Hopefully<bool> hasTransactionSupport() const override { return unscripted<bool>(); }
  Hopefully<void> beginTransaction() override { return unscripted<void>(); }
  Hopefully<void> endTransaction() override { return unscripted<void>(); }
  Hopefully<void> poll(QVEvent& event, std::chrono::milliseconds timeout) override {
    // Counts by hand because started() takes only answers without arguments, while this one needs
    // the event and the timeout. Keep the two in step.
    ++script_->startedOperations;
    return script_->poll ? script_->poll(event, timeout) : unscripted<void>();
  }
  Hopefully<void> setVector(const NodePath&, const void*, QVVectorElementType_enum, std::size_t,
                            SetValueMode) override {
    return started(script_->setVector);
  }
  Hopefully<void> subscribe(const NodePath&) override { return unscripted<void>(); }
  Hopefully<std::vector<std::string>> unsubscribe(const NodePath&) override {
    return unscripted<std::vector<std::string>>();
  }
  Hopefully<bool> asyncSubscribe(const NodePath&, bool, uint32_t) override {
    return unscripted<bool>();
  }
  Hopefully<void> getValueAsPollData(const NodePath&) override { return unscripted<void>(); }
  bool isServerRevisionAvailable() const override { return true; }
  bool needsDirectPolling() const override { return true; }

private:
  std::unique_ptr<AsyncClientConnection> doClone() const override {
    // The clone gets the same script, not a copy, so its answers, counters and connected flag are
    // those of the original.
    return std::make_unique<FakeAsyncConnection>(script_);
  }

  template <typename T>
  Hopefully<T> started(const std::function<Hopefully<T>()>& answer) {
    // Counted before the answer runs, so the answer already sees its own call in the total.
    ++script_->startedOperations;
    return answer ? answer() : unscripted<T>();
  }

  template <typename T>
  static Hopefully<T> unscripted() {
    // The error travels inside the returned Hopefully, so callers meet it where they wait for the
    // result.
    return Hopefully<T>(utils::ts::wrapException(Exception("not scripted")));
  }

  std::shared_ptr<FakeScript> script_;
};

}  // namespace vornak::test
