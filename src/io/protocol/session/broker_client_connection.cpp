/*
 * Connects a client to an orchestrator and passes node operations on to the kernels behind it.
 * Connecting runs a hello handshake, picks a kernel look-up by the protocol named there and
 * installs a broker. After that an operation takes one of two ways: withBroker hands it to the
 * broker at once, while routed first asks the broker for the kernel connection owning the path and
 * makes the call in a continuation. This decides how lambdas capture: those given to withBroker
 * run before the method returns and may hold references, those given to routed run later and must
 * hold copies.
 */
#include "io/protocol/session/broker_client_connection.hpp"

#include <utility>

#include <capnp/compat/json.h>
#include <fmt/format.h>

#include "foundation/Exception.hpp"
#include "io/protocol/session/broker/client/capnp_connections_provider.hpp"
#include "io/protocol/session/broker/client/http_connections_provider.hpp"
#include "io/protocol/session/main_async_client_connection_factory.hpp"
#include "io/protocol/session/client-async/async_client_handshake.hpp"
#include "logging/log_record.hpp"
#include "utils/kj/connect.hpp"

namespace vornak {

using kj_asio::Hopefully;
using Protocol = vornak_capnp::HelloMsg::Protocol;

namespace {

// The enumerant's name in double quotes, or the bare number of a value this client does not
// know.
std::string protocolAsJson(Protocol protocol) {
  capnp::JsonCodec codec;
  auto text = codec.encode(capnp::DynamicValue::Reader(capnp::toDynamic(protocol)),
                           capnp::Type(capnp::Schema::from<Protocol>()));
  return std::string(text.cStr());
}

}  // namespace

// Keeps references only and starts nothing; until a connect succeeds there is no broker and
// operations fail.
BrokerClientConnection::BrokerClientConnection(kj::Network& network, kj::Timer& timer)
    : network_(network), timer_(timer) {}

BrokerClientConnection::~BrokerClientConnection() { disconnect(); }

// The clone shares the network and timer but not the broker: it starts unconnected, with the
// default API level, and needs a connect of its own.
std::unique_ptr<AsyncClientConnection> BrokerClientConnection::doClone() const {
  return std::make_unique<BrokerClientConnection>(network_, timer_);
}

// Gives operations one way to fail: a missing broker and an exception thrown while `call` runs
// both come back as a failed promise, so callers need no try block of their own. The method is
// const yet hands out a mutable Broker, because a const unique_ptr does not make its target const.
template <typename T, typename F>
Hopefully<T> BrokerClientConnection::withBroker(const char* apiName, F&& call) const {
  if (!broker_) {
    return Hopefully<T>(utils::ts::wrapException(
        Exception(fmt::format("Cannot execute '{}'. The client has been explicitly disconnected "
                              "from the data-server with a 'disconnect()' call.",
                              apiName),
                  QV_ERROR_GENERAL)));
  }
  // Covers only the synchronous part of the call. A failure inside the promise that `call` returns
  // is already in that promise and passes through unchanged.
  try {
    return call(*broker_);
  } catch (...) {
    return Hopefully<T>(utils::ts::wrapCurrentException());
  }
}

// Two steps: the broker finds the connection for the path, then `call` gets it in a continuation.
// By then the frame of the public method may be gone, so `call` is moved into the continuation and
// has to own everything it uses. If the look-up throws at once, withBroker turns that into a
// failed promise too.
template <typename T, typename F>
Hopefully<T> BrokerClientConnection::routed(const char* apiName, const NodePath& path, F&& call) {
  return withBroker<T>(apiName, [&](Broker& broker) {
    return broker.connectionFor(path, apiName)
        .then([call = std::forward<F>(call)](Broker::Connection kernel) mutable -> Hopefully<T> {
          return call(kernel.get());
        });
  });
}

// Chains three steps: open the stream, exchange hellos as a client that expects an orchestrator,
// launch a broker. The continuations hold `this`, so the connection must outlive the returned
// promise; host and port are copied because the caller's string need not live that long.
Hopefully<void> BrokerClientConnection::connect(const std::string& host, uint16_t port,
                                                QVAPIVersion_enum apiLevel) {
  // Stored before anything asynchronous starts, because launchBroker reads it later for both the
  // deserializer and the connection manager.
  apiLevel_ = apiLevel;
  return kj_asio::connect(network_, host, port)
      .then([](kj::Own<kj::AsyncIoStream>&& stream) {
        return PreCapnpHandshake::doClientSideHandshake(
            kj::mv(stream), PreCapnpHandshake::ServerType::orchestrator);
      })
      .then([this, host, port](PreCapnpHandshake::HandShakeResult&& hello) {
        return launchBroker(kj::mv(hello.stream), host, port, hello.protocol);
      });
}

// Builds the parts from the inside out: queue, connection factory, look-up provider, manager,
// broker. Nothing is stored in broker_ until the manager is up, so a failure at an earlier step
// leaves the present broker serving.
Hopefully<void> BrokerClientConnection::launchBroker(kj::Own<kj::AsyncIoStream> stream,
                                                     const std::string& host, uint16_t port,
                                                     Protocol protocol) {
  auto queue = std::make_unique<FairQueue>(
      timer_, std::make_unique<CapnpApiDeserializer>(apiLevel_), fairQueueBytes);
  // The flag is read only here, so leavePollFillingToCaller affects brokers launched after it and
  // not one already installed.
  if (callerFillsPolls_) {
    queue->leaveFillingToCaller();
  }
  // The factory is given the queue by reference. The queue sits on the heap, so moving its
  // unique_ptr into the continuation and on into the Broker below does not move the object, and
  // the reference stays good.
  auto factory = std::make_unique<MainAsyncClientConnectionFactory>(network_, timer_, *queue);
  std::unique_ptr<BrokerConnectionsProvider> provider;
  switch (protocol) {
    case Protocol::HTTP:
      // Kernels are found by requests of their own; the hello stream has served its purpose.
      stream = nullptr;
      provider = std::make_unique<HttpConnectionsProvider>(host, port, network_, timer_,
                                                           std::move(factory), httpLookupTimeout);
      break;
    case Protocol::CAPNP:
      // Here the hello stream lives on: the provider takes it over and looks up kernels on the
      // same connection.
      provider = std::make_unique<CapnpConnectionsProvider>(host, kj::mv(stream),
                                                            std::move(factory));
      break;
    // Cap'n Proto passes on enum values that the compiled schema does not know, so this branch is
    // reachable with a newer server. It throws before anything is installed.
    default: {
      const std::string name = protocolAsJson(protocol);
      logging::debug() << "Connection to server failed. Unsupported protocol '" << name
                       << "'. Expected: capnp.";
      QV_THROW(QVIOInternalException(
          "The server uses a protocol unrecognized by this client (" + name +
          "). This usually indicates a outdated client. Please update the client to the latest "
          "Kestro release."));
    }
  }
  // The queue travels in the continuation so that it exists for the whole launch, during which the
  // factory owned by the provider refers to it. The lambda is mutable because it moves the queue
  // out of its capture.
  return BrokerConnectionManager::launch(std::move(provider), apiLevel_)
      .then([this, queue = std::move(queue), host,
             port](std::unique_ptr<BrokerConnectionManager>&& manager) mutable {
        // After the swap this variable holds the former broker, or null on a first connect, and
        // destroys it when the lambda ends.
        auto installed = std::make_unique<Broker>(std::move(queue), std::move(manager));
        // The broker in use until now goes only once the new one serves.
        std::swap(broker_, installed);
        logging::debug() << "Broker successfully connected to Orchestrator at " << host << ":"
                         << port;
      });
}

// Without a broker this fails at once instead of giving a promise that waits for a disconnect.
Hopefully<void> BrokerClientConnection::onDisconnect() {
  return withBroker<void>("onDisconnect", [](Broker& broker) { return broker.onDisconnect(); });
}

// The quoted name goes into failure texts, as in "Cannot execute 'getInt'", and may differ from
// the method's own name. The path is captured by copy because the kernel call happens after the
// look-up.
Hopefully<int64_t> BrokerClientConnection::getIntegerData(const NodePath& path) {
  return routed<int64_t>("getInt", path, [path](AsyncClientConnection& kernel) {
    return kernel.getIntegerData(path);
  });
}

Hopefully<bool> BrokerClientConnection::isKt5Server() const {
  return withBroker<bool>("isKt5Server", [](Broker& broker) { return broker.isKt5Server(); });
}

// Reaches the installed broker only. No copy is kept here, so a broker from a later connect does
// not get the callback from this class, and setting it before the first connect fails. The
// progress callback below follows the same rule.
Hopefully<void> BrokerClientConnection::setCancelCallback(std::weak_ptr<CancelCallback> callback) {
  return withBroker<void>("setCancelCallback", [&callback](Broker& broker) {
    return broker.setCancelCallback(callback);
  });
}

Hopefully<void> BrokerClientConnection::setProgressCallback(
    std::weak_ptr<ProgressCallback> callback) {
  return withBroker<void>("setProgressCallback", [&callback](Broker& broker) {
    return broker.setProgressCallback(callback);
  });
}

Hopefully<void> BrokerClientConnection::updateDevices() {
  return withBroker<void>("updateDevices", [](Broker& broker) { return broker.updateDevices(); });
}

// Device commands name a serial instead of a node path, so there is no owning connection to route
// to; the broker decides where they go.
Hopefully<void> BrokerClientConnection::disconnectDevice(const DeviceSerial& serial) {
  return withBroker<void>("disconnectDevice",
                          [&serial](Broker& broker) { return broker.disconnectDevice(serial); });
}

Hopefully<std::vector<SyncTimestamp>> BrokerClientConnection::sync() {
  return withBroker<std::vector<SyncTimestamp>>("sync",
                                                [](Broker& broker) { return broker.sync(); });
}

Hopefully<void> BrokerClientConnection::echoDevice(const DeviceSerial& serial) {
  return withBroker<void>("echoDevice",
                          [&serial](Broker& broker) { return broker.echoDevice(serial); });
}

Hopefully<void> BrokerClientConnection::connectDevice(const DeviceSerial& serial,
                                                      const DeviceInterface& interface,
                                                      const std::string& parameters) {
  return withBroker<void>("connectDevice", [&](Broker& broker) {
    return broker.connectDevice(serial, interface, parameters);
  });
}

// A set of paths may span several kernels, so the listing goes to the broker as a whole and is not
// routed by one path.
Hopefully<std::vector<std::string>> BrokerClientConnection::listNodes(const NodePaths& paths,
                                                                      uint32_t flags) {
  return withBroker<std::vector<std::string>>(
      "listNodes", [&](Broker& broker) { return broker.listNodes(paths, flags); });
}

Hopefully<JsonString> BrokerClientConnection::listNodesJson(const NodePaths& paths,
                                                            uint32_t flags) {
  return withBroker<JsonString>("listNodesJson",
                                [&](Broker& broker) { return broker.listNodesJson(paths, flags); });
}

Hopefully<bool> BrokerClientConnection::asyncGetValueAsPollData(const NodePath& path,
                                                                uint32_t tag) {
  return routed<bool>("asyncGetAsEvent", path, [path, tag](AsyncClientConnection& kernel) {
    return kernel.asyncGetValueAsPollData(path, tag);
  });
}

Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> BrokerClientConnection::getNodes(
    const NodePaths& paths, uint32_t flags) {
  return withBroker<std::vector<std::unique_ptr<LazyNodeEvent>>>(
      "getNodes", [&](Broker& broker) { return broker.getNodes(paths, flags); });
}

// Only the pointer to `buffer` is copied into the lambda. The memory must stay valid, with room
// for `size` bytes, until the promise settles.
Hopefully<void> BrokerClientConnection::getSample(const NodePath& path, void* buffer,
                                                  std::size_t size, uint16_t valueType) {
  return routed<void>("getSample", path,
                      [path, buffer, size, valueType](AsyncClientConnection& kernel) {
                        return kernel.getSample(path, buffer, size, valueType);
                      });
}

Hopefully<double> BrokerClientConnection::getDoubleData(const NodePath& path) {
  return routed<double>("getDouble", path, [path](AsyncClientConnection& kernel) {
    return kernel.getDoubleData(path);
  });
}

Hopefully<std::complex<double>> BrokerClientConnection::getComplexData(const NodePath& path) {
  return routed<std::complex<double>>("getComplex", path, [path](AsyncClientConnection& kernel) {
    return kernel.getComplexData(path);
  });
}

// Unlike the other getters of a single path, this one is left to the broker and not routed to a
// kernel connection here.
Hopefully<std::vector<uint8_t>> BrokerClientConnection::getBinaryData(const NodePath& path) {
  return withBroker<std::vector<uint8_t>>("getBinary",
                                          [&path](Broker& broker) { return broker.getBinaryData(path); });
}

Hopefully<std::optional<double>> BrokerClientConnection::setDoubleData(const NodePath& path,
                                                                       double value,
                                                                       SetValueMode mode) {
  return routed<std::optional<double>>(
      "setDouble", path, [path, value, mode](AsyncClientConnection& kernel) {
        return kernel.setDoubleData(path, value, mode);
      });
}

Hopefully<std::optional<std::complex<double>>> BrokerClientConnection::setComplexData(
    const NodePath& path, const std::complex<double>& value, SetValueMode mode) {
  return routed<std::optional<std::complex<double>>>(
      "setComplex", path, [path, value, mode](AsyncClientConnection& kernel) {
        return kernel.setComplexData(path, value, mode);
      });
}

Hopefully<std::optional<int64_t>> BrokerClientConnection::setIntegerData(const NodePath& path,
                                                                         int64_t value,
                                                                         SetValueMode mode) {
  return routed<std::optional<int64_t>>(
      "setInt", path, [path, value, mode](AsyncClientConnection& kernel) {
        return kernel.setIntegerData(path, value, mode);
      });
}

// The whole vector is copied into the lambda, since the caller's may be gone once routing is done.
// setVector avoids that copy and puts the duty on the caller.
Hopefully<void> BrokerClientConnection::setBinaryData(const NodePath& path,
                                                      const std::vector<uint8_t>& value,
                                                      SetValueMode mode) {
  return routed<void>("setBinary", path, [path, value, mode](AsyncClientConnection& kernel) {
    return kernel.setBinaryData(path, value, mode);
  });
}

Hopefully<void> BrokerClientConnection::setStringData(const NodePath& path,
                                                      const std::string& value,
                                                      SetValueMode mode) {
  return routed<void>("setString", path, [path, value, mode](AsyncClientConnection& kernel) {
    return kernel.setStringData(path, value, mode);
  });
}

Hopefully<bool> BrokerClientConnection::hasTransactionSupport() const {
  return withBroker<bool>("hasTransactionSupport",
                          [](Broker& broker) { return broker.hasTransactionSupport(); });
}

Hopefully<void> BrokerClientConnection::beginTransaction() {
  return withBroker<void>("beginTransaction",
                          [](Broker& broker) { return broker.beginTransaction(); });
}

Hopefully<void> BrokerClientConnection::endTransaction() {
  return withBroker<void>("endTransaction", [](Broker& broker) { return broker.endTransaction(); });
}

// The event is passed by reference into asynchronous work and must stay in place until the promise
// settles. Where filling was left to the caller, completePoll on the same event has to follow.
Hopefully<void> BrokerClientConnection::poll(QVEvent& event, std::chrono::milliseconds timeout) {
  return withBroker<void>("poll", [&](Broker& broker) { return broker.poll(event, timeout); });
}

// Bypasses withBroker: there is no promise, an exception goes straight to the caller, and without
// a broker the event stays as it is. broker_ is read without a lock, so no connect or disconnect
// may run at the same time.
void BrokerClientConnection::completePoll(QVEvent& event) {
  if (broker_) {
    broker_->completePoll(event);
  }
}

// `data` must stay valid until the promise settles.
Hopefully<void> BrokerClientConnection::setVector(const NodePath& path, const void* data,
                                                  QVVectorElementType_enum type, std::size_t count,
                                                  SetValueMode mode) {
  // Only the caller's pointer travels: the elements are read once routing has found the kernel.
  return routed<void>("setVector", path,
                      [path, data, type, count, mode](AsyncClientConnection& kernel) {
                        return kernel.setVector(path, data, type, count, mode);
                      });
}

Hopefully<void> BrokerClientConnection::subscribe(const NodePath& path) {
  return withBroker<void>("subscribe", [&path](Broker& broker) { return broker.subscribe(path); });
}

Hopefully<std::vector<std::string>> BrokerClientConnection::unsubscribe(const NodePath& path) {
  return withBroker<std::vector<std::string>>(
      "unsubscribe", [&path](Broker& broker) { return broker.unsubscribe(path); });
}

// Goes to the owning kernel connection with the caller's tag, whereas the plain subscribe and
// unsubscribe are handled by the broker.
Hopefully<bool> BrokerClientConnection::asyncSubscribe(const NodePath& path, bool subscribe,
                                                       uint32_t tag) {
  return routed<bool>("asyncSubscribe", path, [path, subscribe, tag](AsyncClientConnection& kernel) {
    return kernel.asyncSubscribe(path, subscribe, tag);
  });
}

// The promise carries no value; it settles with the kernel connection's call.
Hopefully<void> BrokerClientConnection::getValueAsPollData(const NodePath& path) {
  return routed<void>("getValueAsPollData", path, [path](AsyncClientConnection& kernel) {
    return kernel.getValueAsPollData(path);
  });
}

}  // namespace vornak
