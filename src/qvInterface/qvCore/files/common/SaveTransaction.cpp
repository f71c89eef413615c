#include "qvInterface/qvCore/files/common/SaveTransaction.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"

namespace vornak {

namespace bfs = boost::filesystem;

std::string writeFailure(const std::string& path, int error) {
  if (error == 0) {
    return "Could not write file '" + path + "'.";
  }
  std::string reason = std::strerror(error);
  if (!reason.empty() && reason.back() == '.') {
    reason.pop_back();
  }
  return "Could not write file '" + path + "': " + reason + ".";
}

namespace detail {

namespace {

constexpr std::string_view kTemporarySuffix = ".part";

// Parses "<pid>.<number>" in full.
bool parseProcess(std::string_view text, long& pid) {
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == text.size()) {
    return false;
  }
  const auto [pidEnd, pidError] = std::from_chars(text.data(), text.data() + dot, pid);
  unsigned long long number = 0;
  const auto [numberEnd, numberError] = std::from_chars(text.data() + dot + 1, text.data() + text.size(), number);
  return pidError == std::errc() && pidEnd == text.data() + dot && numberError == std::errc() &&
         numberEnd == text.data() + text.size() && pid > 0;
}

bool processRuns(long pid) {
  // EPERM: it runs, under another user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

}  // namespace

std::string temporaryName(const std::string& target) {
  static std::atomic<std::uint64_t> counter{0};
  return target + "." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1) + 1) +
         std::string(kTemporarySuffix);
}

void removeLeftovers(const std::string& target) {
  const bfs::path folder = bfs::absolute(bfs::path(target)).parent_path();
  {
    static std::mutex lock;
    static std::set<std::string> swept;
    std::lock_guard guard(lock);
    if (!swept.insert(folder.string()).second) {
      return;
    }
  }
  boost::system::error_code error;
  for (bfs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name.size() <= kTemporarySuffix.size() ||
        name.compare(name.size() - kTemporarySuffix.size(), kTemporarySuffix.size(), kTemporarySuffix) != 0) {
      continue;
    }
    // "<name>.<pid>.<number>.part": the process id is the second field from the end.
    const std::string_view stem = std::string_view(name).substr(0, name.size() - kTemporarySuffix.size());
    const std::size_t numberDot = stem.rfind('.');
    const std::size_t pidDot = numberDot == 0 || numberDot == std::string_view::npos
                                   ? std::string_view::npos
                                   : stem.rfind('.', numberDot - 1);
    long pid = 0;
    if (pidDot == std::string_view::npos || pidDot == 0 || !parseProcess(stem.substr(pidDot + 1), pid) ||
        pid == static_cast<long>(::getpid()) || processRuns(pid)) {
      continue;
    }
    boost::system::error_code removeError;
    bfs::remove(entry->path(), removeError);
    if (!removeError) {
      logging::debug() << "Removed '" << entry->path().string() << "', left by a save of process " << pid
                       << " that no longer runs.";
    }
  }
}

}  // namespace detail

namespace {

// What names the file at `path` now: device, inode, change time and size; empty when nothing is
// there. Another save that put its file there meanwhile changes it.
std::string fileIdentity(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    return {};
  }
  return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + ":" +
         std::to_string(status.st_ctim.tv_sec) + "." + std::to_string(status.st_ctim.tv_nsec) + ":" +
         std::to_string(status.st_size);
}

}  // namespace

SaveTransaction::~SaveTransaction() { rollBack(); }

const SaveTransaction::File* SaveTransaction::find(const std::string& path) const {
  const auto found = std::find_if(files_.begin(), files_.end(), [&path](const File& f) { return f.path == path; });
  return found == files_.end() ? nullptr : &*found;
}

std::string SaveTransaction::location(const std::string& path) const {
  const File* file = find(path);
  return file != nullptr && file->kind == Kind::made ? file->temporary : path;
}

bool SaveTransaction::made(const std::string& path) const {
  const File* file = find(path);
  return file != nullptr && file->kind == Kind::made;
}

std::string SaveTransaction::writeTo(const std::string& path, bool append) {
  if (find(path) != nullptr) {
    return location(path);
  }
  File file{path, path, {}, Kind::inPlace, 0, false, {}};
  boost::system::error_code error;
  const auto status = bfs::status(path, error);
  if (bfs::exists(status) && !bfs::is_regular_file(status)) {
    // A device or a folder: written where it is (a folder then refuses the write).
    files_.push_back(std::move(file));
    return path;
  }
  if (bfs::is_symlink(bfs::symlink_status(path, error))) {
    // The link stays; the file it leads to is the one replaced or appended to.
    const auto resolved = bfs::canonical(path, error);
    if (!error) {
      file.target = resolved.string();
    }
  }
  if (append && bfs::exists(status)) {
    file.kind = Kind::appended;
    file.sizeBefore = bfs::file_size(file.target, error);
    if (error) {
      file.kind = Kind::inPlace;
    }
    files_.push_back(std::move(file));
    return path;
  }
  file.kind = Kind::made;
  detail::removeLeftovers(file.target);
  file.temporary = detail::temporaryName(file.target);
  file.before = fileIdentity(file.target);
  files_.push_back(file);
  return file.temporary;
}

std::string SaveTransaction::changeInPlace(const std::string& path) {
  boost::system::error_code error;
  if (find(path) == nullptr && bfs::exists(path, error)) {
    files_.push_back(File{path, path, {}, Kind::inPlace, 0, false, {}});
  }
  return writeTo(path, false);
}

void SaveTransaction::onRollBack(std::function<void()> action) { rollBackActions_.push_back(std::move(action)); }

void SaveTransaction::onEnd(std::function<void()> action) { endActions_.push_back(std::move(action)); }

void SaveTransaction::commit() {
  // Within the process, no other save gives a name between this one's look at it and its rename.
  static std::mutex renaming;
  std::unique_lock guard(renaming);
  for (auto& file : files_) {
    if (file.kind != Kind::made) {
      continue;
    }
    if (fileIdentity(file.target) != file.before) {
      logging::warning() << "Another save put its file at '" << file.path
                         << "' while this save was written; this save replaces it.";
      replaced_.push_back(file.path);
    }
    boost::system::error_code error;
    bfs::rename(file.temporary, file.target, error);
    if (error) {
      guard.unlock();
      rollBack();
      QV_THROW(Exception(writeFailure(file.path, error.value())));
    }
    file.renamed = true;
  }
  guard.unlock();
  end();
}

void SaveTransaction::rollBack() noexcept {
  if (ended_) {
    return;
  }
  for (auto action = rollBackActions_.rbegin(); action != rollBackActions_.rend(); ++action) {
    try {
      (*action)();
    } catch (const std::exception& e) {
      logging::warning() << "Taking back a failed save: " << e.what();
    }
  }
  for (const auto& file : files_) {
    boost::system::error_code error;
    if (file.kind == Kind::made) {
      bfs::remove(file.renamed ? file.target : file.temporary, error);
    } else if (file.kind == Kind::appended) {
      bfs::resize_file(file.target, file.sizeBefore, error);
    }
    if (error) {
      logging::warning() << "Could not take back the failed save of '" << file.path << "': " << error.message();
    }
  }
  end();
}

void SaveTransaction::end() noexcept {
  ended_ = true;
  for (auto& action : endActions_) {
    try {
      action();
    } catch (const std::exception& e) {
      logging::warning() << "Ending a save: " << e.what();
    }
  }
  endActions_.clear();
  rollBackActions_.clear();
}

}  // namespace vornak
