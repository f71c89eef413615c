#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/filesystem/path.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>

namespace vornak::logging::detail {

// Size at which a log file is rotated (1 MiB).
inline constexpr std::uint32_t rotationSizeBytes = 1048576;
// The most log files of an application a folder keeps; older ones are deleted.
inline constexpr std::size_t maxLogFiles = 512;

// Writes formatted lines to "<app>_YYYYMMDD_NNNNN.log" files in one folder, rotating by size and
// deleting the oldest files of the folder when the stored ones exceed their limits. Files are
// created exclusively and never through a symbolic link, so neither a planted link nor a second
// process of the same application can make it write into a file it did not create.
class LogFileBackend
    : public boost::log::sinks::basic_formatted_sink_backend<char,
                                                             boost::log::sinks::synchronized_feeding> {
public:
  struct Limits {
    std::uintmax_t rotationSize = rotationSizeBytes;
    std::uintmax_t maxStoredSize = 16777216;
    std::uintmax_t minFreeSpace = 104857600;
    std::size_t maxStoredFiles = maxLogFiles;
  };

  LogFileBackend(boost::filesystem::path directory, std::string appName, Limits limits);
  ~LogFileBackend();
  LogFileBackend(const LogFileBackend&) = delete;
  LogFileBackend& operator=(const LogFileBackend&) = delete;

  void consume(const boost::log::record_view& record, const string_type& line);
  // Lines go straight to the file descriptor: there is nothing buffered to flush.
  void flush() {}

  // Continues the file counter after the highest one among the folder's log files; returns how
  // many log files were found.
  std::size_t scanForFiles();

  // The file being written, or an empty path before the first record and after a rotation.
  const boost::filesystem::path& currentFile() const { return currentPath_; }

private:
  void openFile();
  void closeFile();
  // Whether `name` is "<app>_" + 8 digits + "_" + at least 5 digits + ".log"; sets `counter`.
  bool matchesPattern(const std::string& name, unsigned long& counter) const;
  void deleteOldFiles() noexcept;

  boost::filesystem::path directory_;
  std::string appName_;
  Limits limits_;
  unsigned long counter_ = 0;
  int fd_ = -1;
  std::uintmax_t written_ = 0;
  boost::filesystem::path currentPath_;
};

}  // namespace vornak::logging::detail
