#pragma once

#include <atomic>
#include <chrono>
#include <complex>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nodes/paths_and_props/json_string.hpp"
#include "nodes/paths_and_props/node_path.hpp"
#include "device/types/node_string_reader.hpp"
#include "io/protocol/session/client/ClientConnection.hpp"
#include "logging/drop_counts.hpp"
#include "qvInterface/qvCore/session/async_requests.hpp"
#include "qvInterface/qvCore/nodes/CoreTypes.hpp"
#include "qvInterface/qvCore/nodes/QvNode.hpp"
#include "qvInterface/qvCore/poll/PollFlags.hpp"
#include "qvInterface/qvCore/poll/PollSession.hpp"
#include "qvInterface/qvCore/poll/TimestampManager.hpp"
#include "qvTypes.h"
#include "utils/interval_timer.hpp"

namespace vornak {

class ApiCommandInfo;
class ApiCommandInfoSink;
class ClientCommand;
class NodeProps;
class ValuePreprocessor;

namespace detail {
class ClientCommandProcessor;
class QvNodePostprocessor;
}  // namespace detail

// The blocking client of one data server, used by one thread at a time. It owns one connection
// and adds what every caller shares: a record of each call for the command log, per-device
// caches of time base and maximum demodulator rate, tracking of tagged asynchronous requests,
// time stamps for values that carry none, value preprocessing before vector sets, and the poll
// pipeline that turns streamed events into nodes.
class ClientSession : public NodeStringReader, public detail::PollSession {
public:
  using NodePair = std::pair<std::string, std::shared_ptr<QvNode>>;

  // Takes over the connection, which its caller's factory made; nothing is sent before
  // `connect`.
  ClientSession(std::string host, uint16_t port, std::unique_ptr<ClientConnection> connection,
                QVAPIVersion_enum apiLevel);
  ~ClientSession() override;
  ClientSession(const ClientSession&) = delete;
  ClientSession& operator=(const ClientSession&) = delete;

  // A new session to the same server over an unconnected copy of the connection, with empty
  // caches and no command log.
  std::unique_ptr<ClientSession> clone() const { return doClone(); }

  // ---- Connecting ----------------------------------------------------------------------------

  // Failures of the connection become QVAPIException with a message for the user. The session
  // counts as connected from the attempt on, so that `disconnect` and the destructor clean up
  // after a failed one.
  void connect();
  // Throws QVAPIException while the connection is connected.
  void connect(const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel);
  void disconnect();
  bool isConnected() const;
  // Connected, and the peer has not already ended the connection: a connect would keep it.
  bool holdsLiveConnection() const;
  bool isServerRevisionAvailable() const;
  QVAPIVersion_enum connectionApiLevel() const;
  const std::string& host() const noexcept { return host_; }
  uint16_t port() const noexcept { return port_; }
  QVAPIVersion_enum apiLevel() const noexcept { return apiLevel_; }
  std::chrono::steady_clock::time_point lastPollAndAppend() const noexcept { return lastPollAndAppend_; }
  // Advanced as each request to the server begins and as each poll returns, and readable from
  // any thread: another thread sees whether the one using the session is still getting on, or
  // hangs inside one request.
  std::uint64_t exchanges() const noexcept { return exchanges_.load(std::memory_order_relaxed); }
  void setCancelCallback(std::weak_ptr<CancelCallback> callback);
  void setProgressCallback(std::weak_ptr<ProgressCallback> callback);

  // Null switches the command log off. The sink must outlive the session or be replaced first.
  void setApiCommandInfoSink(ApiCommandInfoSink* sink);
  // Runs a poll command on the session's poll pipeline.
  void execute(ClientCommand& command);

  const TimestampManager::Entries& currentTimestamps() const;
  uint64_t currentTimestamp(const std::string& device);

  // ---- Server and devices --------------------------------------------------------------------

  // The next three do nothing while the connection is not connected.
  void update();
  void connectDevice(const std::string& serial, const std::string& interface, const std::string& parameters);
  void disconnectDevice(const std::string& serial);
  void sync();
  void echoDevice(const std::string& serial);
  std::vector<std::string> listNodes(const NodePaths& paths, uint32_t flags);
  JsonString listNodesJson(const NodePaths& paths, uint32_t flags);

  // Whether the serial is one of the server's connected devices (letter case ignored); always
  // true on a server of the oldest family, which cannot tell.
  bool isDeviceConnected(const std::string& serial);
  // Seconds per time-stamp tick of the path's device (or of the server under "/qv/" and
  // "session"); read once per device identifier and cached.
  double getTimeBase(const std::string& path) override;
  // The maximum demodulator rate of the path's device, read once per device and cached.
  double getMaxDemodRate(const std::string& path) override;
  NodeStringReader& nodeStringReader() override { return *this; }
  // The family text of the path's device; empty for a path that names no device.
  std::string getDeviceFamilyFromPath(const std::string& path);
  // The converter a vector set of the path goes through, or null when the node has none.
  const ValuePreprocessor* getPreprocessor(const std::string& path);
  // Loads a real-time program from a MEM file into the device's processor.
  void programRt(const std::string& device, const std::string& memFile);

  // ---- Values --------------------------------------------------------------------------------

  int64_t getInt(const NodePath& path);
  double getDouble(const NodePath& path);
  std::complex<double> getComplex(const NodePath& path);
  // The node's bytes as they are, zero bytes included.
  std::string getString(const NodePath& path);
  std::string getString(const std::string& path) override;
  std::vector<uint8_t> getByte(const NodePath& path);
  // Demodulator paths only.
  CoreDemodSample getSample(const NodePath& path);
  CoreDioSample getDioSample(const NodePath& path);
  CoreAuxInSample getAuxInSample(const NodePath& path);

  void setInt(const NodePath& path, int64_t value);
  void setDouble(const NodePath& path, double value);
  void setComplex(const NodePath& path, std::complex<double> value);
  void setString(const NodePath& path, const std::string& value);
  void setByte(const NodePath& path, const std::vector<uint8_t>& value);
  void asyncSetInt(const NodePath& path, int64_t value);
  void asyncSetDouble(const NodePath& path, double value);
  void asyncSetString(const NodePath& path, const std::string& value);
  void asyncSetByte(const NodePath& path, const std::vector<uint8_t>& value);
  // The value the server reports as applied, or the requested one when it reports none.
  int64_t syncSetInt(const NodePath& path, int64_t value);
  double syncSetDouble(const NodePath& path, double value);
  void syncSetString(const NodePath& path, const std::string& value);
  void syncSetByte(const NodePath& path, const std::vector<uint8_t>& value);
  // A synchronous set of `count` elements, through the node's value preprocessor if it has one.
  void setVector(const NodePath& path, const void* data, QVVectorElementType_enum type, std::size_t count);

  // Transactions; on a server without them the transactional sets are plain sets.
  void beginTransaction();
  void endTransaction();
  void setIntT(const NodePath& path, int64_t value);
  void setDoubleT(const NodePath& path, double value);
  void setComplexT(const NodePath& path, const std::complex<double>& value);
  void setByteT(const NodePath& path, const std::vector<uint8_t>& value);
  void setVectorT(const NodePath& path, const void* data, QVVectorElementType_enum type, std::size_t count);

  // ---- Streaming -----------------------------------------------------------------------------

  void subscribe(const NodePath& path);
  // Subscribes the paths in order. A path that fails ends what the call opened, in reverse
  // order, and its failure is raised; leaves that were subscribed before the call stay. When
  // that end fails too (the connection is gone), the first failure is still the one raised.
  void subscribe(const std::vector<NodePath>& paths);
  void unsubscribe(const NodePath& path);
  // Without a tag the session draws one and tracks the reply; with the caller's tag it does
  // not track anything.
  void asyncSubscribe(const NodePath& path);
  void asyncSubscribe(const NodePath& path, uint32_t tag);
  void asyncUnsubscribe(const NodePath& path);
  void asyncUnsubscribe(const NodePath& path, uint32_t tag);
  void getAsEvent(const NodePath& path);
  void asyncGetAsEvent(const NodePath& path);
  void asyncGetAsEvent(const NodePath& path, uint32_t tag);

  // The connection's next batch of streamed data, or an invalid event after the time-out.
  void pollData(QVEvent& event, std::chrono::milliseconds timeout) override;
  void pollReceived(QVEvent& event, ReceivedRecords& records, std::chrono::milliseconds timeout,
                    Lending lending) override;
  // The next batch as a node; a QvNodeNone when nothing arrived in time.
  std::shared_ptr<QvNode> pollEvent(std::chrono::milliseconds timeout);
  NodePair makeNodeFromEvent(const QVEvent& event, PollFlags flags, std::size_t count);
  // How many values of the path (lower case) the connection dropped unpolled since the last
  // call for it; the path's next polled data carries the loss.
  uint64_t takeDroppedValues(std::string_view path);
  void stealTimestamp(const NodePair& node);
  // The current values of every node the paths match, one node per path.
  std::vector<std::unique_ptr<QvNode>> getNodes(const NodePaths& paths, uint32_t flags);

private:
  // Whether device requests go to the connection: once connected and until disconnected.
  bool takesRequests() const;
  // Reads the time base of the path's device ahead of its first streamed value, so that turning
  // that value into a node needs no request; a failure is left to that later read. False when
  // the read failed.
  bool readTimeBaseAhead(const NodePath& path);
  // A subscription below a device the server does not know is accepted and delivers nothing:
  // says so as a warning, in the log or, when no log was started, on standard error.
  void warnIfDeviceUnknown(const NodePath& path);
  // The leaves below or at `path` that the server holds subscribed for this connection, as it
  // names them.
  std::vector<std::string> subscribedLeaves(const NodePath& path);
  // Ends, for the first `before.size()` paths, the leaves their subscribes added to those of
  // `before`; stops at the first request that fails and logs it.
  void endListSubscribes(const std::vector<NodePath>& paths,
                         const std::vector<std::vector<std::string>>& before) noexcept;
  std::unique_ptr<ClientSession> doClone() const;

  // Hands the record to the command log when one is set. Records are built only then.
  template <typename Record, typename... Args>
  void logCommand(Args&&... args);

  uint32_t nextTag() noexcept;
  // Logs and empties an event whose path cannot name a node of a result; true when it did.
  bool dropUndeliverable(QVEvent& event);
  double readDouble(const NodePath& path);
  void setByteImpl(const NodePath& path, const std::vector<uint8_t>& value, SetValueMode mode);
  void setVectorImpl(const NodePath& path, const void* data, QVVectorElementType_enum type, std::size_t count,
                     SetValueMode mode);
  void releasePollBuffers();

  std::vector<std::unique_ptr<QvNode>> getNodesDefault(const NodePaths& paths, uint32_t flags);
  std::vector<std::unique_ptr<QvNode>> getNodesOverPoll(const NodePaths& paths, std::chrono::milliseconds overall,
                                                        std::chrono::milliseconds inactivity, uint32_t flags);

  std::unique_ptr<ClientConnection> connection_;
  std::string host_;
  uint16_t port_;
  QVAPIVersion_enum apiLevel_;
  bool connected_ = false;
  std::map<std::string, double> timeBases_;
  std::map<std::string, double> maxDemodRates_;
  std::chrono::steady_clock::time_point lastPollAndAppend_;
  ApiCommandInfoSink* sink_ = nullptr;
  // The one event record every poll fills: 4 MiB, allocated once.
  std::unique_ptr<QVEvent> event_;
  // An event that pollEvent took from the connection but could not turn into a node (its time
  // base could not be read): the next pollEvent tries it once more before polling again.
  std::unique_ptr<QVEvent> keptEvent_;
  // Events dropped as their node could not be made.
  logging::DropCounts unmadeEvents_;
  // Blocks dropped as their path is no text, or names no device.
  logging::DropCounts blocksWithoutText_;
  logging::DropCounts blocksWithoutDevice_;
  // The path of the last event found deliverable: a stream's events mostly share one.
  std::string lastDeliverablePath_;
  uint32_t tagCounter_ = 0;
  std::atomic<std::uint64_t> exchanges_{0};
  std::shared_ptr<utils::TimeTracker> timeTracker_;
  AsyncRequestsContainer asyncRequests_;
  std::unique_ptr<TimestampManager> timestampManager_;
  const NodeProps* nodeProps_;
  std::unique_ptr<detail::QvNodePostprocessor> postprocessor_;
  std::unique_ptr<detail::ClientCommandProcessor> processor_;
};

}  // namespace vornak
