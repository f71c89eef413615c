#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "qvInterface/qvCore/command_log/api_command_formatter.hpp"

namespace vornak {

// Filters command records by the log mask and writes each as one line (the formatter's text
// and a line feed) into an output stream, flushing every line. The first line written into a
// fresh output is preceded by the header block: the style's header and the line of the last
// server connection seen, so that the output reads as a script that can run on its own.
class LogCommand {
public:
  // `output` must outlive the object. Starts in the Telnet style, writing.
  LogCommand(std::ostream& output, std::uint32_t mask);

  void updateStyle(unsigned style);
  void setMask(std::uint32_t mask) noexcept { mask_ = mask; }
  // The output has been replaced (a new file): it gets its own header block.
  void startOutput(std::uint32_t mask) noexcept;
  // Nothing is formatted or written until the next startOutput.
  void stopOutput() noexcept { writing_ = false; }
  // Records are dropped while suspensions outnumber resumptions.
  void suspend() noexcept { ++suspensions_; }
  void resume() noexcept { --suspensions_; }

  void log(const ApiCommandInfo& record);

private:
  struct ServerConnection {
    std::string host;
    std::uint16_t port;
    QVAPIVersion_enum apiLevel;
  };

  bool interceptServerConnection(const ApiCommandInfo& record);
  void lazyHeader();
  void doLog(const std::string& text);
  void writeLine(const std::string& text);

  std::ostream& output_;
  std::uint32_t mask_;
  std::unique_ptr<ApiCommandFormatter> formatter_;
  bool headerPending_ = true;
  bool writing_ = true;
  std::int32_t suspensions_ = 0;
  std::optional<ServerConnection> connection_;
};

}  // namespace vornak
