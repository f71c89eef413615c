#pragma once

#include <bitset>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kj/io.h>

#include "io/protocol/session/binmsg/binmsg_timeouts.hpp"
#include "io/session/session_raw_sequence.hpp"
#include "io/protocol/session/client/ClientConnection.hpp"
#include "io/session/ClientSocket.hpp"
#include "logging/drop_counts.hpp"
#include "utils/interval_timer.hpp"
#include "utils/slab_resource.hpp"
#include "utils/version/version_triple.hpp"

namespace vornak {

class ScopeFramesTracker;

// The connection of the binary session protocol over one TCP socket, driven entirely by the
// caller's thread: every request writes a block and then reads the socket until the reply
// with the same reference has arrived. Replies and streamed values share one queue of
// received blocks, walked by three independent positions (error scan, reply wait, poll).
class BinmsgConnection final : public ClientConnection {
public:
  // What the server's greeting tells.
  struct ServerInfo {
    bool kt5 = false;
    VersionTriple version;
  };

  BinmsgConnection();
  explicit BinmsgConnection(const BinmsgTimeouts& timeouts);
  ~BinmsgConnection() override;

  // Takes over a connected socket whose greeting the caller has already read.
  void accept(kj::AutoCloseFd fd, QVAPIVersion_enum apiLevel, VersionTriple serverVersion);

  void connect(const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel) override;
  // False also once the connection was lost; `connect` then opens a new one.
  bool isConnected() const override { return socket_ != nullptr && !socket_->isBroken(); }
  bool peerHasGone() const override { return socket_ != nullptr && socket_->peerHasClosed(); }
  void disconnect() override;
  bool isKt5Server() const override { return kt5Server_; }
  void setCancelCallback(std::weak_ptr<CancelCallback> callback) override { cancelCallback_ = std::move(callback); }
  void setProgressCallback(std::weak_ptr<ProgressCallback> callback) override {
    progressCallback_ = std::move(callback);
  }
  QVAPIVersion_enum connectionApiLevel() const override { return apiLevel_; }
  bool hasNewGetSupport() const override { return newGetSupport_; }
  bool hasTransactionSupport() const override { return transactionSupport_; }
  bool isServerRevisionAvailable() const override { return true; }
  bool trustsSyncSetReplies() const noexcept { return trustSyncSetReplies_; }
  bool hasTransactionTimeoutSupport() const noexcept { return transactionTimeoutSupport_; }

  void updateDevices() override;
  void disconnectDevice(const DeviceSerial& serial) override;
  void sync() override;
  void echoDevice(const DeviceSerial& serial) override;
  void connectDevice(const DeviceSerial& serial, const DeviceInterface& interface,
                     const std::string& parameters) override;
  std::vector<std::string> listNodes(const NodePaths& paths, uint32_t flags) override;
  JsonString listNodesJson(const NodePaths& paths, uint32_t flags) override;
  std::vector<std::unique_ptr<LazyNodeEvent>> getNodes(const NodePaths& paths, uint32_t flags) override;

  int64_t getIntegerData(const NodePath& path) override;
  double getDoubleData(const NodePath& path) override;
  std::complex<double> getComplexData(const NodePath& path) override;
  std::vector<uint8_t> getBinaryData(const NodePath& path) override;
  void getSample(const NodePath& path, void* buffer, std::size_t size, uint16_t valueType) override;
  std::optional<double> setDoubleData(const NodePath& path, double value, SetValueMode mode) override;
  std::optional<std::complex<double>> setComplexData(const NodePath& path, const std::complex<double>& value,
                                                     SetValueMode mode) override;
  std::optional<int64_t> setIntegerData(const NodePath& path, int64_t value, SetValueMode mode) override;
  void setBinaryData(const NodePath& path, const std::vector<uint8_t>& value, SetValueMode mode) override;
  void setStringData(const NodePath& path, const std::string& value, SetValueMode mode) override;
  void setVector(const NodePath& path, const void* data, QVVectorElementType_enum type, std::size_t count,
                 SetValueMode mode) override;
  void beginTransaction() override;
  void endTransaction() override;

  void poll(QVEvent& event, std::chrono::milliseconds timeout) override;
  void pollWithYield(QVEvent& event, std::chrono::milliseconds timeout, const ExecutionFlow& flow) override;
  void pollReceived(QVEvent& event, ReceivedRecords& records, std::chrono::milliseconds timeout,
                    Lending lending) override;
  void subscribe(const NodePath& path) override;
  std::vector<std::string> unsubscribe(const NodePath& path) override;
  bool asyncSubscribe(const NodePath& path, bool subscribe, uint32_t tag) override;
  void getValueAsPollData(const NodePath& path) override;
  bool asyncGetValueAsPollData(const NodePath& path, uint32_t tag) override;
  uint64_t takeDroppedValues(std::string_view path) override;

private:
  std::unique_ptr<ClientConnection> doClone() const override;

  // The device requests by the texts that go on the wire ("DEV1234", "1GbE").
  void connectDeviceByName(const std::string& serial, const std::string& interface, const std::string& parameters);
  void disconnectDeviceByName(const std::string& serial);
  // Synchronises with one device of the oldest family through its echo nodes.
  void echoDeviceByName(const std::string& lowerCaseSerial);

  // Hello exchange.
  void doConnect(const std::optional<ServerInfo>& given);
  ServerInfo readServerHelloMsg();
  std::string checkServerInfo(const ServerInfo& info, QVAPIVersion_enum apiLevel) const;
  // Returns when the server accepted the switch to the binary protocol; throws its refusal otherwise.
  void checkBinaryHelloMsg(const SessionRawSequence& answer) const;
  void checkForTransactionSupport(const VersionTriple& version);
  void closeSession() noexcept;
  // Closes a session whose hello exchange failed and drops what it received.
  void abandonSession() noexcept;
  void forgetServerCapabilities() noexcept;
  void replaceSocket(std::unique_ptr<ClientSocket> socket);

  // Requests and replies.
  void checkConnected() const;
  // A request starts from an empty payload, whatever a failed request left behind.
  void beginMessage() {
    checkConnected();
    socket_->sessionBuffer().clear();
  }
  // The payload of the path-expression requests: the paths, then the flags.
  void beginPathsMessage(const NodePaths& paths, uint32_t flags);
  uint16_t takeReference() noexcept;
  void appendStringToMessage(const std::string& text);
  void appendBytesToMessage(const void* data, std::size_t count) {
    auto& buffer = socket_->sessionBuffer();
    auto* bytes = static_cast<const uint8_t*>(data);
    buffer.insert(buffer.end(), bytes, bytes + count);
  }
  template <typename T>
  void appendToMessage(const T& value) {
    appendBytesToMessage(&value, sizeof(T));
  }
  uint16_t sendRequest(MessageType type);
  UniqueSessionRawSequence pollAndWaitForMsgRef(uint16_t reference, std::chrono::milliseconds timeout);
  UniqueSessionRawSequence request(MessageType type, MessageType expectedReply, std::chrono::milliseconds timeout);
  void scanForOtherErrors(uint16_t reference);
  void dropPendingData(bool log);
  int32_t handleCommandStatus(const SessionRawSequence& reply, const NodePath& path,
                              const std::vector<uint8_t>& value) const;
  std::string listNodesConcatenated(const NodePaths& paths, uint32_t flags);
  bool fetchData();
  void readSocket();
  // Nobody will wait for the replies with this reference: they are released as they arrive.
  void markUnawaited(uint16_t reference) noexcept {
    if (reference != 0) {
      unawaited_.set(reference);
    }
  }
  // Looks at the blocks the last read appended: releases the replies nobody waits for (an error
  // among them is kept apart) and drops the oldest streamed values when the queue holds too much.
  void settleArrivals();
  // Flags the paths of the value blocks that the socket dropped for want of memory, and notes
  // the replies it dropped so.
  void noteUnheld();
  void keepUnawaitedError(const SessionRawSequence& reply);
  void logUnawaitedError();
  // The bytes the queue's records take, as far as the queue still holds them.
  std::size_t queuedRecordBytes();
  // What the queue holds against the byte bound: the memory its blocks keep, and its records.
  std::size_t heldQueueBytes();
  void boundQueue();
  // Counts a dropped value block under its path in lower case.
  static void countDroppedValue(const SessionRawSequence& sequence, std::map<std::string, uint64_t>& paths);
  // The paths' next polled values carry the loss.
  void noteDropped(const std::map<std::string, uint64_t>& paths);
  // Writes the lines of what the byte bound dropped that are due, or all of them.
  void reportBoundDrops(bool all);
  static std::string shownPath(std::string_view path);
  void forgetQueue() noexcept;

  // Gets and sets.
  void getDoubleIntegerData(const NodePath& path, double* asDouble, int64_t* asInteger);
  UniqueSessionRawSequence requestValue(const NodePath& path, std::size_t minimumStatusBytes);
  // Writes the set block prepared in the session buffer with the type of its mode, flushing
  // and pacing as the mode asks; the reference when the caller is to wait for the reply.
  std::optional<uint16_t> sendSet(SetValueMode mode, MessageType plain, MessageType synchronous);
  template <typename T>
  std::optional<T> setNumeric(const NodePath& path, const T& value, SetValueMode mode);
  template <typename T>
  std::optional<T> processSetNumericReply(uint16_t reference, const NodePath& path, uint16_t setType);
  void setBytes(const NodePath& path, const uint8_t* data, std::size_t size, SetValueMode mode);
  std::size_t collectVectorAcks(uint16_t reference, bool& failed, QVResult_enum& code);

  // Streaming.
  void doSubscribe(const NodePath& path, bool subscribe);
  void resetPollTimerOnFirstSubscribe(bool subscribe);
  // With `records`, the records of lendable value types stay in the receive buffer, and their
  // block stays held until the next poll.
  void pollBlocks(QVEvent& event, ReceivedRecords* records, Lending lending, std::chrono::milliseconds timeout,
                  const ExecutionFlow& flow);
  bool populateFromSequences(QVEvent& event, ReceivedRecords* records, Lending lending);
  // Takes the one block at the poll position (with Lending::run, and the blocks of its run);
  // throws for a malformed block.
  bool populateFromSequence(QVEvent& event, SessionRawSequence& sequence, ReceivedRecords* records,
                            Lending lending);
  // Lends the blocks at the poll position that continue the run of `first`, whose records are
  // lent already.
  void lendFollowing(const SessionRawSequence& first, uint16_t valueType, std::string_view path);
  // Releases the blocks whose records the last poll lent out.
  void returnLent() noexcept;
  uint16_t requestNodes(const NodePaths& paths, uint32_t flags);
  std::vector<std::unique_ptr<LazyNodeEvent>> receiveNodeData(uint16_t reference);
  uint32_t receiveNumNodes(uint16_t reference);
  void syncImpl();
  void syncKt5();
  void echoDevicesKt5(const std::vector<std::string>& devices);
  void waitResponseKt5(const std::vector<std::string>& devices, int64_t value);

  static constexpr std::size_t maxDroppedPaths = 4096;
  // Paths a debug line names, at most.
  static constexpr std::size_t shownPaths = 8;
  static constexpr std::size_t dropBatch = 16 << 20;
  static constexpr std::size_t keptUnheldReplies = 64;

  BinmsgTimeouts timeouts_;
  std::weak_ptr<CancelCallback> cancelCallback_;
  std::weak_ptr<ProgressCallback> progressCallback_;
  QVAPIVersion_enum apiLevel_ = QV_API_LEVEL1;
  std::unique_ptr<ClientSocket> socket_;
  // "host:port" of the last connect, for the messages of a failed greeting.
  std::string peer_;
  // The queue's nodes, of a few blocks each, are taken and freed again for every read of the
  // socket: from slabs of their own, a steady stream is polled without calling the allocator, and
  // a queue of millions of blocks that a poll drained gives its address space back.
  utils::SlabResource sequenceMemory_;
  SessionRawSequences sequences_{&sequenceMemory_};
  // The blocks whose records the last poll left in the receive buffer, held until the next
  // poll, and where their records lie.
  std::vector<SessionRawSequence*> lent_;
  std::vector<ReceivedBlock> lentBlocks_;
  // The buffer of the last block a poll took. When a poll moves on to the next buffer, the
  // memory of the blocks taken is handed back before the poll goes on: a queue that built up
  // behind requests is drained without reading the socket, and would otherwise keep all of it
  // until the last of its blocks is taken, beside the arrays it was taken into.
  uint32_t takenFrom_ = 0;
  bool releaseDue_ = false;
  SessionRawSequenceQueueIndex errorScanIndex_;
  SessionRawSequenceQueueIndex replyWaitIndex_;
  SessionRawSequenceQueueIndex pollIndex_;
  SessionRawSequenceQueueIndex arrivalIndex_;
  uint16_t nextReference_ = 0;
  // References of requests whose replies are not awaited: acknowledgements of sets in a
  // transaction or asynchronous ones, requests given up. Set when the request is sent, cleared
  // when the reference is taken again.
  std::bitset<0x10000> unawaited_;
  // The first error reply among them, copied out of the receive buffer until the next request
  // raises it or a poll logs it; later ones are logged at once.
  struct UnawaitedError {
    uint16_t reference;
    std::vector<uint8_t> payload;
  };
  std::optional<UnawaitedError> unawaitedError_;
  // What the queue's records take: the total of every record queued, and marks of the total at
  // the end of each read, so that the records popped since are known by their serial.
  uint64_t recordBytesQueued_ = 0;
  uint64_t recordBytesPopped_ = 0;
  std::deque<std::pair<uint64_t, uint64_t>> recordBytesMarks_;
  // Streamed values dropped because the queue held too much, by path in lower case, until the
  // path's next value is polled. Paths beyond `maxDroppedPaths` are not marked.
  std::map<std::string, uint64_t, std::less<>> dropped_;
  // What the byte bound dropped since its last lines: values by path, other blocks by type.
  logging::DropCounts boundValueDrops_;
  logging::DropCounts boundOtherDrops_;
  // What was dropped to free memory for reading when the system refused more.
  logging::DropCounts starvedDrops_;
  // The references of the replies that the last read dropped for want of memory.
  std::vector<uint16_t> unheldReplies_;
  std::shared_ptr<utils::TimeTracker> timeTracker_;
  // Looked up by the path bytes of each scope block, without copying them.
  std::map<std::string, std::unique_ptr<ScopeFramesTracker>, std::less<>> scopeTrackers_;
  utils::IntervalTimer pollTimer_;
  utils::IntervalTimer fetchTimer_;
  bool kt5Server_ = false;
  bool transactionSupport_ = false;
  bool transactionTimeoutSupport_ = false;
  bool newGetSupport_ = false;
  bool trustSyncSetReplies_ = false;
  bool firstSubscribe_ = true;
};

}  // namespace vornak
