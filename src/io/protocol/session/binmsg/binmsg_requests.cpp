// Requests and replies of the binary-message connection: message references, the reply
// wait, the scan for error replies to earlier requests, the dropping of unpolled data, and
// the requests that need nothing more (node listings, device requests).
#include <algorithm>
#include <cstring>
#include <set>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/join.hpp>

#include "foundation/Exception.hpp"
#include "foundation/api_error.hpp"
#include "io/protocol/session/binmsg/BinmsgConnection.hpp"
#include "io/protocol/session/binmsg/error_payload.hpp"
#include "io/protocol/session/binmsg/value_payload.hpp"
#include "logging/log_record.hpp"
#include "nodes/paths_and_props/node_path_strings.hpp"

namespace vornak {

void BinmsgConnection::checkConnected() const {
  if (!socket_) {
    QV_THROW(ApiConnectionException());
  }
}

uint16_t BinmsgConnection::takeReference() noexcept {
  uint16_t reference = nextReference_ != 0 ? nextReference_ : 1;
  nextReference_ = static_cast<uint16_t>(reference + 1);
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
  socket_->poll(sequences_);
  timeTracker_->updateTime();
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
    if (!deadline) {
      deadline = timeTracker_->lastUpdateTime() + timeout;
    } else if (timeTracker_->lastUpdateTime() > *deadline) {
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
  std::set<std::string> paths;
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
        const uint8_t* cursor = sequence.start();
        try {
          getValueType(cursor, sequence.end());
          getCount(cursor, sequence.end());
          paths.insert(getPath(cursor, sequence.end()));
        } catch (const Exception&) {
          // A malformed block is dropped like any other; it has already been reported.
        }
      }
    }
  }
  if (!released) {
    return;
  }
  pollTimer_.restart();
  if (log && streamed) {
    logging::warning() << "No poll within " << 10 << " sec. Dropped pending data to avoid memory overflow.";
    logging::debug() << "Dropped pending data for paths: "
                     << boost::algorithm::join(std::vector<std::string>(paths.begin(), paths.end()), ", ");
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
