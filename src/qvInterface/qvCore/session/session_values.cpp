// Gets, sets and transactions of the client session.

#include <limits>

#include "foundation/Exception.hpp"
#include "foundation/api_error.hpp"
#include "nodes/paths_and_props/node_path_strings.hpp"
#include "nodes/paths_and_props/value_preprocessor.hpp"
#include "qvInterface/qvCore/session/session_command_log.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"

namespace vornak {

namespace {

// The record of a byte value shows the bytes as text.
ByteView asByteView(const std::vector<uint8_t>& bytes) { return ByteView(bytes); }

}  // namespace

// ---- Gets ----------------------------------------------------------------------------------

int64_t ClientSession::getInt(const NodePath& path) {
  logCommand<GetIntInfo>(path.string());
  return connection_->getIntegerData(path);
}

double ClientSession::getDouble(const NodePath& path) { return readDouble(path); }

std::complex<double> ClientSession::getComplex(const NodePath& path) {
  logCommand<GetComplexInfo>(path.string());
  return connection_->getComplexData(path);
}

std::string ClientSession::getString(const NodePath& path) {
  logCommand<GetStringInfo>(path.string());
  const auto bytes = connection_->getBinaryData(path);
  return std::string(bytes.begin(), bytes.end());
}

std::string ClientSession::getString(const std::string& path) { return getString(NodePath(path)); }

std::vector<uint8_t> ClientSession::getByte(const NodePath& path) {
  logCommand<GetByteInfo>(path.string());
  return connection_->getBinaryData(path);
}

CoreDemodSample ClientSession::getSample(const NodePath& path) {
  logCommand<GetDemodInfo>(path.string());
  if (!containsDemodsString(path.string())) {
    QV_THROW(QVAPIException("getSample is only supported for demod samples."));
  }
  QVDemodSample sample{};
  connection_->getSample(path, &sample, sizeof sample, QV_VALUE_TYPE_DEMOD_SAMPLE);
  return CoreDemodSample(sample);
}

CoreDioSample ClientSession::getDioSample(const NodePath& path) {
  logCommand<GetDioInfo>(path.string());
  QVDIOSample sample{};
  connection_->getSample(path, &sample, sizeof sample, QV_VALUE_TYPE_DIO_SAMPLE);
  return CoreDioSample(sample);
}

CoreAuxInSample ClientSession::getAuxInSample(const NodePath& path) {
  logCommand<GetAuxInInfo>(path.string());
  QVAuxInSample sample{};
  connection_->getSample(path, &sample, sizeof sample, QV_VALUE_TYPE_AUXIN_SAMPLE);
  return CoreAuxInSample(sample);
}

// ---- Sets ----------------------------------------------------------------------------------

void ClientSession::setInt(const NodePath& path, int64_t value) {
  logCommand<SetIntInfo>(path.string(), value);
  connection_->setIntegerData(path, value, SetValueMode::plain);
}

void ClientSession::setDouble(const NodePath& path, double value) {
  logCommand<SetDoubleInfo>(path.string(), value);
  connection_->setDoubleData(path, value, SetValueMode::plain);
}

void ClientSession::setComplex(const NodePath& path, std::complex<double> value) {
  logCommand<SetComplexInfo>(path.string(), value);
  connection_->setComplexData(path, value, SetValueMode::plain);
}

void ClientSession::setString(const NodePath& path, const std::string& value) {
  logCommand<SetStringInfo>(path.string(), value);
  connection_->setStringData(path, value, SetValueMode::plain);
}

void ClientSession::setByte(const NodePath& path, const std::vector<uint8_t>& value) {
  logCommand<SetByteInfo>(path.string(), asByteView(value));
  setByteImpl(path, value, SetValueMode::plain);
}

void ClientSession::asyncSetInt(const NodePath& path, int64_t value) {
  logCommand<SetIntInfo>(path.string(), value);
  connection_->setIntegerData(path, value, SetValueMode::asynchronous);
}

void ClientSession::asyncSetDouble(const NodePath& path, double value) {
  logCommand<SetDoubleInfo>(path.string(), value);
  connection_->setDoubleData(path, value, SetValueMode::asynchronous);
}

void ClientSession::asyncSetString(const NodePath& path, const std::string& value) {
  logCommand<SetStringInfo>(path.string(), value);
  connection_->setStringData(path, value, SetValueMode::asynchronous);
}

void ClientSession::asyncSetByte(const NodePath& path, const std::vector<uint8_t>& value) {
  logCommand<SetByteInfo>(path.string(), asByteView(value));
  setByteImpl(path, value, SetValueMode::asynchronous);
}

int64_t ClientSession::syncSetInt(const NodePath& path, int64_t value) {
  logCommand<SyncSetIntInfo>(path.string(), value);
  return connection_->setIntegerData(path, value, SetValueMode::synchronous).value_or(value);
}

double ClientSession::syncSetDouble(const NodePath& path, double value) {
  logCommand<SyncSetDoubleInfo>(path.string(), value);
  return connection_->setDoubleData(path, value, SetValueMode::synchronous).value_or(value);
}

void ClientSession::syncSetString(const NodePath& path, const std::string& value) {
  logCommand<SyncSetStringInfo>(path.string(), value);
  connection_->setStringData(path, value, SetValueMode::synchronous);
}

void ClientSession::syncSetByte(const NodePath& path, const std::vector<uint8_t>& value) {
  logCommand<SyncSetByteInfo>(path.string(), asByteView(value));
  setByteImpl(path, value, SetValueMode::synchronous);
}

void ClientSession::setVector(const NodePath& path, const void* data, QVVectorElementType_enum type,
                              std::size_t count) {
  logCommand<SetVectorInfo>(path.string(), VectorParams{type, count});
  setVectorImpl(path, data, type, count, SetValueMode::synchronous);
}

// ---- Transactions --------------------------------------------------------------------------

void ClientSession::beginTransaction() {
  if (connection_->hasTransactionSupport()) {
    logCommand<TransactionBeginInfo>();
    connection_->beginTransaction();
  }
}

void ClientSession::endTransaction() {
  if (connection_->hasTransactionSupport()) {
    logCommand<TransactionEndInfo>();
    connection_->endTransaction();
  }
}

void ClientSession::setIntT(const NodePath& path, int64_t value) {
  if (!connection_->hasTransactionSupport()) {
    return setInt(path, value);
  }
  logCommand<TransactionalSetIntInfo>(path.string(), value);
  connection_->setIntegerData(path, value, SetValueMode::transactional);
}

void ClientSession::setDoubleT(const NodePath& path, double value) {
  if (!connection_->hasTransactionSupport()) {
    return setDouble(path, value);
  }
  logCommand<TransactionalSetDoubleInfo>(path.string(), value);
  connection_->setDoubleData(path, value, SetValueMode::transactional);
}

void ClientSession::setComplexT(const NodePath& path, const std::complex<double>& value) {
  if (!connection_->hasTransactionSupport()) {
    return setComplex(path, value);
  }
  logCommand<TransactionalSetComplexInfo>(path.string(), value);
  connection_->setComplexData(path, value, SetValueMode::transactional);
}

void ClientSession::setByteT(const NodePath& path, const std::vector<uint8_t>& value) {
  if (!connection_->hasTransactionSupport()) {
    return setByte(path, value);
  }
  logCommand<TransactionalSetByteInfo>(path.string(), asByteView(value));
  setByteImpl(path, value, SetValueMode::transactional);
}

void ClientSession::setVectorT(const NodePath& path, const void* data, QVVectorElementType_enum type,
                               std::size_t count) {
  if (!connection_->hasTransactionSupport()) {
    return setVector(path, data, type, count);
  }
  logCommand<TransactionalSetVectorInfo>(path.string(), VectorParams{type, count});
  setVectorImpl(path, data, type, count, SetValueMode::transactional);
}

// ---- Byte and vector writes ----------------------------------------------------------------

void ClientSession::setByteImpl(const NodePath& path, const std::vector<uint8_t>& value, SetValueMode mode) {
  // Every wire format carries the length of a byte array in 32 bits.
  if (value.size() > std::numeric_limits<uint32_t>::max()) {
    QV_THROW(ApiLengthException());
  }
  connection_->setBinaryData(path, value, mode);
}

void ClientSession::setVectorImpl(const NodePath& path, const void* data, QVVectorElementType_enum type,
                                  std::size_t count, SetValueMode mode) {
  const ValuePreprocessor* preprocessor = getPreprocessor(path.string());
  if (preprocessor == nullptr) {
    connection_->setVector(path, data, type, count, mode);
    return;
  }
  const auto converted = preprocessor->apply(data, type, count);
  connection_->setVector(path, converted.data(), converted.elementType(),
                         static_cast<std::size_t>(converted.elementCount()), mode);
}

}  // namespace vornak
