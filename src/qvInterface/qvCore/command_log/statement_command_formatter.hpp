#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "qvInterface/qvCore/command_log/api_command_formatter.hpp"

namespace vornak::detail {

// The texts of one log style, in fmt syntax, with their arguments in the order the comments
// give. "Quoted" arguments arrive as literals of the style's language (`quote`); a node path
// arrives as the style writes nodes (the quoted path unless a style says otherwise).
struct CommandStyle {
  std::string (*quote)(std::string_view text);
  std::string_view header;         // std::tm of the local time
  std::string_view unsupported;    // the record's command name
  std::string_view connectServer;  // quoted host, port, API level
  // node, value (quoted for texts and bytes)
  std::string_view setDouble, setInt, setByte, setString;
  std::string_view syncSetDouble, syncSetInt, syncSetByte, syncSetString;
  std::string_view setComplex;  // node, real part, imaginary part
  std::string_view setVector;   // node, vector word
  // node
  std::string_view getDouble, getInt, getByte, getString, getDemod, getDio, getAuxIn, getComplex;
  std::string_view subscribe, unsubscribe, getAsEvent;
  std::string_view listNodes, get;  // quoted path expression, flags
  std::string_view update, sync;    // none
  std::string_view pollEvent;       // time-out in milliseconds
  std::string_view poll;            // recording time in seconds, time-out in milliseconds
  std::string_view connectDevice;   // quoted serial, quoted interface
  std::string_view disconnectDevice, echoDevice;  // quoted serial
  // A style with a transaction statement collects a transaction into one entry: the begin
  // text, one entry text per set (arguments as for the plain set), then the end text; begin
  // and end are plain text. A style without one (empty begin text) writes the sets as plain
  // sets and begin and end as unsupported commands.
  std::string_view transactionBegin = {};
  std::string_view transactionalSetDouble = {}, transactionalSetInt = {};
  std::string_view transactionalSetByte = {}, transactionalSetComplex = {};
  std::string_view transactionalSetVector = {};
  std::string_view transactionEnd = {};
};

// A log style whose texts are a table: one statement per record, written with the values
// rendered as every style renders them (set values with 8 decimals, the poll time with 9,
// complex parts with 5, vectors as their word, licence codes hidden).
class StatementCommandFormatter : public ApiCommandFormatter, public ApiCommandInfoVisitor {
public:
  // `style` must outlive the formatter; the styles are constant tables.
  explicit StatementCommandFormatter(const CommandStyle& style) : style_(style) {}

  std::string header() const override;
  std::optional<std::string> format(const ApiCommandInfo& record) override;

protected:
  virtual std::string nodeText(std::string_view path) const { return quote(path); }
  std::string quote(std::string_view text) const { return style_.quote(text); }

  template <typename... Args>
  void setLine(std::string_view text, const Args&... args) {
    line_ = fmt::format(fmt::runtime(text), args...);
  }

  void visit(const ConnectServerInfo& record) override;
  void visit(const SetDoubleInfo& record) override;
  void visit(const SetIntInfo& record) override;
  void visit(const SetByteInfo& record) override;
  void visit(const SetStringInfo& record) override;
  void visit(const SyncSetDoubleInfo& record) override;
  void visit(const SyncSetIntInfo& record) override;
  void visit(const SyncSetByteInfo& record) override;
  void visit(const SyncSetStringInfo& record) override;
  void visit(const GetDoubleInfo& record) override;
  void visit(const GetIntInfo& record) override;
  void visit(const GetByteInfo& record) override;
  void visit(const GetStringInfo& record) override;
  void visit(const GetDemodInfo& record) override;
  void visit(const GetDioInfo& record) override;
  void visit(const GetAuxInInfo& record) override;
  void visit(const GetComplexInfo& record) override;
  void visit(const ListNodesInfo& record) override;
  void visit(const SubscribeInfo& record) override;
  void visit(const UnsubscribeInfo& record) override;
  void visit(const GetAsEventInfo& record) override;
  void visit(const UpdateInfo& record) override;
  void visit(const PollEventInfo& record) override;
  void visit(const PollInfo& record) override;
  void visit(const ConnectDeviceInfo& record) override;
  void visit(const DisconnectDeviceInfo& record) override;
  void visit(const SyncInfo& record) override;
  void visit(const EchoDeviceInfo& record) override;
  void visit(const GetInfo& record) override;
  void visit(const SetComplexInfo& record) override;
  void visit(const SetVectorInfo& record) override;
  void visit(const TransactionBeginInfo& record) override;
  void visit(const TransactionalSetDoubleInfo& record) override;
  void visit(const TransactionalSetComplexInfo& record) override;
  void visit(const TransactionalSetIntInfo& record) override;
  void visit(const TransactionalSetByteInfo& record) override;
  void visit(const TransactionalSetVectorInfo& record) override;
  void visit(const TransactionEndInfo& record) override;
  void defaultVisit(const ApiCommandInfo& record) override;

private:
  bool hasTransactions() const noexcept { return !style_.transactionBegin.empty(); }
  std::string textValue(std::string_view path, std::string_view value) const;
  // Adds one set to the open transaction, opening one if the set came without a begin.
  template <typename... Args>
  void collect(std::string_view entry, const Args&... args);

  const CommandStyle& style_;
  std::string line_;
  std::optional<std::string> transaction_;
  bool collectedRecord_ = false;
};

}  // namespace vornak::detail
