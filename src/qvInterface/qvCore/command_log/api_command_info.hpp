#pragma once

#include <complex>
#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "qvInterface/qvCore/command_log/command_values.hpp"
#include "qvInterface/qvCore/command_log/log_flags.hpp"
#include "qvTypes.h"

// Command records: what a session operation hands to the command log. A record names the
// operation and views its arguments in the caller's memory, so it lives on the caller's stack
// and must not outlive the call that built it.
namespace vornak {

class ApiCommandInfoVisitor;

class ApiCommandInfo {
public:
  virtual ~ApiCommandInfo() = default;

  virtual void accept(ApiCommandInfoVisitor& visitor) const = 0;
  // A constant of the record class; the log mask selects records by its highest set bit.
  virtual std::uint32_t flag() const noexcept = 0;
  // The command's short name, as the styles' "not supported" lines show it.
  virtual std::string asString() const = 0;
  // For a set inside a transaction, the plain set of the same path and value; else empty.
  virtual std::unique_ptr<ApiCommandInfo> toStandardSet() const { return nullptr; }
};

class ConnectServerInfo;
class SetDoubleInfo;
class SetIntInfo;
class SetByteInfo;
class SetStringInfo;
class SyncSetDoubleInfo;
class SyncSetIntInfo;
class SyncSetByteInfo;
class SyncSetStringInfo;
class GetDoubleInfo;
class GetIntInfo;
class GetByteInfo;
class GetStringInfo;
class GetDemodInfo;
class GetDioInfo;
class GetAuxInInfo;
class GetComplexInfo;
class ListNodesInfo;
class SubscribeInfo;
class UnsubscribeInfo;
class GetAsEventInfo;
class UpdateInfo;
class PollEventInfo;
class PollInfo;
class ConnectDeviceInfo;
class DisconnectDeviceInfo;
class SyncInfo;
class EchoDeviceInfo;
class GetInfo;
class SetComplexInfo;
class SetVectorInfo;
class TransactionBeginInfo;
class TransactionalSetDoubleInfo;
class TransactionalSetComplexInfo;
class TransactionalSetIntInfo;
class TransactionalSetByteInfo;
class TransactionalSetVectorInfo;
class TransactionEndInfo;

// Every visit passes the record on to defaultVisit, which ignores it: a visitor overrides the
// records it cares for and, for a common treatment of the rest, defaultVisit.
class ApiCommandInfoVisitor {
public:
  virtual void visit(const ConnectServerInfo& record);
  virtual void visit(const SetDoubleInfo& record);
  virtual void visit(const SetIntInfo& record);
  virtual void visit(const SetByteInfo& record);
  virtual void visit(const SetStringInfo& record);
  virtual void visit(const SyncSetDoubleInfo& record);
  virtual void visit(const SyncSetIntInfo& record);
  virtual void visit(const SyncSetByteInfo& record);
  virtual void visit(const SyncSetStringInfo& record);
  virtual void visit(const GetDoubleInfo& record);
  virtual void visit(const GetIntInfo& record);
  virtual void visit(const GetByteInfo& record);
  virtual void visit(const GetStringInfo& record);
  virtual void visit(const GetDemodInfo& record);
  virtual void visit(const GetDioInfo& record);
  virtual void visit(const GetAuxInInfo& record);
  virtual void visit(const GetComplexInfo& record);
  virtual void visit(const ListNodesInfo& record);
  virtual void visit(const SubscribeInfo& record);
  virtual void visit(const UnsubscribeInfo& record);
  virtual void visit(const GetAsEventInfo& record);
  virtual void visit(const UpdateInfo& record);
  virtual void visit(const PollEventInfo& record);
  virtual void visit(const PollInfo& record);
  virtual void visit(const ConnectDeviceInfo& record);
  virtual void visit(const DisconnectDeviceInfo& record);
  virtual void visit(const SyncInfo& record);
  virtual void visit(const EchoDeviceInfo& record);
  virtual void visit(const GetInfo& record);
  virtual void visit(const SetComplexInfo& record);
  virtual void visit(const SetVectorInfo& record);
  virtual void visit(const TransactionBeginInfo& record);
  virtual void visit(const TransactionalSetDoubleInfo& record);
  virtual void visit(const TransactionalSetComplexInfo& record);
  virtual void visit(const TransactionalSetIntInfo& record);
  virtual void visit(const TransactionalSetByteInfo& record);
  virtual void visit(const TransactionalSetVectorInfo& record);
  virtual void visit(const TransactionEndInfo& record);
  virtual void defaultVisit(const ApiCommandInfo& record);

protected:
  // Visitors are never deleted through this interface.
  ~ApiCommandInfoVisitor() = default;
};

namespace detail {

// Implements the record interface from the record class's `logFlag` and `commandName`.
template <typename T>
class VisitableApiCommandInfo : public ApiCommandInfo {
public:
  void accept(ApiCommandInfoVisitor& visitor) const override {
    visitor.visit(static_cast<const T&>(*this));
  }
  std::uint32_t flag() const noexcept override { return T::logFlag; }
  std::string asString() const override { return std::string(T::commandName); }
};

template <typename T>
class PathInfo : public VisitableApiCommandInfo<T> {
public:
  explicit PathInfo(std::string_view path) noexcept : path_(path) {}
  std::string_view path() const noexcept { return path_; }

private:
  std::string_view path_;
};

template <typename T, typename Value>
class PathValueInfo : public PathInfo<T> {
public:
  PathValueInfo(std::string_view path, Value value) noexcept : PathInfo<T>(path), value_(value) {}
  // Byte values come as text as often as as bytes.
  PathValueInfo(std::string_view path,
                std::string_view text) noexcept requires std::same_as<Value, ByteView>
      : PathInfo<T>(path), value_(text) {}

  const Value& value() const noexcept { return value_; }

private:
  Value value_;
};

template <typename T, typename Value, typename Standard>
class TransactionalSetInfo : public PathValueInfo<T, Value> {
public:
  using PathValueInfo<T, Value>::PathValueInfo;
  std::unique_ptr<ApiCommandInfo> toStandardSet() const override {
    return std::make_unique<Standard>(this->path(), this->value());
  }
};

// A comma-separated list of node paths with flag bits.
template <typename T>
class PathExpressionInfo : public VisitableApiCommandInfo<T> {
public:
  PathExpressionInfo(std::string_view pathExpression, std::uint32_t flags) noexcept
      : pathExpression_(pathExpression), flags_(flags) {}
  std::string_view pathExpression() const noexcept { return pathExpression_; }
  std::uint32_t flags() const noexcept { return flags_; }

private:
  std::string_view pathExpression_;
  std::uint32_t flags_;
};

template <typename T>
class DeviceInfo : public VisitableApiCommandInfo<T> {
public:
  explicit DeviceInfo(std::string_view serial) noexcept : serial_(serial) {}
  std::string_view serial() const noexcept { return serial_; }

private:
  std::string_view serial_;
};

}  // namespace detail

// The session's server connection; pushed after it succeeded. Flag 0 passes every mask.
class ConnectServerInfo final : public detail::VisitableApiCommandInfo<ConnectServerInfo> {
public:
  static constexpr std::uint32_t logFlag = 0;
  static constexpr std::string_view commandName = "connect server";

  ConnectServerInfo(std::string_view host, std::uint16_t port, QVAPIVersion_enum apiLevel) noexcept
      : host_(host), port_(port), apiLevel_(apiLevel) {}
  std::string_view host() const noexcept { return host_; }
  std::uint16_t port() const noexcept { return port_; }
  QVAPIVersion_enum apiLevel() const noexcept { return apiLevel_; }

private:
  std::string_view host_;
  std::uint16_t port_;
  QVAPIVersion_enum apiLevel_;
};

// One record class: its log flag, its command name and, as the base, the shape of its fields.
#define VORNAK_COMMAND_RECORD(Name, flagValue, name, ...) \
  class Name final : public __VA_ARGS__ {                 \
    using Shape = __VA_ARGS__;                            \
                                                          \
  public:                                                 \
    static constexpr std::uint32_t logFlag = flagValue;   \
    static constexpr std::string_view commandName = name; \
    using Shape::Shape;                                   \
  }

// Records of path and value: path() and value().
VORNAK_COMMAND_RECORD(SetDoubleInfo, LOG_SET_DOUBLE, "set double",
                      detail::PathValueInfo<SetDoubleInfo, double>);
VORNAK_COMMAND_RECORD(SetIntInfo, LOG_SET_INT, "set int",
                      detail::PathValueInfo<SetIntInfo, std::int64_t>);
VORNAK_COMMAND_RECORD(SetByteInfo, LOG_SET_BYTE, "set byte",
                      detail::PathValueInfo<SetByteInfo, ByteView>);
VORNAK_COMMAND_RECORD(SetStringInfo, LOG_SET_STRING, "set string",
                      detail::PathValueInfo<SetStringInfo, std::string_view>);
VORNAK_COMMAND_RECORD(SyncSetDoubleInfo, LOG_SYNC_SET_DOUBLE, "sync set double",
                      detail::PathValueInfo<SyncSetDoubleInfo, double>);
VORNAK_COMMAND_RECORD(SyncSetIntInfo, LOG_SYNC_SET_INT, "sync set int",
                      detail::PathValueInfo<SyncSetIntInfo, std::int64_t>);
VORNAK_COMMAND_RECORD(SyncSetByteInfo, LOG_SYNC_SET_BYTE, "sync set byte",
                      detail::PathValueInfo<SyncSetByteInfo, ByteView>);
VORNAK_COMMAND_RECORD(SyncSetStringInfo, LOG_SYNC_SET_STRING, "sync set string",
                      detail::PathValueInfo<SyncSetStringInfo, std::string_view>);
VORNAK_COMMAND_RECORD(SetComplexInfo, 0x10000000, "set complex",
                      detail::PathValueInfo<SetComplexInfo, std::complex<double>>);
VORNAK_COMMAND_RECORD(SetVectorInfo, 0x20000000, "set vector",
                      detail::PathValueInfo<SetVectorInfo, VectorParams>);

// Records of a path alone: path().
VORNAK_COMMAND_RECORD(GetDoubleInfo, LOG_GET_DOUBLE, "get double", detail::PathInfo<GetDoubleInfo>);
VORNAK_COMMAND_RECORD(GetIntInfo, LOG_GET_INT, "get int", detail::PathInfo<GetIntInfo>);
VORNAK_COMMAND_RECORD(GetByteInfo, LOG_GET_BYTE, "get byte", detail::PathInfo<GetByteInfo>);
VORNAK_COMMAND_RECORD(GetStringInfo, LOG_GET_STRING, "get string", detail::PathInfo<GetStringInfo>);
VORNAK_COMMAND_RECORD(GetDemodInfo, LOG_GET_DEMOD, "get demod", detail::PathInfo<GetDemodInfo>);
VORNAK_COMMAND_RECORD(GetDioInfo, LOG_GET_DIO, "get dio", detail::PathInfo<GetDioInfo>);
VORNAK_COMMAND_RECORD(GetAuxInInfo, LOG_GET_AUXIN, "get auxin", detail::PathInfo<GetAuxInInfo>);
VORNAK_COMMAND_RECORD(GetComplexInfo, LOG_GET_COMPLEX, "get complex",
                      detail::PathInfo<GetComplexInfo>);
VORNAK_COMMAND_RECORD(SubscribeInfo, LOG_SUBSCRIBE, "subscribe", detail::PathInfo<SubscribeInfo>);
VORNAK_COMMAND_RECORD(UnsubscribeInfo, LOG_UNSUBSCRIBE, "unsubscribe",
                      detail::PathInfo<UnsubscribeInfo>);
VORNAK_COMMAND_RECORD(GetAsEventInfo, LOG_GET_AS_EVENT, "get as event",
                      detail::PathInfo<GetAsEventInfo>);

// Records of a path expression (the joined paths) and flag bits: pathExpression(), flags().
VORNAK_COMMAND_RECORD(ListNodesInfo, LOG_LISTNODES, "list nodes",
                      detail::PathExpressionInfo<ListNodesInfo>);
VORNAK_COMMAND_RECORD(GetInfo, 0x08000000, "get", detail::PathExpressionInfo<GetInfo>);

// Records of a device serial: serial().
VORNAK_COMMAND_RECORD(DisconnectDeviceInfo, 0x01000000, "disconnect device",
                      detail::DeviceInfo<DisconnectDeviceInfo>);
VORNAK_COMMAND_RECORD(EchoDeviceInfo, 0x04000000, "echo device",
                      detail::DeviceInfo<EchoDeviceInfo>);

// Records without fields.
VORNAK_COMMAND_RECORD(UpdateInfo, LOG_UPDATE, "update",
                      detail::VisitableApiCommandInfo<UpdateInfo>);
VORNAK_COMMAND_RECORD(SyncInfo, 0x02000000, "sync", detail::VisitableApiCommandInfo<SyncInfo>);

// The transaction records all answer to the one mask bit 0x40000000; the low bits only tell
// begin (0), end (1) and the sets (2) apart.
VORNAK_COMMAND_RECORD(TransactionBeginInfo, 0x40000000, "begin transaction",
                      detail::VisitableApiCommandInfo<TransactionBeginInfo>);
VORNAK_COMMAND_RECORD(TransactionEndInfo, 0x40000001, "end transaction",
                      detail::VisitableApiCommandInfo<TransactionEndInfo>);
VORNAK_COMMAND_RECORD(
    TransactionalSetDoubleInfo, 0x40000002, "transactional set double",
    detail::TransactionalSetInfo<TransactionalSetDoubleInfo, double, SetDoubleInfo>);
VORNAK_COMMAND_RECORD(TransactionalSetComplexInfo, 0x40000002, "transactional set complex",
                      detail::TransactionalSetInfo<TransactionalSetComplexInfo,
                                                   std::complex<double>, SetComplexInfo>);
VORNAK_COMMAND_RECORD(
    TransactionalSetIntInfo, 0x40000002, "transactional set int",
    detail::TransactionalSetInfo<TransactionalSetIntInfo, std::int64_t, SetIntInfo>);
VORNAK_COMMAND_RECORD(
    TransactionalSetByteInfo, 0x40000002, "transactional set byte",
    detail::TransactionalSetInfo<TransactionalSetByteInfo, ByteView, SetByteInfo>);
VORNAK_COMMAND_RECORD(
    TransactionalSetVectorInfo, 0x40000002, "transactional set vector",
    detail::TransactionalSetInfo<TransactionalSetVectorInfo, VectorParams, SetVectorInfo>);

#undef VORNAK_COMMAND_RECORD

class PollEventInfo final : public detail::VisitableApiCommandInfo<PollEventInfo> {
public:
  static constexpr std::uint32_t logFlag = LOG_POLL_EVENT;
  static constexpr std::string_view commandName = "poll event";

  explicit PollEventInfo(std::int64_t timeoutMs) noexcept : timeoutMs_(timeoutMs) {}
  std::int64_t timeoutMs() const noexcept { return timeoutMs_; }

private:
  std::int64_t timeoutMs_;
};

class PollInfo final : public detail::VisitableApiCommandInfo<PollInfo> {
public:
  static constexpr std::uint32_t logFlag = LOG_POLL;
  static constexpr std::string_view commandName = "poll";

  PollInfo(double recordingTimeS, std::int64_t timeoutMs) noexcept
      : recordingTimeS_(recordingTimeS), timeoutMs_(timeoutMs) {}
  double recordingTimeS() const noexcept { return recordingTimeS_; }
  std::int64_t timeoutMs() const noexcept { return timeoutMs_; }

private:
  double recordingTimeS_;
  std::int64_t timeoutMs_;
};

class ConnectDeviceInfo final : public detail::VisitableApiCommandInfo<ConnectDeviceInfo> {
public:
  static constexpr std::uint32_t logFlag = 0x00800000;
  static constexpr std::string_view commandName = "connect device";

  ConnectDeviceInfo(std::string_view serial, std::string_view deviceInterface) noexcept
      : serial_(serial), deviceInterface_(deviceInterface) {}
  std::string_view serial() const noexcept { return serial_; }
  std::string_view deviceInterface() const noexcept { return deviceInterface_; }

private:
  std::string_view serial_;
  std::string_view deviceInterface_;
};

}  // namespace vornak
