#include "qvInterface/qvCore/command_log/api_command_log_file_stream.hpp"

#include "foundation/Exception.hpp"

namespace vornak {

ApiCommandLogFileStream::ApiCommandLogFileStream() : command_(file_, LOG_NONE) {
  command_.stopOutput();
}

void ApiCommandLogFileStream::enableLogging(std::uint32_t flags, const std::string& fileName) {
  if (enabled_) {
    command_.setMask(flags);
    return;
  }
  file_.open(fileName, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!file_) {
    QV_THROW(Exception("Cannot open log file."));
  }
  enabled_ = true;
  command_.startOutput(flags);
}

void ApiCommandLogFileStream::disableLogging() {
  command_.stopOutput();
  enabled_ = false;
  if (file_.is_open()) {
    file_.flush();
    file_.close();
  }
}

}  // namespace vornak
