/*
 * Connects to one kernel and turns each call of the client interface into an RPC on its session.
 * `connect` opens the socket and runs the handshake, then `setup` stacks the RPC client, the
 * session delegate and the subscription manager on the stream. Requests fetch the delegate or
 * manager through an accessor that throws when there is none, and most pass their pending result
 * through `guarded`, which ties it to the shared canceler and the peer's silence tracking. Calls
 * that a kernel has no use for are answered locally, without any traffic. The fire-and-forget
 * variants hand their work to a task set that logs failures.
 */
#include "io/protocol/session/capnp/client/capnp_connection.hpp"

#include <limits>
#include <optional>
#include <utility>

#include <boost/format.hpp>

#include "device/common/device_serial.hpp"
#include "device/common/tokenize_path.hpp"
#include "foundation/Exception.hpp"
#include "foundation/api_error.hpp"
#include "io/protocol/session/capnp/client/basic_async_capnp_connection.hpp"
#include "io/protocol/session/client-async/async_client_handshake.hpp"
#include "logging/log_record.hpp"
#include "logging/exception_logging.hpp"
#include "utils/kj/connect.hpp"

namespace vornak {

using kj_asio::Hopefully;
using kj_asio::failed;
using utils::ts::ExceptionOr;

namespace {

// Serves both as the text thrown by the accessors and as the reason given to the canceler, so a
// request made too late and one cut off midway carry the same message.
constexpr const char* notConnected = "Not connected to a data server.";
// Relative to the kernel's own device.
constexpr const char* syncNodePath = "raw/stats/sync";
// Added to every getNodes: recursive, absolute, leaves only, get only, exclude streaming.
constexpr std::uint32_t getNodesFlags = 0x100087;
// The largest message a kernel may send, and what reading it may walk: a broker keeps at most
// 320,000,000 bytes of one path, so one value of that size must come through, and the client
// reads a streamed value about twice (its path and its copy). A larger claim is refused before
// anything is allocated for it.
constexpr std::uint64_t kernelTraversalLimitWords = 2 * 320000000 / sizeof(capnp::word);
// Counts levels of nested pointers, not bytes: a message that nests structs or lists deeper than
// this fails when it is read, which bounds the recursion of the decoding code.
constexpr int kernelNestingLimit = 64;

// Wraps a value that is already known in a promise that is already fulfilled, so that local
// answers have the same type as answers from the kernel.
template <typename T>
Hopefully<T> completed(T value) {
  return Hopefully<T>(kj::Promise<ExceptionOr<T>>(ExceptionOr<T>(std::move(value))));
}

Hopefully<void> completed() { return Hopefully<void>(utils::ts::ok()); }

}  // namespace

// An empty address writes no line. `successfulConnection` cannot produce one, because it puts a
// colon and the port after the host.
CapnProtoConnection::ConnectionLogger::~ConnectionLogger() {
  if (!address_.empty()) {
    logging::debug() << "Disconnecting from Kernel at " << address_;
  }
}

std::unique_ptr<CapnProtoConnection::ConnectionLogger>
CapnProtoConnection::ConnectionLogger::successfulConnection(const std::string& host,
                                                            uint16_t port) {
  // Host "localhost" and port 8004 give "localhost:8004"; the destructor later repeats this same
  // text.
  auto logger = std::make_unique<ConnectionLogger>(host + ":" + std::to_string(port));
  logging::debug() << "Successfully connected to Kernel at " << logger->address_;
  return logger;
}

// A null ledger is replaced by a new one here, so `ledger_` is set in every connection and `setup`
// may dereference it unchecked.
CapnProtoConnection::CapnProtoConnection(kj::Network& network, kj::Timer& timer,
                                         ValueSink& sink,
                                         std::shared_ptr<SubscriptionLedger> ledger)
    : network_(network),
      timer_(timer),
      ledger_(ledger ? std::move(ledger) : std::make_shared<SubscriptionLedger>(timer)),
      sink_(sink) {}

CapnProtoConnection::CapnProtoConnection(kj::Network& network, kj::Timer& timer,
                                         ValueSink& sink, kj::Own<kj::AsyncIoStream> stream,
                                         VersionTriple serverVersion,
                                         std::shared_ptr<SubscriptionLedger> ledger)
    : CapnProtoConnection(network, timer, sink, std::move(ledger)) {
  // The delegated constructor has finished by now, so the object counts as constructed: if `setup`
  // throws, the destructor still runs and the members are released.
  setup(kj::mv(stream), serverVersion);
}

// Cancelling in the body ends pending requests while all the members that their continuations use
// still exist, and gives them the usual message. The destructor is noexcept, so an exception that
// escaped would terminate the process; it is logged instead.
CapnProtoConnection::~CapnProtoConnection() noexcept {
  try {
    canceler_.cancel(notConnected);
  } catch (...) {
    logException(logging::Severity::debug, std::current_exception(), "DestructorCatcher dtor");
  }
}

// The clone starts unconnected: it shares the network, timer, sink and ledger, but neither the
// stream nor the session. It needs its own `connect` before it can serve requests.
std::unique_ptr<AsyncClientConnection> CapnProtoConnection::doClone() const {
  return std::make_unique<CapnProtoConnection>(network_, timer_, sink_, ledger_);
}

Hopefully<void> CapnProtoConnection::connect(const std::string& host, uint16_t port,
                                             QVAPIVersion_enum /*apiLevel*/) {
  // `setup` runs only after both the TCP connection and the handshake have succeeded, so a failed
  // attempt leaves an existing session as it was. The last continuation uses `this` and is not
  // tied to the canceler, so the connection must outlive the returned promise.
  return kj_asio::connect(network_, host.c_str(), port)
      .then([](kj::Own<kj::AsyncIoStream>&& stream) {
        return PreCapnpHandshake::doClientSideHandshake(kj::mv(stream),
                                                        PreCapnpHandshake::ServerType::kernel);
      })
      .then([this, host, port](PreCapnpHandshake::HandShakeResult&& kernel) {
        setup(kj::mv(kernel.stream), kernel.serverVersion);
        // The logger of an earlier session writes its disconnect line after the new one is in.
        auto previous = std::exchange(logger_, ConnectionLogger::successfulConnection(host, port));
      });
}

// Builds a session on a stream that is past the handshake, replacing an earlier one if there is
// any. It does not wait for the kernel: RPC calls can be queued on the bootstrap capability before
// it resolves, and `whenReady` is the way to learn that it has.
void CapnProtoConnection::setup(kj::Own<kj::AsyncIoStream>&& stream,
                                VersionTriple serverVersion) {
  // Requests of an earlier session must not outlive the delegate they run on.
  canceler_.cancel(notConnected);
  // These limits apply to each message read from the kernel. The traversal limit is counted in
  // words of 8 bytes: 2 * 320,000,000 / 8 = 80,000,000 words. Cap'n Proto's default of 8 * 1024 *
  // 1024 words, 64 MiB, would reject the largest values.
  capnp::ReaderOptions options;
  options.traversalLimitInWords = kernelTraversalLimitWords;
  options.nestingLimit = kernelNestingLimit;
  // The subscriptions of an earlier session end, and leave the ledger, before their delegate
  // goes.
  subscriptionManager_.reset();
  // The stream goes through `peer_` first, so that it can note the traffic that `silence` reports
  // on.
  rpcClient_ = std::make_unique<kj_asio::RpcClient>(peer_.listen(kj::mv(stream)), options);
  // `castAs` only changes the static type of the bootstrap capability and checks nothing with the
  // kernel. A peer that does not implement the interface shows up when a call is made.
  capnpConnection_ = std::make_unique<BasicAsyncCapnpConnection>(
      rpcClient_->getMain().castAs<vornak_capnp::Session>(), serverVersion, ledger_);
  // Made after the delegate because it is handed a reference to it; replacing the delegate
  // therefore also means replacing the manager.
  subscriptionManager_ =
      std::make_unique<SubscriptionManager>(*capnpConnection_, sink_, *ledger_);
  // Set last, so on a first connection another thread cannot see true before the session objects
  // exist.
  connected_ = true;
}

void CapnProtoConnection::disconnect() {
  canceler_.cancel(notConnected);
  connected_ = false;
  rpcClient_.reset();
  capnpConnection_.reset();
  subscriptionManager_.reset();
  // Destroying the logger writes the disconnect line. It is null when the stream was taken over
  // ready-made, and then nothing is written.
  logger_.reset();
}

bool CapnProtoConnection::isConnected() const { return connected_; }

// Unlike the other requests, this one reports a missing connection through the returned result:
// the exception thrown by `connection()` is caught and wrapped, so a caller needs to handle only
// one failure path.
Hopefully<void> CapnProtoConnection::whenReady() {
  try {
    return guarded(connection().whenReady());
  } catch (...) {
    return Hopefully<void>(utils::ts::wrapCurrentException());
  }
}

// Throws at the point of the call, before any promise exists. Callers that must not throw have to
// catch it, as `whenReady` does.
AsyncCapnpConnection& CapnProtoConnection::connection() const {
  if (!capnpConnection_) {
    QV_THROW(ApiConnectionException(notConnected));
  }
  return *capnpConnection_;
}

SubscriptionManager& CapnProtoConnection::subscriptions() const {
  if (!subscriptionManager_) {
    QV_THROW(ApiConnectionException(notConnected));
  }
  return *subscriptionManager_;
}

template <typename T>
Hopefully<T> CapnProtoConnection::guarded(Hopefully<T>&& work) {
  // The work is registered as an answer owed by the peer, then wrapped by the canceler. The
  // handler comes after the wrapping, so it sees the rejection caused by cancelling as well as
  // failures of the work itself. Both are translated by `kernelFailure` and delivered as an
  // `ExceptionOr` holding the error, not as a rejected promise.
  return Hopefully<T>(
      canceler_.wrap(peer_.owed(std::move(work)).takePromise()).catch_([](kj::Exception&& e) {
        return ExceptionOr<T>(utils::ts::wrapException(kernelFailure(e)).exception());
      }));
}

// No value means that there is no session to judge, which differs from a peer that has been silent
// for some time.
std::optional<kj_asio::Silence> CapnProtoConnection::silence() const {
  if (!capnpConnection_) {
    return std::nullopt;
  }
  return peer_.silence();
}

// Not passed through `guarded`: this promise may stay pending for the whole session, and counting
// it as an owed answer would make a healthy idle kernel look overdue.
Hopefully<void> CapnProtoConnection::onDisconnect() {
  if (!rpcClient_) {
    QV_THROW(ApiConnectionException(notConnected));
  }
  return rpcClient_->onDisconnect();
}

// ---- Answers without the kernel ------------------------------------------------------------

Hopefully<bool> CapnProtoConnection::isKt5Server() const { return completed(false); }

Hopefully<void> CapnProtoConnection::setCancelCallback(std::weak_ptr<CancelCallback>) {
  logging::info() << "Cancellation of vector-data transfers with the TQM is not supported.";
  return completed();
}

Hopefully<void> CapnProtoConnection::setProgressCallback(std::weak_ptr<ProgressCallback>) {
  logging::info() << "The progress of vector-data transfers with the TQM is not available.";
  return completed();
}

QVAPIVersion_enum CapnProtoConnection::connectionApiLevel() const { return QV_API_LEVEL6; }

Hopefully<void> CapnProtoConnection::updateDevices() {
  logging::debug() << "UpdateDevices does nothing on non-KT5 devices";
  return completed();
}

Hopefully<void> CapnProtoConnection::connectDevice(const DeviceSerial&, const DeviceInterface&,
                                                   const std::string&) {
  return completed();
}

// The refusal comes as a failed result, not as an exception from the call, and does not depend on
// being connected.
Hopefully<void> CapnProtoConnection::poll(QVEvent&, std::chrono::milliseconds) {
  return failed<void>(Exception("Cannot call 'poll' directly on a capnp connection."));
}

// Sends nothing to the kernel; the path is examined only to choose the more helpful of two error
// messages.
Hopefully<void> CapnProtoConnection::getSample(const NodePath& path, void*, std::size_t,
                                               uint16_t) {
  const std::string& text = path.string();
  std::optional<DeviceSerial> device;
  for (const auto& component : tokenizePath(text)) {
    try {
      // The constructor throws for text that is not a device serial, and an `emplace` that throws
      // leaves the optional empty, so `device` is set only for a valid serial.
      device.emplace(component.str());
    } catch (const std::exception&) {
      // Not a device: the general refusal below.
    }
    // Only the first component can name the device, so the loop ends after one pass. An empty path
    // yields no pass at all and gets the general refusal.
    break;
  }
  if (device) {
    return failed<void>(Exception(
        (boost::format("Device %1% does not support the 'getSample' function. To obtain "
                       "samples, it is recommended to subscribe to the path '%2%' and then "
                       "call 'poll'.") %
         device->toString() % text)
            .str()));
  }
  return failed<void>(
      Exception((boost::format("Function 'getSample' cannot be called with path %1%") % text).str()));
}

// ---- Requests to the kernel ----------------------------------------------------------------

Hopefully<std::vector<std::string>> CapnProtoConnection::listNodes(const NodePaths& paths,
                                                                  uint32_t flags) {
  return guarded(connection().listNodes(paths.string(), flags));
}

Hopefully<JsonString> CapnProtoConnection::listNodesJson(const NodePaths& paths, uint32_t flags) {
  return guarded(connection().listNodesJson(paths.string(), flags));
}

Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> CapnProtoConnection::getNodes(
    const NodePaths& paths, uint32_t flags) {
  // The fixed flags are combined with the caller's by OR, so a caller can add bits but not clear
  // these: 0x8 becomes 0x10008F, and 0 becomes 0x100087.
  return guarded(connection().getNodes(paths.string(), flags | getNodesFlags));
}

Hopefully<int64_t> CapnProtoConnection::getIntegerData(const NodePath& path) {
  // Decoding happens inside the guarded chain, so an answer that cannot be parsed as the requested
  // type reaches the caller as a failed result, just like a failed request. The other typed
  // getters work the same way.
  return guarded(connection().get(path.string()).then(
      [](vornak_capnp::GenericGetResponse&& response) {
        return CapnpApiDeserializer::parseResponse<QVIntegerDataTS>(response).value;
      }));
}

Hopefully<double> CapnProtoConnection::getDoubleData(const NodePath& path) {
  return guarded(connection().get(path.string()).then(
      [](vornak_capnp::GenericGetResponse&& response) {
        return CapnpApiDeserializer::parseResponse<QVDoubleDataTS>(response).value;
      }));
}

Hopefully<std::complex<double>> CapnProtoConnection::getComplexData(const NodePath& path) {
  return guarded(connection().get(path.string()).then(
      [](vornak_capnp::GenericGetResponse&& response) {
        return CapnpApiDeserializer::parseResponse<std::complex<double>>(response);
      }));
}

Hopefully<std::vector<uint8_t>> CapnProtoConnection::getBinaryData(const NodePath& path) {
  return guarded(connection().get(path.string()).then(
      [](vornak_capnp::GenericGetResponse&& response) {
        return CapnpApiDeserializer::parseResponse<std::vector<unsigned char>>(response);
      }));
}

Hopefully<std::optional<double>> CapnProtoConnection::setDoubleData(const NodePath& path,
                                                                   double value,
                                                                   SetValueMode mode) {
  return guarded(connection().setDoubleData(path.string(), value, mode));
}

Hopefully<std::optional<std::complex<double>>> CapnProtoConnection::setComplexData(
    const NodePath& path, const std::complex<double>& value, SetValueMode mode) {
  return guarded(connection().setComplexData(path.string(), value, mode));
}

Hopefully<std::optional<int64_t>> CapnProtoConnection::setIntegerData(const NodePath& path,
                                                                     int64_t value,
                                                                     SetValueMode mode) {
  return guarded(connection().setIntegerData(path.string(), value, mode));
}

Hopefully<void> CapnProtoConnection::setBinaryData(const NodePath& path,
                                                   const std::vector<uint8_t>& value,
                                                   SetValueMode mode) {
  return guarded(connection().setBinaryData(path.string(), value, mode));
}

Hopefully<void> CapnProtoConnection::setStringData(const NodePath& path, const std::string& value,
                                                   SetValueMode mode) {
  return guarded(connection().setStringData(path.string(), value, mode));
}

Hopefully<void> CapnProtoConnection::setVector(const NodePath& path, const void* data,
                                               QVVectorElementType_enum type, std::size_t count,
                                               SetValueMode mode) {
  return guarded(connection().setVector(path.string(), data, type, count, mode));
}

Hopefully<bool> CapnProtoConnection::hasTransactionSupport() const {
  return connection().hasTransactionSupport();
}

Hopefully<void> CapnProtoConnection::beginTransaction() {
  return guarded(connection().beginTransaction());
}

Hopefully<void> CapnProtoConnection::endTransaction() {
  return guarded(connection().endTransaction());
}

Hopefully<void> CapnProtoConnection::disconnectDevice(const DeviceSerial&) {
  // The serial chose this kernel already; the kernel serves that one device.
  return guarded(connection().disconnectDevice());
}

// Runs in two steps, so that the node is read only after the outstanding sets have settled. A
// missing connection throws at once from the first `connection()` call.
Hopefully<std::vector<SyncTimestamp>> CapnProtoConnection::sync() {
  // Both handlers return ok, so a failed flush does not prevent the read that follows.
  Hopefully<void> flushed(connection().waitOutstandingSets().then(
      [] { return utils::ts::ok(); },
      [](kj::Exception&& e) {
        // The synchronisation still tells the caller where the kernel stands.
        logging::debug() << "Flushing of outstanding set commands failed: "
                         << e.getDescription().cStr();
        return utils::ts::ok();
      }));
  // Guards the whole chain, not just the read: the continuation uses `this` and fetches the
  // delegate again, so it must be cancelled when the session ends. The result always holds exactly
  // one timestamp, since one kernel is asked for one node.
  return guarded(
      std::move(flushed)
          .then([this] { return connection().get(syncNodePath); })
          .then([](vornak_capnp::GenericGetResponse&& response) {
            return std::vector<SyncTimestamp>{
                CapnpApiDeserializer::parseResponse<SyncTimestamp>(response)};
          }));
}

// Uses the synchronisation as a round trip: it completes once the kernel has answered, and fails
// if that read fails. The serial is ignored.
Hopefully<void> CapnProtoConnection::echoDevice(const DeviceSerial&) {
  return sync().ignoreResult();
}

Hopefully<void> CapnProtoConnection::getValueAsPollData(const NodePath& path) {
  const std::string& text = path.string();
  // The lambda copies `text`, because the caller's path may be gone when the answer arrives; the
  // sink is held by reference. The flags are 0 here, without the fixed set that `getNodes` adds.
  return guarded(connection().getNodesRaw(text, 0).then(
      [&sink = sink_, text](vornak_capnp::GenericGetResponse&& response) {
        const auto entries = response.outcome();
        // An answer without entries means that nothing matched the path, and is reported as not
        // found instead of passing as a success that pushed nothing.
        if (entries.size() == 0) {
          QV_THROW(ApiNotFoundException(text));
        }
        // Failing is put off until the loop is done, so one refused entry does not hold back the
        // others. For value, error A, value, error B, both values are pushed, both errors are
        // traced, and the call then fails with A's message.
        std::optional<std::string> firstError;
        for (const auto entry : entries) {
          vornak_capnp::detail::doVisit(
              entry, utils::ts::overloaded{
                         [&](const vornak_capnp::AnnotatedValue::Reader& value) {
                           sink.push(value);
                         },
                         [&](const vornak_capnp::Error::Reader& error) {
                           logging::trace() << "Failed to get a value as poll data for path "
                                            << text << ": " << error.getMessage().cStr();
                           if (!firstError) {
                             firstError = error.getMessage().cStr();
                           }
                         }});
        }
        if (firstError) {
          QV_THROW(Exception("An error occurred in getValueAsPollData: " + *firstError));
        }
      }));
}

Hopefully<bool> CapnProtoConnection::asyncGetValueAsPollData(const NodePath& path,
                                                             uint32_t /*tag*/) {
  // `getValueAsPollData` is called before the task is handed over, so a missing connection still
  // throws to the caller; only later failures end up in the log. Its result is already guarded and
  // needs no second wrapping.
  tasks_.fireAndForget(
      getValueAsPollData(path),
      (boost::format("%1%(%2%)") % "asyncGetValueAsPollData" % path.string()).str(),
      logging::Severity::debug);
  return completed(false);
}

// ---- Subscriptions -------------------------------------------------------------------------

Hopefully<void> CapnProtoConnection::subscribe(const NodePath& path) {
  return guarded(subscriptions().subscribe(path));
}

Hopefully<std::vector<std::string>> CapnProtoConnection::unsubscribe(const NodePath& path) {
  return guarded(subscriptions().unsubscribe(path));
}

Hopefully<bool> CapnProtoConnection::asyncSubscribe(const NodePath& path, bool subscribe,
                                                    uint32_t /*tag*/) {
  // Fetched before any work starts, so a missing connection throws here instead of being logged by
  // the task set.
  auto& manager = subscriptions();
  Hopefully<void> work =
      subscribe ? manager.subscribe(path) : manager.unsubscribe(path).ignoreResult();
  // The manager's results are not guarded by themselves, so the task is wrapped here; otherwise it
  // could go on after the session it belongs to has ended.
  tasks_.fireAndForget(guarded(std::move(work)), kj_asio::LoggingTaskSet::defaultTaskDescription,
                       logging::Severity::debug);
  return completed(false);
}

}  // namespace vornak
