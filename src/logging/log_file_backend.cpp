/*
 * Stores log lines in numbered files, with a file descriptor that is opened lazily by the first
 * record and closed when the next line would overfill the file. Closing also prunes older files,
 * which needs the path of the file just closed. The counter only moves forward, across rotations
 * and name collisions alike, and scanning the folder beforehand lets it carry on from an earlier
 * run.
 */
#include "logging/log_file_backend.hpp"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "logging/log_folder.hpp"

namespace vornak::logging::detail {
namespace {

// The name an existing file is never reused under: a name already taken moves the counter on.
constexpr int maxOpenAttempts = 1000;

std::string todayLocal() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d", &local);
  return text;
}

// An empty range counts as no digits.
bool allDigits(const std::string& text, std::size_t begin, std::size_t end) {
  return begin < end && std::all_of(text.begin() + static_cast<std::ptrdiff_t>(begin),
                                    text.begin() + static_cast<std::ptrdiff_t>(end),
                                    [](char c) { return c >= '0' && c <= '9'; });
}

// Sends the line and its newline in one writev, so the line need not be copied to append a byte,
// and repeats until both parts are out.
void writeAll(int fd, const std::string& line) {
  char newline = '\n';
  iovec parts[2] = {{const_cast<char*>(line.data()), line.size()}, {&newline, 1}};
  iovec* next = parts;
  int count = 2;
  while (count > 0) {
    const ssize_t written = ::writev(fd, next, count);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw std::system_error(errno, std::generic_category(), "Failed to write the log file");
    }
    auto left = static_cast<std::size_t>(written);
    // Skips the parts written in full, then trims the one cut short. For a 10-byte line, a result
    // of 4 leaves 6 bytes plus the newline; a result of 10 leaves only the newline.
    while (count > 0 && left >= next->iov_len) {
      left -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + left;
      next->iov_len -= left;
    }
  }
}

}  // namespace

LogFileBackend::LogFileBackend(boost::filesystem::path directory, std::string appName, Limits limits)
    : directory_(std::move(directory)), appName_(std::move(appName)), limits_(limits) {}

LogFileBackend::~LogFileBackend() { closeFile(); }

void LogFileBackend::consume(const boost::log::record_view&, const string_type& line) {
  // The test on written_ puts a line longer than the limit into a fresh file instead of rotating
  // an empty one. The sum leaves out the newline, but >= makes room for it: at a limit of 100 with
  // 90 written, a 9-byte line fits exactly and a 10-byte one rotates.
  if (fd_ >= 0 && written_ > 0 && written_ + line.size() >= limits_.rotationSize) {
    closeFile();
  }
  // A failed open leaves fd_ at -1, so the next record tries again.
  if (fd_ < 0) {
    openFile();
  }
  writeAll(fd_, line);
  written_ += line.size() + 1;
}

// Counters are compared across all dates, so numbering does not restart each day: after 00007
// comes 00008. An unreadable folder throws.
std::size_t LogFileBackend::scanForFiles() {
  std::size_t found = 0;
  unsigned long highest = 0;
  for (const auto& entry : boost::filesystem::directory_iterator(directory_)) {
    unsigned long counter = 0;
    if (matchesPattern(entry.path().filename().string(), counter)) {
      highest = found == 0 ? counter : std::max(highest, counter);
      ++found;
    }
  }
  if (found > 0) {
    counter_ = highest + 1;
  }
  return found;
}

void LogFileBackend::openFile() {
  const std::string prefix = appName_ + "_" + todayLocal() + "_";
  for (int attempt = 0; attempt < maxOpenAttempts; ++attempt) {
    char counter[32];
    // Counted up even when the name turns out to be taken. Padding is a minimum: 100000 gives six
    // digits, which matchesPattern accepts.
    std::snprintf(counter, sizeof counter, "%05lu", counter_++);
    auto path = directory_ / (prefix + counter + ".log");
    // Mode 0600 keeps the log private to its user, and O_CLOEXEC keeps the descriptor out of
    // programs started by this process.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      fd_ = fd;
      written_ = 0;
      currentPath_ = std::move(path);
      return;
    }
    // Only a taken name is worth another try; a missing folder or a denied access would fail for
    // the next number too.
    if (errno != EEXIST) {
      throw std::system_error(errno, std::generic_category(),
                              "Failed to create the log file '" + path.string() + "'");
    }
  }
  throw std::runtime_error("Failed to find a free log file name in '" + directory_.string() + "'");
}

void LogFileBackend::closeFile() {
  if (fd_ < 0) {
    return;
  }
  ::close(fd_);
  fd_ = -1;
  // Must run before currentPath_ is cleared, since pruning uses it to spare the file just closed.
  deleteOldFiles();
  currentPath_.clear();
}

bool LogFileBackend::matchesPattern(const std::string& name, unsigned long& counter) const {
  const std::string prefix = appName_ + "_";
  const std::string suffix = ".log";
  constexpr std::size_t dateLength = 8;
  constexpr std::size_t minCounterLength = 5;
  constexpr std::size_t maxCounterLength = 9;
  // The length check comes first because the offsets below are valid only for a long enough name.
  // For app "app", "app_YYYYMMDD_00042.log" has 22 characters: the date starts at 4, the counter
  // spans 13 to 18.
  if (name.size() < prefix.size() + dateLength + 1 + minCounterLength + suffix.size() ||
      name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  const std::size_t dateBegin = prefix.size();
  const std::size_t counterBegin = dateBegin + dateLength + 1;
  const std::size_t counterEnd = name.size() - suffix.size();
  if (!allDigits(name, dateBegin, dateBegin + dateLength) || name[counterBegin - 1] != '_' ||
      counterEnd - counterBegin < minCounterLength || counterEnd - counterBegin > maxCounterLength ||
      !allDigits(name, counterBegin, counterEnd)) {
    return false;
  }
  // At most nine digits get here, so the value fits even a 32-bit unsigned long and stoul cannot
  // throw.
  counter = std::stoul(name.substr(counterBegin, counterEnd - counterBegin));
  return true;
}

// Deletes from the oldest on until count, total size and free space are all within limits, or no
// candidates are left.
void LogFileBackend::deleteOldFiles() noexcept {
  try {
    struct StoredFile {
      boost::filesystem::path path;
      std::time_t lastWriteTime;
      std::uintmax_t size;
    };
    std::vector<StoredFile> files;
    std::uintmax_t total = 0;
    boost::system::error_code error;
    for (boost::filesystem::directory_iterator it(directory_, error), end; !error && it != end;
         it.increment(error)) {
      unsigned long counter = 0;
      const auto& path = it->path();
      if (path == currentPath_ || !matchesPattern(path.filename().string(), counter) ||
          !isOwnRegularFile(path)) {
        continue;
      }
      const std::time_t time = boost::filesystem::last_write_time(path, error);
      const std::uintmax_t size = boost::filesystem::file_size(path, error);
      // A file whose time or size cannot be read is left out of both the list and the total.
      if (!error) {
        files.push_back({path, time, size});
        total += size;
      }
      error.clear();
    }
    // Write times have one-second steps, so files of the same second are ordered by path, which
    // holds the counter.
    std::sort(files.begin(), files.end(), [](const StoredFile& a, const StoredFile& b) {
      return a.lastWriteTime != b.lastWriteTime ? a.lastWriteTime < b.lastWriteTime : a.path < b.path;
    });
    // The file just closed counts against the limits but is never deleted itself.
    std::uintmax_t currentSize = boost::filesystem::file_size(currentPath_, error);
    if (error) {
      currentSize = 0;
    }
    // The added one is the file just closed. With a limit of 512 and 512 others the count is 513,
    // so the oldest goes.
    std::size_t count = files.size() + 1;
    total += currentSize;
    std::uintmax_t freeSpace = boost::filesystem::space(directory_, error).available;
    if (error) {
      // Unknown free space counts as just enough, so it causes no deletions.
      freeSpace = limits_.minFreeSpace;
    }
    for (const auto& file : files) {
      if (count <= limits_.maxStoredFiles && total <= limits_.maxStoredSize &&
          freeSpace >= limits_.minFreeSpace) {
        break;
      }
      // A file that cannot be removed leaves the totals as they are, and the loop moves on to the
      // next oldest.
      if (boost::filesystem::remove(file.path, error)) {
        --count;
        total -= file.size;
        freeSpace += file.size;
      }
    }
  } catch (...) {
    // Pruning is housekeeping: a failure must not stop logging.
  }
}

}  // namespace vornak::logging::detail
