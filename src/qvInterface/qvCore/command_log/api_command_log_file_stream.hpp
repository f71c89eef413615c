#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include "qvInterface/qvCore/command_log/api_command_info_sink.hpp"
#include "qvInterface/qvCore/command_log/log_command.hpp"

namespace vornak {

// The command log of an API session: the sink of its main client session, writing the
// selected records into a file as a script in the chosen style. Not safe for concurrent use:
// records are pushed, and the log is switched and restyled, from one thread at a time.
class ApiCommandLogFileStream final : public ApiCommandInfoSink {
public:
  ApiCommandLogFileStream();
  ApiCommandLogFileStream(const ApiCommandLogFileStream&) = delete;
  ApiCommandLogFileStream& operator=(const ApiCommandLogFileStream&) = delete;
  ~ApiCommandLogFileStream() = default;

  // Opens (truncating) the file unless one is open, then logs the records selected by
  // `flags`. While a file is open only the flags change. Throws "Cannot open log file." when
  // the file cannot be opened, changing nothing.
  void enableLogging(std::uint32_t flags, const std::string& fileName);
  // Closes the file; nothing is formatted or written until the next enableLogging.
  void disableLogging();
  void changeLogFormat(unsigned style) { command_.updateStyle(style); }
  void suspendApiLogging() noexcept { command_.suspend(); }
  void resumeApiLogging() noexcept { command_.resume(); }

  bool isEnabled() const noexcept { return enabled_; }

  void push(const ApiCommandInfo& record) override { command_.log(record); }

private:
  std::ofstream file_;
  LogCommand command_;
  bool enabled_ = false;
};

}  // namespace vornak
