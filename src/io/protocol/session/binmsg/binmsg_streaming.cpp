// Subscriptions, polling, node values on demand and synchronisation of the binary-message
// connection.
#include <cctype>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "foundation/Exception.hpp"
#include "foundation/api_error.hpp"
#include "foundation/never_destroyed.hpp"
#include "io/protocol/session/binmsg/BinmsgConnection.hpp"
#include "io/protocol/session/binmsg/error_payload.hpp"
#include "io/session/prefetch.hpp"
#include "io/protocol/session/binmsg/scope_frames_tracker.hpp"
#include "io/protocol/session/binmsg/value_payload.hpp"
#include "io/session/blocking_execution_flow.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeFactory.hpp"
#include "logging/log_record.hpp"
#include "utils/statistics/random_generator.hpp"
#include "utils/text/peer_text.hpp"

namespace vornak {
namespace {

constexpr uint32_t listSubscribedLeaves = QV_LIST_NODES_RECURSIVE | QV_LIST_NODES_ABSOLUTE |
                                          QV_LIST_NODES_LEAVESONLY | QV_LIST_NODES_SUBSCRIBEDONLY;
// More nodes than any server holds; a count beyond it is not trusted for reserving memory.
constexpr uint32_t maxReservedNodes = 1U << 16;

// The server's reasons for refusing paths of a get, for a caller who has no log file to refer
// to: the first few, and how many more.
class NodeRefusals {
public:
  void add(const std::string& path, uint16_t code) {
    if (shown_.size() < shownAtMost) {
      shown_.push_back(
          fmt::format("'{}': {} (0x{:04X})", path, getApiErrorMessage(static_cast<QVResult_enum>(code)), code));
    }
    ++count_;
  }
  bool empty() const { return count_ == 0; }
  std::string message() const {
    std::string text =
        "Getting one or more nodes from the data server failed. Refer to the log file for details. "
        "The data server refused " +
        fmt::format("{}", fmt::join(shown_, ", "));
    if (count_ > shown_.size()) {
      text += fmt::format(" and {} more", count_ - shown_.size());
    }
    return text + ".";
  }

private:
  static constexpr std::size_t shownAtMost = 3;
  std::vector<std::string> shown_;
  std::size_t count_ = 0;
};

// One node value of a multi-node get. It keeps a copy of its block, so that it stays valid
// whatever happens to the connection and does not hold up the connection's receive buffers.
class BinmsgLazyNodeEvent final : public LazyNodeEvent {
public:
  explicit BinmsgLazyNodeEvent(const SessionRawSequence& block)
      : data_(block.start(), block.end()),
        block_(block.type(), static_cast<uint32_t>(data_.size()), block.reference(),
               data_.empty() ? nullptr : data_.data(), block.path(), block.bufferId(), 0, block.serial()) {}

  void populate(QVEvent& event) override { ApiDeserializer::fillEvent(block_, event); }
  bool hasMoreData() const override { return false; }

private:
  std::vector<uint8_t> data_;
  SessionRawSequence block_;
};

// One value generator for the whole process, as every echo needs a fresh marker.
int64_t drawEchoValue() {
  static auto& mutex = neverDestroyed<std::mutex>();
  static auto& generator = neverDestroyed<RandomGenerator>();
  static auto& distribution = neverDestroyed<std::uniform_int_distribution<uint64_t>>(0, 0xFFFFFFFFULL);
  std::lock_guard lock{mutex};
  return static_cast<int64_t>(distribution(generator));
}

}  // namespace

void BinmsgConnection::resetPollTimerOnFirstSubscribe(bool subscribe) {
  if (subscribe && firstSubscribe_) {
    firstSubscribe_ = false;
    pollTimer_.restart();
  }
}

void BinmsgConnection::doSubscribe(const NodePath& path, bool subscribe) {
  beginMessage();
  appendStringToMessage(path);
  if (subscribe) {
    request(MessageType::subscribe, MessageType::subscribeReply, timeouts_.reply);
  } else {
    request(MessageType::unsubscribe, MessageType::unsubscribeReply, timeouts_.reply);
  }
  resetPollTimerOnFirstSubscribe(subscribe);
}

void BinmsgConnection::subscribe(const NodePath& path) { doSubscribe(path, true); }

std::vector<std::string> BinmsgConnection::unsubscribe(const NodePath& path) {
  auto subscribed = listNodes(NodePaths(path), listSubscribedLeaves);
  doSubscribe(path, false);
  return subscribed;
}

bool BinmsgConnection::asyncSubscribe(const NodePath& path, bool subscribe, uint32_t tag) {
  if (kt5Server_) {
    doSubscribe(path, subscribe);
    return false;
  }
  beginMessage();
  appendStringToMessage(path);
  appendToMessage(tag);
  socket_->write(subscribe ? MessageType::asyncSubscribe : MessageType::asyncUnsubscribe, 0);
  socket_->flush();
  resetPollTimerOnFirstSubscribe(subscribe);
  return true;
}

void BinmsgConnection::getValueAsPollData(const NodePath& path) {
  beginMessage();
  appendStringToMessage(path);
  auto reference = sendRequest(MessageType::getAsPollData);
  pollTimer_.restart();
  auto status = pollAndWaitForMsgRef(reference, timeouts_.reply);
  if (status->type() != MessageType::getStatus) {
    reportCommandError(*status);
  }
  const uint8_t* cursor = status->start();
  if (readField<int32_t>(cursor, status->end()) == 0) {
    QV_THROW(ApiNotFoundException(path));
  }
}

bool BinmsgConnection::asyncGetValueAsPollData(const NodePath& path, uint32_t tag) {
  if (kt5Server_) {
    getValueAsPollData(path);
    return false;
  }
  beginMessage();
  appendStringToMessage(path);
  appendToMessage(tag);
  socket_->write(MessageType::asyncGetAsPollData, 0);
  socket_->flush();
  return true;
}

bool BinmsgConnection::populateFromSequences(QVEvent& event, ReceivedRecords* records, Lending lending) {
  pollIndex_.adjust(sequences_);
  while (pollIndex_ < sequences_.size()) {
    auto& sequence = sequences_[pollIndex_()];
    if (!isReadyForUse(sequence)) {
      ++pollIndex_;
      continue;
    }
    const std::size_t position = pollIndex_();
    if (sequence.bufferId() != takenFrom_) {
      takenFrom_ = sequence.bufferId();
      releaseDue_ = true;
    }
    try {
      if (populateFromSequence(event, sequence, records, lending)) {
        return true;
      }
    } catch (const Exception& e) {
      // One malformed block costs itself only: it is dropped, and the blocks after it are
      // delivered as usual.
      logging::error() << "Dropped a malformed block of type " << static_cast<int>(sequence.type())
                       << " from the data server: " << e.what();
      sequence.markReleased();
      pollIndex_.adjust(sequences_);
      if (pollIndex_() <= position) {
        ++pollIndex_;
      }
      event.valueType = 0;
      event.count = 0;
    }
  }
  return false;
}

void BinmsgConnection::returnLent() noexcept {
  for (SessionRawSequence* sequence : lent_) {
    sequence->markReleased();
    sequence->markNotInUse();
  }
  lent_.clear();
  lentBlocks_.clear();
}

void BinmsgConnection::lendFollowing(const SessionRawSequence& first, uint16_t valueType, std::string_view path) {
  std::size_t bytes = lentBlocks_.front().size;
  while (pollIndex_() < sequences_.size()) {
    SessionRawSequence& next = sequences_[pollIndex_()];
    // A run stays in the receive buffer of its first block, so that a poll hands back the
    // buffers it has passed as it moves on, as one that takes block by block does. Whatever
    // else comes between two blocks ends the run and is taken as before.
    if (!isReadyForUse(next) || next.bufferId() != first.bufferId() || next.type() != MessageType::value ||
        next.reference() != 0) {
      return;
    }
    const std::optional<ReceivedBlock> block = lendFollowingRecords(next, valueType, path);
    // A run is never longer than an event holds, so that it can be copied into one.
    if (!block || block->size > QV_EVENT_DATA_SIZE - bytes) {
      return;
    }
    bytes += block->size;
    next.markInUse();
    lent_.push_back(&next);
    lentBlocks_.push_back(*block);
    ++pollIndex_;
  }
}

bool BinmsgConnection::populateFromSequence(QVEvent& event, SessionRawSequence& sequence,
                                            ReceivedRecords* records, Lending lending) {
  if (sequence.type() != MessageType::value || sequence.reference() != 0) {
    if (sequence.type() == MessageType::error && sequence.reference() != 0) {
      auto info = getErrorInformation(sequence);
      logging::error() << "Unclaimed error reply to request " << sequence.reference() << ": code "
                       << static_cast<int>(info.code) << ", " << info.message.value_or("no message");
    }
    sequence.markReleased();
    ++pollIndex_;
    return false;
  }
  const uint8_t* cursor = sequence.start();
  const uint8_t* end = sequence.end();
  auto valueType = getValueType(cursor, end);
  if (valueType == QV_VALUE_TYPE_SCOPE_WAVE) {
    getCount(cursor, end);
    const auto path = getPathView(cursor, end);
    ++pollIndex_;
    auto tracker = scopeTrackers_.find(path);
    if (tracker == scopeTrackers_.end()) {
      tracker = scopeTrackers_
                    .emplace(path, std::make_unique<ScopeFramesTracker>(sequences_, timeTracker_, std::string(path),
                                                                        apiLevel_, timeouts_.scopeContinuation))
                    .first;
    }
    return tracker->second->process(event, pollIndex_);
  }
  ++pollIndex_;
  // A value type that no node keeps has no known record layout: nothing can read it safely.
  if (valueType != QV_VALUE_TYPE_NONE && !CoreNodeFactory::knowsValueType(valueType)) {
    QV_THROW(Exception("Unknown value type " + std::to_string(valueType) + "."));
  }
  event.valueType = valueType;
  event.count = getCount(cursor, end);
  const auto path = getPathView(cursor, end);
  if (path.size() >= QV_EVENT_PATH_SIZE) {
    QV_THROW(ApiLengthException());
  }
  if (const auto bytes = static_cast<std::size_t>(end - cursor);
      bytes > QV_EVENT_DATA_SIZE && !isVectorValueType(valueType)) {
    // Raised from a poll, the failure would cost the poll the other paths' values it holds: the
    // block goes alone, and the path's next values carry its loss.
    logging::error() << "Node data larger than max event size: dropped a block of " << bytes << " bytes of "
                     << printablePrefix(path, path.size()) << " (an event holds at most " << QV_EVENT_DATA_SIZE << " bytes).";
    std::string lower(path);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    noteDropped({{lower, 1}});
    sequence.markReleased();
    event.valueType = 0;
    event.count = 0;
    return false;
  }
  setEventPath(event, path, true);
  if (records != nullptr && isLendableValueType(valueType)) {
    lentBlocks_.push_back(lendEventData(cursor, end, event));
    // Held, not released: its receive buffer is neither read into nor freed until the next poll.
    sequence.markInUse();
    lent_.push_back(&sequence);
    // An event without values is no item of the pipeline, which would drop the run behind it.
    if (lending == Lending::run && event.count != 0) {
      lendFollowing(sequence, valueType, path);
    }
    records->blocks = lentBlocks_;
    // The next block's records are on their way while this one's are appended.
    if (pollIndex_() < sequences_.size()) {
      const auto& next = sequences_[pollIndex_()];
      prefetchForRead(next.start(), next.length());
    }
    return true;
  }
  sequence.markReleased();
  setEventData(cursor, end, event);
  return true;
}

void BinmsgConnection::poll(QVEvent& event, std::chrono::milliseconds timeout) {
  pollWithYield(event, timeout, BlockingExecutionFlow{});
}

void BinmsgConnection::pollWithYield(QVEvent& event, std::chrono::milliseconds timeout, const ExecutionFlow& flow) {
  pollBlocks(event, nullptr, Lending::none, timeout, flow);
}

void BinmsgConnection::pollReceived(QVEvent& event, ReceivedRecords& records, std::chrono::milliseconds timeout,
                                    Lending lending) {
  records = {};
  pollBlocks(event, &records, lending, timeout, BlockingExecutionFlow{});
}

void BinmsgConnection::logUnawaitedError() {
  if (!unawaitedError_) {
    return;
  }
  // A poll takes what arrived: an error reply nobody claimed is told, not raised.
  const auto kept = std::move(*unawaitedError_);
  unawaitedError_.reset();
  const SessionRawSequence reply(MessageType::error, static_cast<uint32_t>(kept.payload.size()), kept.reference,
                                 kept.payload.empty() ? nullptr : kept.payload.data(), std::string(), 0, 0, 0);
  try {
    auto info = getErrorInformation(reply);
    logging::error() << "Unclaimed error reply to request " << kept.reference << ": code "
                     << static_cast<int>(info.code) << ", " << info.message.value_or("no message");
  } catch (const Exception&) {
    // A malformed error reply has been reported by its reader.
  }
}

void BinmsgConnection::pollBlocks(QVEvent& event, ReceivedRecords* records, Lending lending,
                                  std::chrono::milliseconds timeout, const ExecutionFlow& flow) {
  returnLent();
  checkConnected();
  if (std::exchange(releaseDue_, false)) {
    socket_->release(sequences_);
  }
  event.valueType = 0;
  event.count = 0;
  logUnawaitedError();
  std::optional<utils::TimeTracker::Clock::time_point> deadline;
  for (;;) {
    timeTracker_->updateTime();
    pollTimer_.restart();
    if (populateFromSequences(event, records, lending)) {
      return;
    }
    if (!sequences_.empty()) {
      flow.suspendOn(*socket_, binmsgIdleWait);
    }
    try {
      readSocket();
    } catch (const std::exception&) {
      // The blocks that arrived before the connection ended are delivered first; the failure
      // is raised again by the read after the last of them.
      if (populateFromSequences(event, records, lending)) {
        return;
      }
      throw;
    }
    logUnawaitedError();
    for (auto& [path, tracker] : scopeTrackers_) {
      if (tracker->hasTimeoutExpired(event)) {
        return;
      }
    }
    if (!deadline) {
      deadline = timeTracker_->lastUpdateTime() + timeout;
      continue;
    }
    if (timeTracker_->lastUpdateTime() > *deadline) {
      event.valueType = 0;
      event.count = 0;
      return;
    }
    flow.suspendOn(*socket_, binmsgIdleWait);
  }
}

uint16_t BinmsgConnection::requestNodes(const NodePaths& paths, uint32_t flags) {
  beginPathsMessage(paths, flags);
  return sendRequest(MessageType::getNodes);
}

std::vector<std::unique_ptr<LazyNodeEvent>> BinmsgConnection::getNodes(const NodePaths& paths, uint32_t flags) {
  return receiveNodeData(requestNodes(paths, flags));
}

uint32_t BinmsgConnection::receiveNumNodes(uint16_t reference) {
  UniqueSessionRawSequence reply;
  try {
    reply = pollAndWaitForMsgRef(reference, timeouts_.reply);
  } catch (const ApiTimeoutException&) {
    // Tell the server to stop, so that a late answer does not flood the queue.
    appendToMessage(uint32_t{1});
    appendToMessage(reference);
    const auto abandon = takeReference();
    markUnawaited(abandon);
    socket_->write(MessageType::abandonGetNodes, abandon);
    socket_->flush();
    throw;
  }
  if (reply->type() != MessageType::nodeCount) {
    reportCommandError(*reply);
  }
  const uint8_t* cursor = reply->start();
  return readField<uint32_t>(cursor, reply->end());
}

std::vector<std::unique_ptr<LazyNodeEvent>> BinmsgConnection::receiveNodeData(uint16_t reference) {
  auto count = receiveNumNodes(reference);
  std::vector<std::unique_ptr<LazyNodeEvent>> events;
  events.reserve(std::min(count, maxReservedNodes));
  NodeRefusals refusals;
  for (;;) {
    auto block = pollAndWaitForMsgRef(reference, timeouts_.reply);
    switch (block->type()) {
      case MessageType::value:
        events.push_back(std::make_unique<BinmsgLazyNodeEvent>(*block));
        break;
      case MessageType::error: {
        const uint8_t* cursor = block->start();
        auto code = getErrorCode(cursor, block->end());
        auto path = getPath(cursor, block->end());
        for (auto& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        logging::error() << "Getting node '" << path << "' failed with error " << code << ".";
        refusals.add(path, code);
        break;
      }
      case MessageType::getNodesEnd:
        if (!refusals.empty()) {
          QV_THROW(Exception(refusals.message()));
        }
        return events;
      default:
        QV_THROW(Exception("Unexpected message from the data server while getting node data."));
    }
  }
}

void BinmsgConnection::syncImpl() {
  request(MessageType::sync, MessageType::syncReply, timeouts_.sync);
  dropPendingData(false);
}

void BinmsgConnection::sync() {
  checkConnected();
  if (kt5Server_) {
    syncKt5();
  } else {
    syncImpl();
  }
}

void BinmsgConnection::echoDeviceByName(const std::string& lowerCaseSerial) {
  checkConnected();
  if (kt5Server_) {
    echoDevicesKt5({lowerCaseSerial});
  } else {
    syncImpl();
  }
}

void BinmsgConnection::syncKt5() {
  std::vector<std::string> devices;
  for (auto& name : listNodes(NodePaths(std::string()), 0)) {
    auto trimmed = name.front() == '/' ? name.substr(1) : name;
    if (trimmed.size() >= 3 && trimmed.compare(0, 3, "dev") == 0) {
      devices.push_back(trimmed);
    }
  }
  echoDevicesKt5(devices);
}

void BinmsgConnection::echoDevicesKt5(const std::vector<std::string>& devices) {
  auto value = drawEchoValue();
  for (const auto& device : devices) {
    doSubscribe(NodePath("/" + device + "/status/echoread"), true);
    appendStringToMessage("/" + device + "/status/echowrite");
    appendToMessage(value);
    // The echo read, not the acknowledgement, tells that the device took the value.
    markUnawaited(sendRequest(MessageType::setInteger));
  }
  waitResponseKt5(devices, value);
  for (const auto& device : devices) {
    doSubscribe(NodePath("/" + device + "/status/echoread"), false);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
}

void BinmsgConnection::waitResponseKt5(const std::vector<std::string>& devices, int64_t value) {
  auto deadline = timeTracker_->lastUpdateTime() + timeouts_.reply;
  std::vector<bool> answered(devices.size(), false);
  auto event = std::make_unique<QVEvent>();
  std::size_t remaining = devices.size();
  while (remaining > 0) {
    pollWithYield(*event, std::chrono::milliseconds(2), BlockingExecutionFlow{});
    if (event->valueType == QV_VALUE_TYPE_INTEGER_DATA) {
      bool seen = false;
      for (uint32_t i = 0; i < event->count; ++i) {
        int64_t v;
        std::memcpy(&v, event->data + i * sizeof v, sizeof v);
        seen = seen || v == value;
      }
      if (seen) {
        std::string path = event->path;
        for (std::size_t i = 0; i < devices.size(); ++i) {
          if (!answered[i] && path == "/" + devices[i] + "/status/echoread") {
            answered[i] = true;
            --remaining;
            break;
          }
        }
      }
    }
    if (remaining > 0 && timeTracker_->lastUpdateTime() > deadline) {
      QV_THROW(ApiTimeoutException());
    }
  }
}

}  // namespace vornak
