#include "io/protocol/session/client-async/blocking_connection_adapter.hpp"

#include "foundation/Exception.hpp"
#include "io/protocol/device/qvcom/vector_data.hpp"
#include "logging/log_record.hpp"
#include "qvInterface/qvCore/nodes/CoreEvent.hpp"
#include "threading/stop_check.hpp"

namespace vornak {

namespace {
// Bytes of vector payload that each 4 ms of the size-based deadline pays for.
constexpr std::uint64_t bytesPerSetVectorStep = 32000;
constexpr std::chrono::milliseconds setVectorStep{4};
}  // namespace

BlockingConnectionAdapter::BlockingConnectionAdapter(
    kj_asio::AnyExecutor executor, std::unique_ptr<AsyncClientConnection> connection,
    std::chrono::milliseconds timeout)
    : executor_(std::move(executor)), connection_(std::move(connection)), timeout_(timeout) {
  // Every poll goes through `poll` below, which completes it on the calling thread.
  connection_->leavePollFillingToCaller();
}

BlockingConnectionAdapter::~BlockingConnectionAdapter() {
  try {
    executor_.run([this] { auto doomed = std::move(connection_); });
  } catch (...) {
    // The loop is gone: destroying the connection here would touch a dead loop's objects, so
    // it is given up instead.
    logging::warning() << "The event loop could not destroy its connection; it is leaked.";
    static_cast<void>(connection_.release());
  }
}

std::unique_ptr<ClientConnection> BlockingConnectionAdapter::doClone() const {
  return std::make_unique<BlockingConnectionAdapter>(executor_, connection_->clone(),
                                                     defaultTimeout);
}

std::chrono::milliseconds BlockingConnectionAdapter::setVectorTimeout(
    QVVectorElementType_enum type, std::size_t count) const {
  const std::uint64_t bytes = static_cast<std::uint64_t>(count) * getElementSize(type);
  const auto sizeBased =
      setVectorStep * static_cast<std::int64_t>(bytes / bytesPerSetVectorStep);
  return sizeBased > timeout_ ? sizeBased : timeout_;
}

void BlockingConnectionAdapter::connect(const std::string& host, uint16_t port,
                                        QVAPIVersion_enum apiLevel) {
  wait<&AsyncClientConnection::connect>("connect", timeout_, host, port, apiLevel);
}

bool BlockingConnectionAdapter::isConnected() const { return connection_->isConnected(); }

int64_t BlockingConnectionAdapter::getIntegerData(const NodePath& path) {
  return wait<&AsyncClientConnection::getIntegerData>("getIntegerData", timeout_, path);
}

void BlockingConnectionAdapter::disconnect() {
  carried_.reset();
  executor_.run([this] { connection_->disconnect(); });
}

bool BlockingConnectionAdapter::isKt5Server() const {
  return wait<&AsyncClientConnection::isKt5Server>("isKt5Server", timeout_);
}

void BlockingConnectionAdapter::setCancelCallback(std::weak_ptr<CancelCallback> callback) {
  wait<&AsyncClientConnection::setCancelCallback>("setCancelCallback", timeout_, callback);
}

void BlockingConnectionAdapter::setProgressCallback(std::weak_ptr<ProgressCallback> callback) {
  wait<&AsyncClientConnection::setProgressCallback>("setProgressCallback", timeout_, callback);
}

QVAPIVersion_enum BlockingConnectionAdapter::connectionApiLevel() const {
  return connection_->connectionApiLevel();
}

void BlockingConnectionAdapter::updateDevices() {
  wait<&AsyncClientConnection::updateDevices>("updateDevices", timeout_);
}

void BlockingConnectionAdapter::disconnectDevice(const DeviceSerial& serial) {
  wait<&AsyncClientConnection::disconnectDevice>("disconnectDevice", timeout_, serial);
}

void BlockingConnectionAdapter::sync() {
  wait<&AsyncClientConnection::sync>("sync", timeout_);
}

void BlockingConnectionAdapter::echoDevice(const DeviceSerial& serial) {
  wait<&AsyncClientConnection::echoDevice>("echoDevice", timeout_, serial);
}

void BlockingConnectionAdapter::connectDevice(const DeviceSerial& serial,
                                              const DeviceInterface& interface,
                                              const std::string& parameters) {
  wait<&AsyncClientConnection::connectDevice>("connectDevice", timeout_, serial, interface,
                                              parameters);
}

std::vector<std::string> BlockingConnectionAdapter::listNodes(const NodePaths& paths,
                                                              uint32_t flags) {
  return wait<&AsyncClientConnection::listNodes>("listNodes", timeout_, paths, flags);
}

JsonString BlockingConnectionAdapter::listNodesJson(const NodePaths& paths, uint32_t flags) {
  return wait<&AsyncClientConnection::listNodesJson>("listNodesJson", timeout_, paths, flags);
}

bool BlockingConnectionAdapter::hasNewGetSupport() const {
  return connection_->hasNewGetSupport();
}

std::vector<std::unique_ptr<LazyNodeEvent>> BlockingConnectionAdapter::getNodes(
    const NodePaths& paths, uint32_t flags) {
  return wait<&AsyncClientConnection::getNodes>("getNodes", timeout_, paths, flags);
}

void BlockingConnectionAdapter::getSample(const NodePath& path, void* buffer, std::size_t size,
                                          uint16_t valueType) {
  wait<&AsyncClientConnection::getSample>("getSample", timeout_, path, buffer, size, valueType);
}

double BlockingConnectionAdapter::getDoubleData(const NodePath& path) {
  return wait<&AsyncClientConnection::getDoubleData>("getDoubleData", timeout_, path);
}

std::complex<double> BlockingConnectionAdapter::getComplexData(const NodePath& path) {
  return wait<&AsyncClientConnection::getComplexData>("getComplexData", timeout_, path);
}

std::vector<uint8_t> BlockingConnectionAdapter::getBinaryData(const NodePath& path) {
  return wait<&AsyncClientConnection::getBinaryData>("getBinaryData", timeout_, path);
}

std::optional<double> BlockingConnectionAdapter::setDoubleData(const NodePath& path,
                                                               double value, SetValueMode mode) {
  return wait<&AsyncClientConnection::setDoubleData>("setDoubleData", timeout_, path, value,
                                                     mode);
}

std::optional<std::complex<double>> BlockingConnectionAdapter::setComplexData(
    const NodePath& path, const std::complex<double>& value, SetValueMode mode) {
  return wait<&AsyncClientConnection::setComplexData>("setComplexData", timeout_, path, value,
                                                      mode);
}

std::optional<int64_t> BlockingConnectionAdapter::setIntegerData(const NodePath& path,
                                                                 int64_t value,
                                                                 SetValueMode mode) {
  return wait<&AsyncClientConnection::setIntegerData>("setIntegerData", timeout_, path, value,
                                                      mode);
}

void BlockingConnectionAdapter::setBinaryData(const NodePath& path,
                                              const std::vector<uint8_t>& value,
                                              SetValueMode mode) {
  wait<&AsyncClientConnection::setBinaryData>("setBinaryData", timeout_, path, value, mode);
}

void BlockingConnectionAdapter::setStringData(const NodePath& path, const std::string& value,
                                              SetValueMode mode) {
  wait<&AsyncClientConnection::setStringData>("setStringData", timeout_, path, value, mode);
}

bool BlockingConnectionAdapter::hasTransactionSupport() const {
  return wait<&AsyncClientConnection::hasTransactionSupport>("hasTransactionSupport", timeout_);
}

void BlockingConnectionAdapter::beginTransaction() {
  wait<&AsyncClientConnection::beginTransaction>("beginTransaction", timeout_);
}

void BlockingConnectionAdapter::endTransaction() {
  wait<&AsyncClientConnection::endTransaction>("endTransaction", timeout_);
}

void BlockingConnectionAdapter::poll(QVEvent& event, std::chrono::milliseconds timeout) {
  // The asynchronous poll bounds itself by `timeout`; a break of its promise is passed on as
  // it is, not taken for a time-out.
  if (carried_) {
    copyEvent(*carried_, event);
    carried_.reset();
    return;
  }
  resetEvent(event);
  try {
    executor_.execute([&] { return connection_->poll(event, timeout); }).unwrap();
  } catch (const threading::WaitStopped&) {
    // A stop that reached the loop after the poll had delivered (which only writes a complete
    // event, and only as its last step) finds the event taken off the connection.
    if (isValid(event)) {
      carried_ = std::make_unique<QVEvent>();
      copyEvent(event, *carried_);
    }
    throw;
  }
  connection_->completePoll(event);
}

void BlockingConnectionAdapter::pollWithYield(QVEvent&, std::chrono::milliseconds,
                                              const ExecutionFlow&) {
  QV_THROW(Exception("Unimplemented function called"));
}

void BlockingConnectionAdapter::setVector(const NodePath& path, const void* data,
                                          QVVectorElementType_enum type, std::size_t count,
                                          SetValueMode mode) {
  wait<&AsyncClientConnection::setVector>("setVector", setVectorTimeout(type, count), path, data,
                                          type, count, mode);
}

void BlockingConnectionAdapter::subscribe(const NodePath& path) {
  wait<&AsyncClientConnection::subscribe>("subscribe", timeout_, path);
}

std::vector<std::string> BlockingConnectionAdapter::unsubscribe(const NodePath& path) {
  return wait<&AsyncClientConnection::unsubscribe>("unsubscribe", timeout_, path);
}

bool BlockingConnectionAdapter::asyncSubscribe(const NodePath& path, bool subscribe,
                                               uint32_t tag) {
  return wait<&AsyncClientConnection::asyncSubscribe>("asyncSubscribe", timeout_, path,
                                                      subscribe, tag);
}

void BlockingConnectionAdapter::getValueAsPollData(const NodePath& path) {
  wait<&AsyncClientConnection::getValueAsPollData>("getValueAsPollData", timeout_, path);
}

bool BlockingConnectionAdapter::asyncGetValueAsPollData(const NodePath& path, uint32_t tag) {
  return wait<&AsyncClientConnection::asyncGetValueAsPollData>("asyncGetValueAsPollData",
                                                               timeout_, path, tag);
}

bool BlockingConnectionAdapter::isServerRevisionAvailable() const {
  return connection_->isServerRevisionAvailable();
}

}  // namespace vornak
