#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nodes/paths_and_props/json_string.hpp"
#include "nodes/paths_and_props/node_path.hpp"
#include "device/common/device_interface.hpp"
#include "device/common/device_serial.hpp"
#include "io/protocol/session/broker/client/broker_connection_manager.hpp"
#include "io/protocol/session/client-async/async_client_connection.hpp"
#include "io/protocol/session/broker/client/fair_queue.hpp"
#include "utils/kj/hopefully.hpp"

namespace vornak {

// The routing core of one broker connection: maps each request to the kernel connection, or
// the kernel connections, that must serve it and joins their answers into the one answer a
// single data server would give. Owns the queue that every kernel delivers its streamed values
// into and the manager that keeps the kernel connections. Lives and is called on the broker's
// event-loop thread; results refer to the broker and are dropped before it is destroyed.
class Broker {
public:
  using Connection = std::reference_wrapper<AsyncClientConnection>;
  using ServerList = BrokerConnectionManager::ServerList;

  Broker(std::unique_ptr<FairQueue> fairQueue, std::unique_ptr<BrokerConnectionManager> manager);
  // The manager, and with it every kernel connection, goes before the queue they deliver into.
  ~Broker();
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  // The one kernel connection that serves `path`; `apiName` names the caller's operation in
  // the failures. The root path and a wildcard in the first component select no single kernel.
  kj_asio::Hopefully<Connection> connectionFor(const NodePath& path, const std::string& apiName);
  // Connects every device first when a path asks for all of them (a wildcard device, or the
  // root when empty paths are not skipped).
  kj_asio::Hopefully<ServerList> getServersForPaths(const NodePaths& paths,
                                                    SkipEmptyPaths skipEmptyPaths);
  // Gives every device that the server reports connected a kernel connection.
  kj_asio::Hopefully<void> makeConnectionsForAllDevices();
  // Completes when the main kernel's connection has ended.
  kj_asio::Hopefully<void> onDisconnect();
  // Of the kernels together, each heard on its own connection, so that one kernel's stream of
  // values does not keep alive a call that waits on another.
  std::optional<kj_asio::Silence> silence() const;

  kj_asio::Hopefully<void> subscribe(const NodePath& path);
  // Asks every kernel that serves the path; the lists of unsubscribed paths are joined.
  kj_asio::Hopefully<std::vector<std::string>> unsubscribe(const NodePath& path);
  kj_asio::Hopefully<std::vector<uint8_t>> getBinaryData(const NodePath& path);
  kj_asio::Hopefully<void> connectDevice(const DeviceSerial& serial,
                                         const DeviceInterface& interface,
                                         const std::string& parameters);
  kj_asio::Hopefully<void> disconnectDevice(const DeviceSerial& serial);
  kj_asio::Hopefully<void> echoDevice(const DeviceSerial& serial);

  // Fails when Cap'n Proto kernels and a KT5 binary-message server are mixed.
  kj_asio::Hopefully<bool> isKt5Server() const;
  kj_asio::Hopefully<bool> hasTransactionSupport() const;
  kj_asio::Hopefully<void> setCancelCallback(std::weak_ptr<CancelCallback> callback);
  kj_asio::Hopefully<void> setProgressCallback(std::weak_ptr<ProgressCallback> callback);
  kj_asio::Hopefully<void> updateDevices();
  kj_asio::Hopefully<void> beginTransaction();
  kj_asio::Hopefully<void> endTransaction();
  // Every kernel concerned gets the whole list; the answers are concatenated in kernel order.
  kj_asio::Hopefully<std::vector<std::string>> listNodes(const NodePaths& paths, uint32_t flags);
  // The members of every kernel's top-level object in one object.
  kj_asio::Hopefully<JsonString> listNodesJson(const NodePaths& paths, uint32_t flags);
  kj_asio::Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> getNodes(const NodePaths& paths,
                                                                         uint32_t flags);

  // Synchronises every device's kernel and drops the queued values older than what each
  // kernel reports.
  kj_asio::Hopefully<std::vector<SyncTimestamp>> sync();
  // The next streamed event, from the queue or from a kernel that is polled directly. Once the
  // main kernel is lost, what is queued still comes out; then every poll ends with
  // QVIOConnectionResetException, of the code of a lost connection.
  kj_asio::Hopefully<void> poll(QVEvent& event, std::chrono::milliseconds timeout);
  // Copies the values that the last poll took from the queue into its event, when the queue
  // leaves that to the caller; any thread.
  void completePoll(QVEvent& event) { fairQueue_->completePopulate(event); }
  // Drops the device's queued values older than `timestamp`, and later ones on arrival.
  void filterPollDataOlderThan(const DeviceSerial& serial, uint64_t timestamp);

private:
  // "No ClientConnection found for path", or the lost connection for the server's own nodes
  // once the main kernel is gone.
  [[noreturn]] void throwNoConnectionFor(const std::string& path) const;
  kj_asio::Hopefully<void> immediatePoll(QVEvent& event);
  kj_asio::Hopefully<void> immediateDirectPoll(QVEvent& event, std::vector<Connection> direct,
                                               std::size_t next);
  // Kernel connections whose values do not reach the queue, in the index's order.
  std::vector<Connection> connectionsWithDirectPoll() const;
  QVEvent& scratchEvent(std::size_t index);

  std::unique_ptr<FairQueue> fairQueue_;
  std::unique_ptr<BrokerConnectionManager> manager_;
  // One per directly polled kernel racing in a poll, so that only the winner's event reaches
  // the caller's; events are 4 MiB, so they are kept between polls.
  std::vector<std::unique_ptr<QVEvent>> scratch_;
};

}  // namespace vornak
