#include "io/protocol/session/client-async/async_connection_adapter.hpp"

#include <kj/common.h>

#include "foundation/Exception.hpp"
#include "io/protocol/session/client/execution_flow.hpp"
#include "logging/log_record.hpp"
#include "utils/kj/timeouts.hpp"

namespace vornak {

namespace {

// Waits by suspending the poll's fiber, so that the loop serves other events meanwhile.
class KjFiberExecutionFlow final : public ExecutionFlow {
public:
  KjFiberExecutionFlow(kj::WaitScope& waitScope, kj::Timer& timer)
      : waitScope_(waitScope), timer_(timer) {}

  void suspendFor(std::chrono::milliseconds duration) const override {
    kj_asio::preciseAfterDelay(timer_, duration).wait(waitScope_);
  }

private:
  kj::WaitScope& waitScope_;
  kj::Timer& timer_;
};

}  // namespace

AsyncConnectionAdapter::AsyncConnectionAdapter(Executor executor,
                                               std::unique_ptr<ClientConnection> connection)
    : executor_(std::move(executor)),
      fibers_(fiberStackBytes),
      connection_(std::move(connection)) {}

// Members go in reverse order: waiting operations are rejected, pending onDisconnect waits
// resolve, then the connection, the fiber stacks and the executor's loop reference go.
AsyncConnectionAdapter::~AsyncConnectionAdapter() noexcept {}

std::unique_ptr<AsyncClientConnection> AsyncConnectionAdapter::doClone() const {
  return std::make_unique<AsyncConnectionAdapter>(executor_, connection_->clone());
}

kj_asio::Hopefully<void> AsyncConnectionAdapter::connect(const std::string& host, uint16_t port,
                                                         QVAPIVersion_enum apiLevel) {
  return asHopefully<&ClientConnection::connect>(host, port, apiLevel);
}

kj_asio::Hopefully<void> AsyncConnectionAdapter::onDisconnect() {
  return kj_asio::Hopefully<void>(disconnected_.wait().then(
      [] { return utils::ts::ok(); },
      [](kj::Exception&& e) {
        // The adapter went away: that ends the session too.
        logging::trace() << "onDisconnect completed with an exception: "
                         << e.getDescription().cStr();
        return utils::ts::ok();
      }));
}

bool AsyncConnectionAdapter::isConnected() const { return connection_->isConnected(); }

kj_asio::Hopefully<int64_t> AsyncConnectionAdapter::getIntegerData(const NodePath& path) {
  return asHopefully<&ClientConnection::getIntegerData>(path);
}

void AsyncConnectionAdapter::disconnect() {
  const bool wasConnected = connection_->isConnected();
  connection_->disconnect();
  if (wasConnected && !connection_->isConnected()) {
    disconnected_.fulfill();
  }
}

kj_asio::Hopefully<bool> AsyncConnectionAdapter::isKt5Server() const {
  return asHopefully<&ClientConnection::isKt5Server>();
}

kj_asio::Hopefully<void> AsyncConnectionAdapter::setCancelCallback(
    std::weak_ptr<CancelCallback> callback) {
  return asHopefully<&ClientConnection::setCancelCallback>(callback);
}

kj_asio::Hopefully<void> AsyncConnectionAdapter::setProgressCallback(
    std::weak_ptr<ProgressCallback> callback) {
  return asHopefully<&ClientConnection::setProgressCallback>(callback);
}

QVAPIVersion_enum AsyncConnectionAdapter::connectionApiLevel() const {
  return connection_->connectionApiLevel();
}

kj_asio::Hopefully<void> AsyncConnectionAdapter::updateDevices() {
  return asHopefully<&ClientConnection::updateDevices>();
}

kj_asio::Hopefully<void> AsyncConnectionAdapter::disconnectDevice(const DeviceSerial& serial) {
  return asHopefully<&ClientConnection::disconnectDevice>(serial);
}

kj_asio::Hopefully<std::vector<SyncTimestamp>> AsyncConnectionAdapter::sync() {
  // The blocking connection reports no time stamps.
  return asHopefully<&ClientConnection::sync>().then([] { return std::vector<SyncTimestamp>(); });
}

kj_asio::Hopefully<void> AsyncConnectionAdapter::echoDevice(const DeviceSerial& serial) {
  return asHopefully<&ClientConnection::echoDevice>(serial);
}

kj_asio::Hopefully<void> AsyncConnectionAdapter::connectDevice(const DeviceSerial& serial,
                                                               const DeviceInterface& interface,
                                                               const std::string& parameters) {
  return asHopefully<&ClientConnection::connectDevice>(serial, interface, parameters);
}

kj_asio::Hopefully<std::vector<std::string>> AsyncConnectionAdapter::listNodes(
    const NodePaths& paths, uint32_t flags) {
  return asHopefully<&ClientConnection::listNodes>(paths, flags);
}

kj_asio::Hopefully<JsonString> AsyncConnectionAdapter::listNodesJson(const NodePaths& paths,
                                                                     uint32_t flags) {
  return asHopefully<&ClientConnection::listNodesJson>(paths, flags);
}

kj_asio::Hopefully<bool> AsyncConnectionAdapter::asyncGetValueAsPollData(const NodePath& path,
                                                                         uint32_t tag) {
  return asHopefully<&ClientConnection::asyncGetValueAsPollData>(path, tag);
}

bool AsyncConnectionAdapter::hasNewGetSupport() const { return connection_->hasNewGetSupport(); }

kj_asio::Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> AsyncConnectionAdapter::getNodes(
    const NodePaths& paths, uint32_t flags) {
  return asHopefully<&ClientConnection::getNodes>(paths, flags);
}

kj_asio::Hopefully<void> AsyncConnectionAdapter::getSample(const NodePath& path, void* buffer,
                                                           std::size_t size, uint16_t valueType) {
  return asHopefully<&ClientConnection::getSample>(path, buffer, size, valueType);
}

kj_asio::Hopefully<double> AsyncConnectionAdapter::getDoubleData(const NodePath& path) {
  return asHopefully<&ClientConnection::getDoubleData>(path);
}

kj_asio::Hopefully<std::complex<double>> AsyncConnectionAdapter::getComplexData(
    const NodePath& path) {
  return asHopefully<&ClientConnection::getComplexData>(path);
}

kj_asio::Hopefully<std::vector<uint8_t>> AsyncConnectionAdapter::getBinaryData(
    const NodePath& path) {
  return asHopefully<&ClientConnection::getBinaryData>(path);
}

kj_asio::Hopefully<std::optional<double>> AsyncConnectionAdapter::setDoubleData(
    const NodePath& path, double value, SetValueMode mode) {
  return asHopefully<&ClientConnection::setDoubleData>(path, value, mode);
}

kj_asio::Hopefully<std::optional<std::complex<double>>> AsyncConnectionAdapter::setComplexData(
    const NodePath& path, const std::complex<double>& value, SetValueMode mode) {
  return asHopefully<&ClientConnection::setComplexData>(path, value, mode);
}

kj_asio::Hopefully<std::optional<int64_t>> AsyncConnectionAdapter::setIntegerData(
    const NodePath& path, int64_t value, SetValueMode mode) {
  return asHopefully<&ClientConnection::setIntegerData>(path, value, mode);
}

kj_asio::Hopefully<void> AsyncConnectionAdapter::setBinaryData(const NodePath& path,
                                                               const std::vector<uint8_t>& value,
                                                               SetValueMode mode) {
  return asHopefully<&ClientConnection::setBinaryData>(path, value, mode);
}

kj_asio::Hopefully<void> AsyncConnectionAdapter::setStringData(const NodePath& path,
                                                               const std::string& value,
                                                               SetValueMode mode) {
  return asHopefully<&ClientConnection::setStringData>(path, value, mode);
}

kj_asio::Hopefully<bool> AsyncConnectionAdapter::hasTransactionSupport() const {
  return asHopefully<&ClientConnection::hasTransactionSupport>();
}

kj_asio::Hopefully<void> AsyncConnectionAdapter::beginTransaction() {
  return asHopefully<&ClientConnection::beginTransaction>();
}

kj_asio::Hopefully<void> AsyncConnectionAdapter::endTransaction() {
  return asHopefully<&ClientConnection::endTransaction>();
}

void AsyncConnectionAdapter::beginPoll() {
  auto paf = kj::newPromiseAndFulfiller<void>();
  pollEndFulfiller_ = kj::mv(paf.fulfiller);
  pollEnd_ = std::make_unique<kj::ForkedPromise<void>>(paf.promise.fork());
  ++pollGeneration_;
}

void AsyncConnectionAdapter::endPoll(std::uint64_t generation) {
  if (generation != pollGeneration_ || pollEnd_ == nullptr) {
    return;
  }
  // The waiting operations run on later turns, each checking afresh for a poll.
  auto fulfiller = kj::mv(pollEndFulfiller_);
  auto ended = kj::mv(pollEnd_);
  fulfiller->fulfill();
}

kj_asio::Hopefully<void> AsyncConnectionAdapter::poll(QVEvent& event,
                                                      std::chrono::milliseconds timeout) {
  if (pollEnd_ != nullptr) {
    return kj_asio::Hopefully<void>(pollEnd_->addBranch().then(
        [this, &event, timeout] { return poll(event, timeout).takePromise(); }));
  }
  beginPoll();
  const std::uint64_t generation = pollGeneration_;
  return kj_asio::Hopefully<void>(
      kj::evalLater([this, &event, timeout] { return pollOnFiber(event, timeout).takePromise(); })
          .then(
              [this, generation](utils::ts::ExceptionOr<void>&& result) {
                endPoll(generation);
                return kj::mv(result);
              },
              [this, generation](kj::Exception&& e) -> utils::ts::ExceptionOr<void> {
                endPoll(generation);
                kj::throwFatalException(kj::mv(e));
              })
          // Dropped before it ended (cancelled while suspended, or never started).
          .attach(kj::defer([this, generation] { endPoll(generation); })));
}

kj_asio::Hopefully<void> AsyncConnectionAdapter::pollOnFiber(QVEvent& event,
                                                             std::chrono::milliseconds timeout) {
  return kj_asio::Hopefully<void>(
      fibers_.get().startFiber([this, &event, timeout](kj::WaitScope& waitScope) {
        const KjFiberExecutionFlow flow(waitScope, executor_.ioProvider().timer());
        try {
          connection_->pollWithYield(event, timeout, flow);
          return utils::ts::ok();
        } catch (const Exception&) {
          return utils::ts::wrapCurrentException();
        }
      }));
}

kj_asio::Hopefully<void> AsyncConnectionAdapter::setVector(const NodePath& path, const void* data,
                                                           QVVectorElementType_enum type,
                                                           std::size_t count, SetValueMode mode) {
  return asHopefully<&ClientConnection::setVector>(path, data, type, count, mode);
}

kj_asio::Hopefully<void> AsyncConnectionAdapter::subscribe(const NodePath& path) {
  return asHopefully<&ClientConnection::subscribe>(path);
}

kj_asio::Hopefully<std::vector<std::string>> AsyncConnectionAdapter::unsubscribe(
    const NodePath& path) {
  return asHopefully<&ClientConnection::unsubscribe>(path);
}

kj_asio::Hopefully<bool> AsyncConnectionAdapter::asyncSubscribe(const NodePath& path,
                                                                bool subscribe, uint32_t tag) {
  return asHopefully<&ClientConnection::asyncSubscribe>(path, subscribe, tag);
}

kj_asio::Hopefully<void> AsyncConnectionAdapter::getValueAsPollData(const NodePath& path) {
  return asHopefully<&ClientConnection::getValueAsPollData>(path);
}

bool AsyncConnectionAdapter::isServerRevisionAvailable() const {
  return connection_->isServerRevisionAvailable();
}

}  // namespace vornak
