#include "qvInterface/qvCore/command_log/statement_command_formatter.hpp"

#include <chrono>

#include <fmt/chrono.h>

namespace vornak::detail {
namespace {

// A number or vector set on a licence code is hidden like a text set, whatever its type.
template <typename T>
LoggedValue<T> logged(std::string_view path, const T& value) {
  return LoggedValue<T>{value, isLicenceCodePath(path)};
}

}  // namespace

std::string StatementCommandFormatter::header() const {
  // fmt::localtime throws "time_t value out of range" when the clock has no local equivalent.
  const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  return fmt::format(fmt::runtime(style_.header), fmt::localtime(now));
}

std::optional<std::string> StatementCommandFormatter::format(const ApiCommandInfo& record) {
  line_.clear();
  collectedRecord_ = false;
  record.accept(*this);
  if (collectedRecord_) {
    return std::nullopt;
  }
  return line_;
}

std::string StatementCommandFormatter::textValue(std::string_view path,
                                                 std::string_view value) const {
  return quote(loggedTextValue(path, value));
}

template <typename... Args>
void StatementCommandFormatter::collect(std::string_view entry, const Args&... args) {
  if (!transaction_) {
    transaction_.emplace(style_.transactionBegin);
  }
  fmt::format_to(std::back_inserter(*transaction_), fmt::runtime(entry), args...);
  collectedRecord_ = true;
}

void StatementCommandFormatter::visit(const ConnectServerInfo& record) {
  setLine(style_.connectServer, quote(record.host()), record.port(),
          static_cast<unsigned>(record.apiLevel()));
}

void StatementCommandFormatter::visit(const SetDoubleInfo& record) {
  setLine(style_.setDouble, nodeText(record.path()), logged(record.path(), record.value()));
}

void StatementCommandFormatter::visit(const SetIntInfo& record) {
  setLine(style_.setInt, nodeText(record.path()), logged(record.path(), record.value()));
}

void StatementCommandFormatter::visit(const SetByteInfo& record) {
  setLine(style_.setByte, nodeText(record.path()),
          textValue(record.path(), record.value().asText()));
}

void StatementCommandFormatter::visit(const SetStringInfo& record) {
  setLine(style_.setString, nodeText(record.path()), textValue(record.path(), record.value()));
}

void StatementCommandFormatter::visit(const SyncSetDoubleInfo& record) {
  setLine(style_.syncSetDouble, nodeText(record.path()), logged(record.path(), record.value()));
}

void StatementCommandFormatter::visit(const SyncSetIntInfo& record) {
  setLine(style_.syncSetInt, nodeText(record.path()), logged(record.path(), record.value()));
}

void StatementCommandFormatter::visit(const SyncSetByteInfo& record) {
  setLine(style_.syncSetByte, nodeText(record.path()),
          textValue(record.path(), record.value().asText()));
}

void StatementCommandFormatter::visit(const SyncSetStringInfo& record) {
  setLine(style_.syncSetString, nodeText(record.path()), textValue(record.path(), record.value()));
}

void StatementCommandFormatter::visit(const GetDoubleInfo& record) {
  setLine(style_.getDouble, nodeText(record.path()));
}

void StatementCommandFormatter::visit(const GetIntInfo& record) {
  setLine(style_.getInt, nodeText(record.path()));
}

void StatementCommandFormatter::visit(const GetByteInfo& record) {
  setLine(style_.getByte, nodeText(record.path()));
}

void StatementCommandFormatter::visit(const GetStringInfo& record) {
  setLine(style_.getString, nodeText(record.path()));
}

void StatementCommandFormatter::visit(const GetDemodInfo& record) {
  setLine(style_.getDemod, nodeText(record.path()));
}

void StatementCommandFormatter::visit(const GetDioInfo& record) {
  setLine(style_.getDio, nodeText(record.path()));
}

void StatementCommandFormatter::visit(const GetAuxInInfo& record) {
  setLine(style_.getAuxIn, nodeText(record.path()));
}

void StatementCommandFormatter::visit(const GetComplexInfo& record) {
  setLine(style_.getComplex, nodeText(record.path()));
}

void StatementCommandFormatter::visit(const ListNodesInfo& record) {
  setLine(style_.listNodes, quote(record.pathExpression()), record.flags());
}

void StatementCommandFormatter::visit(const SubscribeInfo& record) {
  setLine(style_.subscribe, nodeText(record.path()));
}

void StatementCommandFormatter::visit(const UnsubscribeInfo& record) {
  setLine(style_.unsubscribe, nodeText(record.path()));
}

void StatementCommandFormatter::visit(const GetAsEventInfo& record) {
  setLine(style_.getAsEvent, nodeText(record.path()));
}

void StatementCommandFormatter::visit(const UpdateInfo& /*record*/) { setLine(style_.update); }

void StatementCommandFormatter::visit(const PollEventInfo& record) {
  setLine(style_.pollEvent, record.timeoutMs());
}

void StatementCommandFormatter::visit(const PollInfo& record) {
  setLine(style_.poll, record.recordingTimeS(), record.timeoutMs());
}

void StatementCommandFormatter::visit(const ConnectDeviceInfo& record) {
  setLine(style_.connectDevice, quote(record.serial()), quote(record.deviceInterface()));
}

void StatementCommandFormatter::visit(const DisconnectDeviceInfo& record) {
  setLine(style_.disconnectDevice, quote(record.serial()));
}

void StatementCommandFormatter::visit(const SyncInfo& /*record*/) { setLine(style_.sync); }

void StatementCommandFormatter::visit(const EchoDeviceInfo& record) {
  setLine(style_.echoDevice, quote(record.serial()));
}

void StatementCommandFormatter::visit(const GetInfo& record) {
  setLine(style_.get, quote(record.pathExpression()), record.flags());
}

void StatementCommandFormatter::visit(const SetComplexInfo& record) {
  setLine(style_.setComplex, nodeText(record.path()), logged(record.path(), record.value().real()),
          logged(record.path(), record.value().imag()));
}

void StatementCommandFormatter::visit(const SetVectorInfo& record) {
  setLine(style_.setVector, nodeText(record.path()), logged(record.path(), record.value()));
}

void StatementCommandFormatter::visit(const TransactionBeginInfo& record) {
  if (!hasTransactions()) {
    defaultVisit(record);
    return;
  }
  // A begin inside an unfinished transaction starts over: only the last block is written.
  transaction_.emplace(style_.transactionBegin);
  collectedRecord_ = true;
}

void StatementCommandFormatter::visit(const TransactionalSetDoubleInfo& record) {
  if (!hasTransactions()) {
    visit(static_cast<const SetDoubleInfo&>(*record.toStandardSet()));
    return;
  }
  collect(style_.transactionalSetDouble, nodeText(record.path()), logged(record.path(), record.value()));
}

void StatementCommandFormatter::visit(const TransactionalSetComplexInfo& record) {
  if (!hasTransactions()) {
    visit(static_cast<const SetComplexInfo&>(*record.toStandardSet()));
    return;
  }
  collect(style_.transactionalSetComplex, nodeText(record.path()), logged(record.path(), record.value().real()),
          logged(record.path(), record.value().imag()));
}

void StatementCommandFormatter::visit(const TransactionalSetIntInfo& record) {
  if (!hasTransactions()) {
    visit(static_cast<const SetIntInfo&>(*record.toStandardSet()));
    return;
  }
  collect(style_.transactionalSetInt, nodeText(record.path()), logged(record.path(), record.value()));
}

void StatementCommandFormatter::visit(const TransactionalSetByteInfo& record) {
  if (!hasTransactions()) {
    visit(static_cast<const SetByteInfo&>(*record.toStandardSet()));
    return;
  }
  collect(style_.transactionalSetByte, nodeText(record.path()),
          textValue(record.path(), record.value().asText()));
}

void StatementCommandFormatter::visit(const TransactionalSetVectorInfo& record) {
  if (!hasTransactions()) {
    visit(static_cast<const SetVectorInfo&>(*record.toStandardSet()));
    return;
  }
  collect(style_.transactionalSetVector, nodeText(record.path()), logged(record.path(), record.value()));
}

void StatementCommandFormatter::visit(const TransactionEndInfo& record) {
  if (!hasTransactions()) {
    defaultVisit(record);
    return;
  }
  // Without an open transaction there is nothing to close: an empty entry keeps the script
  // valid where a lone closing text would not be.
  if (transaction_) {
    line_ = std::move(*transaction_);
    line_ += style_.transactionEnd;
    transaction_.reset();
  }
}

void StatementCommandFormatter::defaultVisit(const ApiCommandInfo& record) {
  setLine(style_.unsupported, record.asString());
}

}  // namespace vornak::detail
