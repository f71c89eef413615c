#include "qvInterface/qvCore/command_log/log_command.hpp"

#include <bit>

namespace vornak {
namespace {

bool isSelected(std::uint32_t flag, std::uint32_t mask) {
  // A record answers to its highest bit only, so that the transaction records, whose low bits
  // tell them apart, share one mask bit. Flag 0 (the server connection) passes every mask.
  return flag == 0 || (std::bit_floor(flag) & mask) != 0;
}

}  // namespace

LogCommand::LogCommand(std::ostream& output, std::uint32_t mask)
    : output_(output), mask_(mask), formatter_(makeApiCommandFormatter(LOG_STYLE_TELNET)) {}

void LogCommand::updateStyle(unsigned style) { formatter_ = makeApiCommandFormatter(style); }

void LogCommand::startOutput(std::uint32_t mask) noexcept {
  mask_ = mask;
  headerPending_ = true;
  writing_ = true;
}

void LogCommand::log(const ApiCommandInfo& record) {
  if (suspensions_ != 0) {
    return;
  }
  // The connection is remembered whatever the state of the output: it opens every later file.
  if (interceptServerConnection(record)) {
    return;
  }
  if (!writing_ || output_.bad() || !isSelected(record.flag(), mask_)) {
    return;
  }
  if (auto text = formatter_->format(record)) {
    doLog(*text);
  }
}

bool LogCommand::interceptServerConnection(const ApiCommandInfo& record) {
  struct ConnectionInterceptor final : ApiCommandInfoVisitor {
    void visit(const ConnectServerInfo& info) override {
      connection = ServerConnection{std::string(info.host()), info.port(), info.apiLevel()};
    }
    using ApiCommandInfoVisitor::visit;
    std::optional<ServerConnection> connection;
  } interceptor;
  record.accept(interceptor);
  if (!interceptor.connection) {
    return false;
  }
  connection_ = std::move(interceptor.connection);
  return true;
}

void LogCommand::lazyHeader() {
  if (mask_ == 0 || !headerPending_) {
    return;
  }
  writeLine(formatter_->header());
  if (connection_) {
    if (auto text = formatter_->format(
            ConnectServerInfo(connection_->host, connection_->port, connection_->apiLevel))) {
      writeLine(*text);
    }
  }
  headerPending_ = false;
}

void LogCommand::doLog(const std::string& text) {
  lazyHeader();
  writeLine(text);
}

void LogCommand::writeLine(const std::string& text) {
  output_ << text << '\n';
  output_.flush();
}

}  // namespace vornak
