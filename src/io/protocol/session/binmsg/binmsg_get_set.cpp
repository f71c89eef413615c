// Gets and sets of the binary-message connection: single values in every representation,
// the four set modes, vector uploads in acknowledged chunks, and transactions.
#include <cstring>
#include <string>

#include "foundation/Exception.hpp"
#include "foundation/api_error.hpp"
#include "io/protocol/device/qvcom/vector_data.hpp"
#include "io/protocol/session/binmsg/BinmsgConnection.hpp"
#include "io/protocol/session/binmsg/error_payload.hpp"
#include "io/protocol/session/binmsg/value_payload.hpp"
#include "io/session/transfer_buffers.hpp"
#include "threading/stop_check.hpp"

namespace vornak {
namespace {

// Vector data travels in chunks of at most this many bytes, each acknowledged on its own.
constexpr std::size_t vectorChunkBytes = 1024;
constexpr int64_t defaultTransactionTimeout = 60;

struct ValueBlockHead {
  uint16_t valueType;
  uint32_t count;
};

// What the refusal of a number get adds for the user: the node, and how a node of its kind is read.
std::string notANumber(const NodePath& path, uint16_t valueType) {
  std::string kind;
  switch (valueType) {
    case QV_VALUE_TYPE_BYTE_ARRAY:
    case QV_VALUE_TYPE_BYTE_ARRAY_TS: kind = "holds a text or bytes: get it as a string"; break;
    case QV_VALUE_TYPE_COMPLEX_DATA: kind = "holds a complex number: get it as complex"; break;
    case QV_VALUE_TYPE_VECTOR_DATA: kind = "holds a vector, not a single number"; break;
    default: kind = "streams samples: subscribe to it and poll it";
  }
  return " The node " + path.string() + " " + kind + ".";
}

ValueBlockHead readValueHead(const uint8_t*& cursor, const uint8_t* end) {
  ValueBlockHead head;
  head.valueType = getValueType(cursor, end);
  head.count = getCount(cursor, end);
  getPathView(cursor, end);
  return head;
}

template <typename T>
struct SetTypes;
template <>
struct SetTypes<double> {
  static constexpr MessageType plain = MessageType::setDouble;
  static constexpr MessageType synchronous = MessageType::syncSetDouble;
  static constexpr uint16_t valueType = QV_VALUE_TYPE_DOUBLE_DATA;
};
template <>
struct SetTypes<int64_t> {
  static constexpr MessageType plain = MessageType::setInteger;
  static constexpr MessageType synchronous = MessageType::syncSetInteger;
  static constexpr uint16_t valueType = QV_VALUE_TYPE_INTEGER_DATA;
};
template <>
struct SetTypes<std::complex<double>> {
  static constexpr MessageType plain = MessageType::setComplex;
  static constexpr MessageType synchronous = MessageType::syncSetComplex;
  static constexpr uint16_t valueType = QV_VALUE_TYPE_COMPLEX_DATA;
};

}  // namespace

UniqueSessionRawSequence BinmsgConnection::requestValue(const NodePath& path, std::size_t minimumStatusBytes) {
  beginMessage();
  appendStringToMessage(path);
  auto reference = sendRequest(MessageType::get);
  auto status = pollAndWaitForMsgRef(reference, timeouts_.reply);
  if (status->type() != MessageType::getStatus) {
    reportCommandError(*status);
  }
  if (status->length() < minimumStatusBytes) {
    reportCorruptedData();
  }
  const uint8_t* cursor = status->start();
  if (readField<int32_t>(cursor, status->end()) == 0) {
    QV_THROW(ApiNotFoundException(path));
  }
  auto value = pollAndWaitForMsgRef(reference, timeouts_.reply);
  if (value->type() != MessageType::value) {
    reportCommandError(*value);
  }
  return value;
}

void BinmsgConnection::getDoubleIntegerData(const NodePath& path, double* asDouble, int64_t* asInteger) {
  auto block = requestValue(path, 0);
  const uint8_t* cursor = block->start();
  const uint8_t* end = block->end();
  auto valueType = getValueType(cursor, end);
  auto count = getCount(cursor, end);
  if (valueType != QV_VALUE_TYPE_DOUBLE_DATA && valueType != QV_VALUE_TYPE_INTEGER_DATA &&
      valueType != QV_VALUE_TYPE_DOUBLE_DATA_TS && valueType != QV_VALUE_TYPE_INTEGER_DATA_TS) {
    QV_THROW(Exception("Illegal data type during processing of get command data." + notANumber(path, valueType)));
  }
  if (count != 1) {
    QV_THROW(Exception("A get command should only return a single value."));
  }
  getPathView(cursor, end);
  if (valueType == QV_VALUE_TYPE_DOUBLE_DATA_TS || valueType == QV_VALUE_TYPE_INTEGER_DATA_TS) {
    readField<uint64_t>(cursor, end);
  }
  if (valueType == QV_VALUE_TYPE_DOUBLE_DATA || valueType == QV_VALUE_TYPE_DOUBLE_DATA_TS) {
    auto value = readField<double>(cursor, end);
    if (asDouble) *asDouble = value;
    if (asInteger) *asInteger = static_cast<int64_t>(value);
  } else {
    auto value = readField<int64_t>(cursor, end);
    if (asDouble) *asDouble = static_cast<double>(value);
    if (asInteger) *asInteger = value;
  }
}

int64_t BinmsgConnection::getIntegerData(const NodePath& path) {
  int64_t value = 0;
  getDoubleIntegerData(path, nullptr, &value);
  return value;
}

double BinmsgConnection::getDoubleData(const NodePath& path) {
  double value = 0;
  getDoubleIntegerData(path, &value, nullptr);
  return value;
}

std::complex<double> BinmsgConnection::getComplexData(const NodePath& path) {
  auto block = requestValue(path, 0);
  const uint8_t* cursor = block->start();
  const uint8_t* end = block->end();
  auto valueType = getValueType(cursor, end);
  auto count = getCount(cursor, end);
  if (valueType != QV_VALUE_TYPE_COMPLEX_DATA) {
    QV_THROW(Exception("Illegal data type during processing of complex get command data. Complex data is only "
                       "supported for complex node types."));
  }
  if (count != 1) {
    QV_THROW(Exception("A get command should only return a single value."));
  }
  getPathView(cursor, end);
  readField<uint64_t>(cursor, end);
  auto real = readField<double>(cursor, end);
  auto imag = readField<double>(cursor, end);
  return {real, imag};
}

std::vector<uint8_t> BinmsgConnection::getBinaryData(const NodePath& path) {
  auto block = requestValue(path, 4);
  const uint8_t* cursor = block->start();
  const uint8_t* end = block->end();
  auto valueType = getValueType(cursor, end);
  auto count = getCount(cursor, end);
  if (valueType != QV_VALUE_TYPE_BYTE_ARRAY && valueType != QV_VALUE_TYPE_BYTE_ARRAY_TS) {
    QV_THROW(Exception("Illegal data type of reply of binary get command."));
  }
  if (count != 1) {
    QV_THROW(Exception("The binary get command should only return a single value."));
  }
  getPathView(cursor, end);
  if (valueType == QV_VALUE_TYPE_BYTE_ARRAY_TS) {
    readField<uint64_t>(cursor, end);
  }
  auto size = readField<uint32_t>(cursor, end);
  if (size > static_cast<std::size_t>(end - cursor)) {
    reportCorruptedData();
  }
  return std::vector<uint8_t>(cursor, cursor + size);
}

void BinmsgConnection::getSample(const NodePath& path, void* buffer, std::size_t size, uint16_t valueType) {
  auto block = requestValue(path, 4);
  const uint8_t* cursor = block->start();
  const uint8_t* end = block->end();
  auto head = readValueHead(cursor, end);
  if (head.valueType != valueType || head.count != 1) {
    QV_THROW(ApiNotFoundException(path));
  }
  if (size > static_cast<std::size_t>(end - cursor)) {
    reportCorruptedData();
  }
  std::memcpy(buffer, cursor, size);
}

std::optional<uint16_t> BinmsgConnection::sendSet(SetValueMode mode, MessageType plain, MessageType synchronous) {
  auto reference = takeReference();
  socket_->write(mode == SetValueMode::synchronous ? synchronous : plain, reference);
  if (mode == SetValueMode::transactional && !kt5Server_) {
    markUnawaited(reference);
    fetchData();
    return std::nullopt;
  }
  if (mode == SetValueMode::asynchronous) {
    markUnawaited(reference);
    socket_->flush();
    return std::nullopt;
  }
  socket_->flush();
  return reference;
}

template <typename T>
std::optional<T> BinmsgConnection::setNumeric(const NodePath& path, const T& value, SetValueMode mode) {
  beginMessage();
  appendStringToMessage(path);
  appendToMessage(value);
  const auto sent = sendSet(mode, SetTypes<T>::plain, SetTypes<T>::synchronous);
  if (!sent) {
    return std::nullopt;
  }
  auto applied = processSetNumericReply<T>(*sent, path, SetTypes<T>::valueType);
  return trustSyncSetReplies_ ? applied : std::nullopt;
}

template <typename T>
std::optional<T> BinmsgConnection::processSetNumericReply(uint16_t reference, const NodePath& path,
                                                          uint16_t setType) {
  constexpr bool isComplex = std::is_same_v<T, std::complex<double>>;
  auto reply = pollAndWaitForMsgRef(reference, timeouts_.reply);
  if (reply->type() == MessageType::error) {
    auto info = getErrorInformation(*reply);
    if (isComplex && info.code == QV_ERROR_NOT_SUPPORTED) {
      QV_THROW(Exception("The node " + path.string() + " does not accept complex values.", QV_ERROR_NOT_SUPPORTED));
    }
    reportCommandError(*reply);
  }
  if (reply->type() != MessageType::setAck) {
    reportUnexpectedReply();
  }
  const uint8_t* cursor = reply->start();
  if (readField<uint32_t>(cursor, reply->end()) == 0) {
    QV_THROW(ApiNotFoundException(path));
  }
  auto echo = pollAndWaitForMsgRef(reference, timeouts_.reply);
  if (echo->type() != MessageType::value) {
    reportCommandError(*echo);
  }
  cursor = echo->start();
  const uint8_t* end = echo->end();
  auto head = readValueHead(cursor, end);
  if constexpr (isComplex) {
    if (head.valueType == QV_VALUE_TYPE_COMPLEX_DATA) {
      if (head.count != 1) {
        QV_THROW(Exception("A set command should only return a single value as reply."));
      }
      readField<uint64_t>(cursor, end);
      auto real = readField<double>(cursor, end);
      auto imag = readField<double>(cursor, end);
      return T{real, imag};
    }
    if (head.valueType == QV_VALUE_TYPE_DOUBLE_DATA || head.valueType == QV_VALUE_TYPE_INTEGER_DATA) {
      QV_THROW(Exception("The complex set of " + path.string() + " was acknowledged with a real value."));
    }
    QV_THROW(Exception("Illegal data type in numeric reply during processing of set command."));
  } else {
    if (head.valueType != QV_VALUE_TYPE_DOUBLE_DATA && head.valueType != QV_VALUE_TYPE_INTEGER_DATA &&
        head.valueType != QV_VALUE_TYPE_COMPLEX_DATA) {
      QV_THROW(Exception("Illegal data type in numeric reply during processing of set command."));
    }
    if (head.count != 1) {
      QV_THROW(Exception("A set command should only return a single value as reply."));
    }
    if (head.valueType != setType) {
      return std::nullopt;
    }
    return readField<T>(cursor, end);
  }
}

std::optional<double> BinmsgConnection::setDoubleData(const NodePath& path, double value, SetValueMode mode) {
  return setNumeric(path, value, mode);
}

std::optional<int64_t> BinmsgConnection::setIntegerData(const NodePath& path, int64_t value, SetValueMode mode) {
  return setNumeric(path, value, mode);
}

std::optional<std::complex<double>> BinmsgConnection::setComplexData(const NodePath& path,
                                                                     const std::complex<double>& value,
                                                                     SetValueMode mode) {
  return setNumeric(path, value, mode);
}

void BinmsgConnection::setBytes(const NodePath& path, const uint8_t* data, std::size_t size, SetValueMode mode) {
  if (size > 0xFFFFFFFFULL) {
    QV_THROW(ApiLengthException());
  }
  beginMessage();
  appendStringToMessage(path);
  appendToMessage(static_cast<uint32_t>(size));
  appendBytesToMessage(data, size);
  const auto sent = sendSet(mode, MessageType::setBytes, MessageType::syncSetBytes);
  if (!sent) {
    return;
  }
  const uint16_t reference = *sent;
  auto reply = pollAndWaitForMsgRef(reference, timeouts_.reply);
  if (reply->type() != MessageType::setAck) {
    reportCommandError(*reply);
  }
  if (reply->length() < 4) {
    reportCorruptedData();
  }
  auto blocks = handleCommandStatus(*reply, path, std::vector<uint8_t>(data, data + size));
  for (int32_t i = 0; i < blocks; ++i) {
    auto echo = pollAndWaitForMsgRef(reference, timeouts_.reply);
    if (echo->type() != MessageType::value) {
      reportCommandError(*echo);
    }
    const uint8_t* cursor = echo->start();
    const uint8_t* end = echo->end();
    auto head = readValueHead(cursor, end);
    if (head.valueType != QV_VALUE_TYPE_INTEGER_DATA) {
      QV_THROW(Exception("Illegal data type of reply of the binary set command."));
    }
    if (head.count != 1) {
      QV_THROW(Exception("The binary set command should only return a single value."));
    }
    if (readField<int64_t>(cursor, end) != static_cast<int64_t>(size)) {
      QV_THROW(ApiInternalException());
    }
  }
}

void BinmsgConnection::setBinaryData(const NodePath& path, const std::vector<uint8_t>& value, SetValueMode mode) {
  setBytes(path, value.data(), value.size(), mode);
}

void BinmsgConnection::setStringData(const NodePath& path, const std::string& value, SetValueMode mode) {
  setBytes(path, reinterpret_cast<const uint8_t*>(value.data()), value.size(), mode);
}

// Releases the vector's acknowledgements that have arrived; counts them, or notes the
// failure code of the first refusal.
std::size_t BinmsgConnection::collectVectorAcks(uint16_t reference, bool& failed, QVResult_enum& code) {
  replyWaitIndex_.adjust(sequences_);
  if (pollTimer_.expired()) {
    dropPendingData(true);
    replyWaitIndex_.adjust(sequences_);
  }
  std::size_t acks = 0;
  for (; replyWaitIndex_ < sequences_.size(); ++replyWaitIndex_) {
    auto& sequence = sequences_[replyWaitIndex_()];
    if (!isReadyForUse(sequence) || sequence.reference() != reference) {
      continue;
    }
    UniqueSessionRawSequence ack{sequence};
    if (ack->type() == MessageType::setVectorReply) {
      ++acks;
    } else if (!failed) {
      failed = true;
      code = ack->type() == MessageType::error ? getErrorCode(*ack) : QV_ERROR_COMMAND;
    }
  }
  return acks;
}

void BinmsgConnection::setVector(const NodePath& path, const void* data, QVVectorElementType_enum type,
                                 std::size_t count, SetValueMode mode) {
  beginMessage();
  const std::size_t elementSize = getElementSize(type);
  if (elementSize == 0) {
    QV_THROW(ApiLengthException());
  }
  if (type == QV_VECTOR_ELEMENT_TYPE_ASCIIZ) {
    count = strnlen(static_cast<const char*>(data), count);
  }
  auto cancel = cancelCallback_.lock();
  auto progress = progressCallback_.lock();
  auto fraction = [&](std::size_t sent) { return count == 0 ? 1.0 : static_cast<double>(sent) / count; };
  const auto reference = takeReference();
  const std::size_t chunkElements = vectorChunkBytes / elementSize;
  socket_->sessionBuffer().reserve(vectorChunkBytes + path.string().size() + 32);

  auto* bytes = static_cast<const uint8_t*>(data);
  std::size_t sent = 0;
  std::size_t chunks = 0;
  std::size_t acks = 0;
  bool failed = false;
  QVResult_enum failure = QV_ERROR_COMMAND;
  // A peer that takes no data for as long as any write may wait ends the connection, as it
  // does for every other write.
  std::optional<utils::TimeTracker::Clock::time_point> blockedSince;
  // A stop that ends a wait of the transfer asks the transfer's cancel callback first: the
  // reason the callback gives for ending (an upload "interrupted") is the one its caller reports.
  const auto waitForActivity = [&] {
    try {
      socket_->waitForActivity(binmsgIdleWait);
    } catch (const threading::WaitStopped&) {
      if (cancel) {
        cancel->cancel();
      }
      throw;
    }
  };
  while (sent < count || chunks == 0) {
    if (cancel && cancel->cancel()) {
      break;
    }
    if (socket_->willBlock()) {
      const auto now = utils::TimeTracker::Clock::now();
      if (!blockedSince) {
        blockedSince = now;
      } else if (now - *blockedSince >= timeouts_.transfer.writeGiveUp) {
        try {
          ethernet::detail::throwWriteGiveUp(timeouts_.transfer, "Write");
        } catch (...) {
          socket_->abandon(std::current_exception());
        }
      }
      // Wakes when the send in flight completes, so the next chunk goes out at once.
      waitForActivity();
    } else {
      blockedSince.reset();
      const std::size_t n = std::min(chunkElements, count - sent);
      appendStringToMessage(path);
      appendToMessage(static_cast<uint64_t>(count));
      appendToMessage(static_cast<uint64_t>(sent));
      appendToMessage(static_cast<uint32_t>(n));
      appendToMessage(static_cast<uint8_t>(type));
      appendBytesToMessage(bytes + sent * elementSize, n * elementSize);
      socket_->write(MessageType::setVector, reference);
      sent += n;
      ++chunks;
      if (progress) {
        progress->setProgress(fraction(sent));
      }
    }
    if (fetchData()) {
      acks += collectVectorAcks(reference, failed, failure);
      if (failed) {
        QV_THROW(ApiServerException(failure));
      }
    }
  }
  if (progress) {
    progress->setProgress(fraction(sent));
  }
  if (mode == SetValueMode::transactional && !kt5Server_) {
    markUnawaited(reference);
    return;
  }
  socket_->flush();
  auto deadline = utils::TimeTracker::Clock::now() + timeouts_.reply;
  for (;;) {
    auto arrived = collectVectorAcks(reference, failed, failure);
    acks += arrived;
    if (failed) {
      QV_THROW(ApiServerException(failure));
    }
    if (arrived > 0) {
      deadline = utils::TimeTracker::Clock::now() + timeouts_.reply;
    }
    if (acks >= chunks) {
      return;
    }
    if (cancel && cancel->cancel()) {
      return;
    }
    readSocket();
    if (timeTracker_->lastUpdateTime() > deadline) {
      QV_THROW(ApiTimeoutException());
    }
    waitForActivity();
  }
}

void BinmsgConnection::beginTransaction() {
  beginMessage();
  if (kt5Server_) {
    return;
  }
  if (transactionTimeoutSupport_) {
    socket_->write(MessageType::beginTransactionWithTimeout, 0);
  } else {
    appendToMessage(uint8_t{0});
    socket_->write(MessageType::transaction, 0);
  }
  fetchData();
}

void BinmsgConnection::endTransaction() {
  beginMessage();
  if (kt5Server_) {
    syncKt5();
    return;
  }
  MessageType type = MessageType::transaction;
  if (transactionTimeoutSupport_) {
    appendToMessage(defaultTransactionTimeout);
    type = MessageType::endTransactionWithTimeout;
  } else {
    appendToMessage(uint8_t{1});
  }
  request(type, MessageType::transactionReply, timeouts_.sync);
}

}  // namespace vornak
