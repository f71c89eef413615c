// Requests and replies of the binary-message connection: message references, the reply
// wait, the scan for error replies to earlier requests, the dropping of unpolled data, and
// the requests that need nothing more (node listings, device requests).
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <new>
#include <optional>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/join.hpp>

#include "foundation/Exception.hpp"
#include "foundation/api_error.hpp"
#include "io/protocol/session/binmsg/BinmsgConnection.hpp"
#include "io/protocol/session/binmsg/error_payload.hpp"
#include "io/protocol/session/binmsg/value_payload.hpp"
#include "logging/log_record.hpp"
#include "nodes/paths_and_props/node_path_strings.hpp"
#include "utils/text/peer_text.hpp"

namespace vornak {

// A server's path as a line shows it: its first bytes, anything that could steer a terminal or
// a log viewer written as \xNN. A path is up to 64 KiB and a line names several.
std::string BinmsgConnection::shownPath(std::string_view path) {
  constexpr std::size_t shown = 80;
  return printablePrefix(path, shown) + (path.size() > shown ? "..." : "");
}

void BinmsgConnection::checkConnected() const {
  if (!socket_) {
    QV_THROW(ApiConnectionException());
  }
}

uint16_t BinmsgConnection::takeReference() noexcept {
  uint16_t reference = nextReference_ != 0 ? nextReference_ : 1;
  nextReference_ = static_cast<uint16_t>(reference + 1);
  // Whoever took the reference before has had 65535 requests' time for its replies.
  unawaited_.reset(reference);
  return reference;
}

void BinmsgConnection::appendStringToMessage(const std::string& text) {
  if (text.size() > 0xFFFF) {
    QV_THROW(ApiLengthException());
  }
  appendToMessage(static_cast<uint16_t>(text.size()));
  appendBytesToMessage(text.data(), text.size());
}

uint16_t BinmsgConnection::sendRequest(MessageType type) {
  auto reference = takeReference();
  socket_->write(type, reference);
  socket_->flush();
  return reference;
}

UniqueSessionRawSequence BinmsgConnection::request(MessageType type, MessageType expectedReply,
                                                   std::chrono::milliseconds timeout) {
  auto reference = sendRequest(type);
  auto reply = pollAndWaitForMsgRef(reference, timeout);
  if (reply->type() != expectedReply) {
    reportCommandError(*reply);
  }
  return reply;
}

void BinmsgConnection::readSocket() {
  try {
    socket_->poll(sequences_);
  } catch (...) {
    // What arrived before the failure stays readable; it is settled like any other read.
    settleArrivals();
    throw;
  }
  timeTracker_->updateTime();
  settleArrivals();
  noteUnheld();
}

namespace {

// The reply a request waits for was dropped as the memory to hold it was refused: the request
// fails at once, as memory errors do, instead of waiting out its time.
class UnheldReply : public std::bad_alloc {
public:
  const char* what() const noexcept override {
    return "The reply to the request was dropped: the memory to hold it was refused. The session goes on.";
  }
};

}  // namespace

void BinmsgConnection::noteUnheld() {
  auto unheld = socket_->takeUnheld();
  if (unheld.empty()) {
    return;
  }
  std::map<std::string, uint64_t> paths;
  for (const auto& head : unheld.valueHeads) {
    countDroppedValue(SessionRawSequence(MessageType::value, static_cast<uint32_t>(head.size()), 0, head.data(),
                                         std::string(), 0, 0, 0),
                      paths);
  }
  noteDropped(paths);
  // Only a request still waiting looks for its reference here; the newest are kept.
  unheldReplies_.insert(unheldReplies_.end(), unheld.replies.begin(), unheld.replies.end());
  if (unheldReplies_.size() > keptUnheldReplies) {
    unheldReplies_.erase(unheldReplies_.begin(), unheldReplies_.end() - keptUnheldReplies);
  }
}

void BinmsgConnection::settleArrivals() {
  arrivalIndex_.adjust(sequences_);
  const bool arrived = arrivalIndex_ < sequences_.size();
  for (; arrivalIndex_ < sequences_.size(); ++arrivalIndex_) {
    auto& sequence = sequences_[arrivalIndex_()];
    // The path's own storage, when it is too long to live in the record.
    const auto& path = sequence.path();
    recordBytesQueued_ += sizeof(SessionRawSequence) + (path.capacity() > 15 ? path.capacity() + 1 : 0);
    if (sequence.reference() == 0 || !unawaited_.test(sequence.reference()) || !isReadyForUse(sequence)) {
      continue;
    }
    if (sequence.type() == MessageType::error) {
      keepUnawaitedError(sequence);
    }
    sequence.markReleased();
  }
  if (arrived) {
    recordBytesMarks_.emplace_back(sequences_.back().serial() + 1, recordBytesQueued_);
  }
  boundQueue();
}

void BinmsgConnection::keepUnawaitedError(const SessionRawSequence& reply) {
  if (!unawaitedError_) {
    unawaitedError_ = UnawaitedError{reply.reference(), std::vector<uint8_t>(reply.start(), reply.end())};
    return;
  }
  try {
    auto info = getErrorInformation(reply);
    logging::error() << "Error reply to request " << reply.reference() << ", whose reply was not awaited: code "
                     << static_cast<int>(info.code) << ", " << info.message.value_or("no message");
  } catch (const Exception&) {
    // A malformed error reply has been reported by its reader.
  }
}

std::size_t BinmsgConnection::queuedRecordBytes() {
  if (sequences_.empty()) {
    recordBytesMarks_.clear();
    recordBytesPopped_ = recordBytesQueued_;
    return 0;
  }
  const uint64_t front = sequences_.front().serial();
  while (!recordBytesMarks_.empty() && recordBytesMarks_.front().first <= front) {
    recordBytesPopped_ = recordBytesMarks_.front().second;
    recordBytesMarks_.pop_front();
  }
  return static_cast<std::size_t>(recordBytesQueued_ - recordBytesPopped_);
}

std::size_t BinmsgConnection::heldQueueBytes() {
  return socket_->heldBytes() + queuedRecordBytes();
}

void BinmsgConnection::boundQueue() {
  const std::size_t held = heldQueueBytes();
  // With the memory for every read refused, nothing more arrives, a reply included, until blocks
  // that wait let go of theirs: the oldest go then, a batch at a time, as at the bound.
  const bool starved = held <= timeouts_.unpolledBytes && socket_->readsStarved();
  if (held <= timeouts_.unpolledBytes && !starved) {
    if (!boundValueDrops_.empty() || !boundOtherDrops_.empty() || !starvedDrops_.empty()) {
      reportBoundDrops(false);
    }
    return;
  }
  // Some reads' worth below the bound, so that a stream loses its values in runs, not a block
  // with every read; the buffers freed are read into again.
  const std::size_t bound = timeouts_.unpolledBytes;
  const std::size_t target = starved ? held - std::min(held, dropBatch) : bound - std::min(bound / 8, dropBatch);
  // A buffer keeps the pages its largest read filled, so its blocks can hold far more memory
  // than their own bytes: the memory is measured again as each buffer's blocks have gone, and
  // no more goes than brings it to the target. The blocks' own bytes bound what goes, should
  // the memory not come down (blocks that must stay keep their buffers).
  const std::size_t toFree = held - target;
  std::size_t freed = 0;
  uint64_t values = 0;
  uint64_t others = 0;
  std::map<std::string, uint64_t> paths;
  std::map<int, uint64_t> otherTypes;
  std::optional<uint32_t> lastBuffer;
  pollIndex_.adjust(sequences_);
  replyWaitIndex_.adjust(sequences_);
  for (auto at = pollIndex_(); at < sequences_.size() && freed < toFree; ++at) {
    auto& sequence = sequences_[at];
    if (!isReadyForUse(sequence) || sequence.isScopeFrame()) {
      continue;
    }
    // Whatever a server sends outside the request-reply pairing (reference 0) is held for a
    // poll, whatever its type; a reply the reply wait has passed over is a late one nobody waits
    // for. Only a reply the wait has not looked at yet may still be the one it waits for.
    if (sequence.reference() != 0 && at >= replyWaitIndex_()) {
      continue;
    }
    if (lastBuffer && *lastBuffer != sequence.bufferId()) {
      // The queue's front goes with the buffers released; this block stays, and so its place.
      const uint64_t serial = sequence.serial();
      socket_->release(sequences_);
      if (heldQueueBytes() <= target) {
        break;
      }
      replyWaitIndex_.adjust(sequences_);
      at = static_cast<std::size_t>(serial - sequences_.front().serial());
    }
    lastBuffer = sequence.bufferId();
    sequence.markReleased();
    freed += sequence.length() + sequence.path().size() + 16 + sizeof(SessionRawSequence);
    if (sequence.type() == MessageType::value && sequence.reference() == 0) {
      ++values;
      countDroppedValue(sequence, paths);
    } else {
      ++others;
      ++otherTypes[static_cast<int>(sequence.type())];
    }
  }
  if (values + others == 0) {
    return;
  }
  noteDropped(paths);
  for (const auto& [path, count] : paths) {
    (starved ? starvedDrops_ : boundValueDrops_).add(path, count);
  }
  for (const auto& [type, count] : otherTypes) {
    (starved ? starvedDrops_ : boundOtherDrops_).add("type " + std::to_string(type), count);
  }
  reportBoundDrops(false);
}

void BinmsgConnection::reportBoundDrops(bool all) {
  // Like every other drop of the session: the first at once, then a line an interval at most,
  // however many batches the bound drops meanwhile.
  auto write = [&](logging::DropCounts& drops, const char* what) {
    if (auto counts = all ? drops.takeAll() : drops.takeDue()) {
      logging::warning() << "Dropped " << what << ", as the connection holds at most " << timeouts_.unpolledBytes
                         << " bytes of what it receives for later:" << *counts << ".";
    }
  };
  write(boundValueDrops_, "blocks of streamed values that were not polled");
  write(boundOtherDrops_, "other blocks that nobody took");
  if (auto counts = all ? starvedDrops_.takeAll() : starvedDrops_.takeDue()) {
    logging::warning() << "Dropped the oldest blocks that nobody took, as the memory to read more was refused:"
                       << *counts << ".";
  }
}

uint64_t BinmsgConnection::takeDroppedValues(std::string_view path) {
  if (dropped_.empty()) {
    return 0;
  }
  auto entry = dropped_.find(path);
  if (entry == dropped_.end()) {
    return 0;
  }
  const uint64_t count = entry->second;
  dropped_.erase(entry);
  return count;
}

void BinmsgConnection::forgetQueue() noexcept {
  lent_.clear();
  lentBlocks_.clear();
  sequences_.clear();
  arrivalIndex_ = {};
  recordBytesQueued_ = 0;
  recordBytesPopped_ = 0;
  recordBytesMarks_.clear();
}

UniqueSessionRawSequence BinmsgConnection::pollAndWaitForMsgRef(uint16_t reference, std::chrono::milliseconds timeout) {
  std::optional<utils::TimeTracker::Clock::time_point> deadline;
  for (;;) {
    scanForOtherErrors(reference);
    replyWaitIndex_.adjust(sequences_);
    if (pollTimer_.expired()) {
      dropPendingData(true);
      replyWaitIndex_.adjust(sequences_);
    }
    for (; replyWaitIndex_ < sequences_.size(); ++replyWaitIndex_) {
      auto& sequence = sequences_[replyWaitIndex_()];
      if (isReadyForUse(sequence) && sequence.reference() == reference) {
        ++replyWaitIndex_;
        return UniqueSessionRawSequence(sequence);
      }
    }
    std::optional<uint64_t> lastSerial;
    if (!sequences_.empty()) {
      lastSerial = sequences_.back().serial();
    }
    try {
      readSocket();
    } catch (const std::exception&) {
      // A reply that arrived before the connection ended is still the answer.
      replyWaitIndex_.adjust(sequences_);
      for (; replyWaitIndex_ < sequences_.size(); ++replyWaitIndex_) {
        auto& sequence = sequences_[replyWaitIndex_()];
        if (isReadyForUse(sequence) && sequence.reference() == reference) {
          ++replyWaitIndex_;
          return UniqueSessionRawSequence(sequence);
        }
      }
      throw;
    }
    if (std::erase(unheldReplies_, reference) > 0) {
      markUnawaited(reference);
      throw UnheldReply();
    }
    if (!deadline) {
      deadline = timeTracker_->lastUpdateTime() + timeout;
    } else if (timeTracker_->lastUpdateTime() > *deadline) {
      // A reply that comes after all is of no use to anyone.
      markUnawaited(reference);
      QV_THROW(ApiTimeoutException());
    }
    bool arrived = !sequences_.empty() && (!lastSerial || sequences_.back().serial() != *lastSerial);
    if (!arrived) {
      // The reply is usually already on its way: wake as soon as it lands, not a tick later.
      socket_->waitForActivity(binmsgIdleWait);
    }
  }
}

void BinmsgConnection::scanForOtherErrors(uint16_t reference) {
  if (unawaitedError_) {
    // Raised once, whatever else the scan finds.
    auto kept = std::move(*unawaitedError_);
    unawaitedError_.reset();
    const SessionRawSequence reply(MessageType::error, static_cast<uint32_t>(kept.payload.size()), kept.reference,
                                   kept.payload.empty() ? nullptr : kept.payload.data(), std::string(), 0, 0, 0);
    try {
      getErrorInformation(reply);
    } catch (const Exception& e) {
      logging::error() << "Dropped a malformed error reply to request " << kept.reference << ": " << e.what();
      return;
    }
    reportCommandError(reply);
  }
  errorScanIndex_.adjust(sequences_);
  const SessionRawSequence* first = nullptr;
  for (; errorScanIndex_ < sequences_.size(); ++errorScanIndex_) {
    auto& sequence = sequences_[errorScanIndex_()];
    if (isReadyForUse(sequence) && sequence.reference() != 0 && sequence.reference() != reference &&
        sequence.type() == MessageType::error) {
      sequence.markReleased();
      if (first == nullptr) {
        first = &sequence;
      }
    }
  }
  if (first != nullptr) {
    try {
      getErrorInformation(*first);
    } catch (const Exception& e) {
      // A malformed error reply is the server's fault, not the failure of this request.
      logging::error() << "Dropped a malformed error reply to request " << first->reference() << ": " << e.what();
      return;
    }
    reportCommandError(*first);
  }
}

void BinmsgConnection::dropPendingData(bool log) {
  pollIndex_.adjust(sequences_);
  replyWaitIndex_.adjust(sequences_);
  std::map<std::string, uint64_t> paths;
  bool released = false;
  bool streamed = false;
  for (; pollIndex_ < replyWaitIndex_() && pollIndex_ < sequences_.size(); ++pollIndex_) {
    auto& sequence = sequences_[pollIndex_()];
    if (!isReadyForUse(sequence)) {
      continue;
    }
    sequence.markReleased();
    released = true;
    if (sequence.reference() == 0) {
      streamed = true;
      if (sequence.type() == MessageType::value) {
        countDroppedValue(sequence, paths);
      }
    }
  }
  if (!released) {
    return;
  }
  pollTimer_.restart();
  // A sync discards what came before it on purpose; nothing was lost to the caller then.
  if (log && streamed) {
    std::vector<std::string> named;
    for (const auto& entry : paths) {
      if (named.size() == shownPaths) {
        named.push_back("and " + std::to_string(paths.size() - shownPaths) + " more");
        break;
      }
      named.push_back(shownPath(entry.first));
    }
    noteDropped(paths);
    logging::warning() << "No poll within " << 10 << " sec. Dropped pending data to avoid memory overflow.";
    logging::debug() << "Dropped pending data for paths: " << boost::algorithm::join(named, ", ");
  }
}

void BinmsgConnection::countDroppedValue(const SessionRawSequence& sequence, std::map<std::string, uint64_t>& paths) {
  const uint8_t* cursor = sequence.start();
  try {
    getValueType(cursor, sequence.end());
    getCount(cursor, sequence.end());
    std::string path = getPath(cursor, sequence.end());
    for (auto& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ++paths[path];
  } catch (const Exception&) {
    // A malformed block is dropped like the others; its reader has reported it.
  }
}

void BinmsgConnection::noteDropped(const std::map<std::string, uint64_t>& paths) {
  for (const auto& [path, count] : paths) {
    auto entry = dropped_.find(path);
    if (entry != dropped_.end()) {
      entry->second += count;
    } else if (dropped_.size() < maxDroppedPaths) {
      dropped_.emplace(path, count);
    }
  }
}

int32_t BinmsgConnection::handleCommandStatus(const SessionRawSequence& reply, const NodePath& path,
                                              const std::vector<uint8_t>& value) const {
  const uint8_t* cursor = reply.start();
  auto status = readField<int32_t>(cursor, reply.end());
  if (kt5Server_) {
    if (status == 0) {
      QV_THROW(ApiNotFoundException(path));
    }
    return status;
  }
  switch (status) {
    case 1: return 1;
    case 0: QV_THROW(ApiNotFoundException(path));
    case 3: QV_THROW(ApiInvalidKeywordException(std::string(value.begin(), value.end())));
    case 4: QV_THROW(ApiTypeMismatchException(path));
    default: QV_THROW(ApiInternalException());
  }
}

bool BinmsgConnection::fetchData() {
  if (!fetchTimer_.expiredAfterUpdate()) {
    return false;
  }
  fetchTimer_.restart();
  readSocket();
  scanForOtherErrors(0);
  return true;
}

void BinmsgConnection::beginPathsMessage(const NodePaths& paths, uint32_t flags) {
  beginMessage();
  appendStringToMessage(paths.asString());
  appendToMessage(flags);
}

std::string BinmsgConnection::listNodesConcatenated(const NodePaths& paths, uint32_t flags) {
  beginPathsMessage(paths, flags);
  auto reply = request(MessageType::listNodes, MessageType::listNodesReply, timeouts_.reply);
  if (reply->length() == 0) {
    return {};
  }
  return std::string(reinterpret_cast<const char*>(reply->start()), reply->length() - 1);
}

std::vector<std::string> BinmsgConnection::listNodes(const NodePaths& paths, uint32_t flags) {
  if (paths.asString().find(',') != std::string::npos) {
    QV_THROW(QVAPIException("Multiple path expressions are not allowed in listNodes().", QV_ERROR_NOT_SUPPORTED));
  }
  return splitPaths(boost::algorithm::to_lower_copy(listNodesConcatenated(paths, flags)));
}

JsonString BinmsgConnection::listNodesJson(const NodePaths& paths, uint32_t flags) {
  beginPathsMessage(paths, flags);
  auto reply = request(MessageType::listNodesJson, MessageType::listNodesJsonReply, timeouts_.reply);
  if (reply->length() == 0) {
    return JsonString(std::string());
  }
  auto* text = reinterpret_cast<const char*>(reply->start());
  return JsonString(std::string(text, strnlen(text, reply->length())));
}

void BinmsgConnection::updateDevices() {
  beginMessage();
  request(MessageType::updateDevices, MessageType::updateDevicesReply, timeouts_.reply);
}

void BinmsgConnection::connectDeviceByName(const std::string& serial, const std::string& interface,
                                           const std::string& parameters) {
  beginMessage();
  appendStringToMessage(serial);
  appendStringToMessage(interface);
  appendStringToMessage(parameters);
  request(MessageType::connectDevice, MessageType::connectDeviceReply, timeouts_.device);
}

void BinmsgConnection::disconnectDeviceByName(const std::string& serial) {
  beginMessage();
  appendStringToMessage(serial);
  request(MessageType::disconnectDevice, MessageType::disconnectDeviceReply, timeouts_.device);
}

}  // namespace vornak
