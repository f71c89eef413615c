#include "qvInterface/qvCore/files/common/SaveTransaction.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <set>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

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

std::string heldFailure(const std::string& path) {
  return "Could not write file '" + path + "': another writer holds the file.";
}

SaveOvertakenException::SaveOvertakenException(const std::string& path)
    : Exception("Could not write file '" + path +
                "': another save of this name put its file there while this save was written, and the file "
                "holds that save."),
      path_(path) {}

namespace detail {

HeldFile::HeldFile(HeldFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void HeldFile::release() noexcept {
  // Closing the last descriptor of the open file gives up its lock.
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

namespace {

constexpr std::string_view kMark = ".vornak-";
constexpr std::string_view kPart = ".part";
constexpr std::size_t kTokenDigits = 16;
static_assert(kMark.size() + kTokenDigits + kPart.size() == kTemporarySuffixLength);

// What a file system holds when it does not say: the longest name of the common ones.
constexpr long kDefaultNameMax = 255;

// Numbers that differ between processes and hosts (a random start) and within a process (a
// count): two saves never make the same name, unless by a chance the exclusive creation catches.
std::uint64_t nextToken() {
  static const std::uint64_t start = [] {
    std::random_device device;
    return (std::uint64_t{device()} << 32) ^ device() ^
           static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }();
  static std::atomic<std::uint64_t> count{0};
  // splitmix64: consecutive counts give unrelated numbers.
  std::uint64_t z = start + (count.fetch_add(1) + 1) * 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Takes the exclusive lock without waiting. False with errno EWOULDBLOCK when another open file
// holds a lock on it; false with another errno when the file system keeps no such locks.
bool lockNow(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

std::string folderOf(const std::string& target) {
  const bfs::path folder = bfs::path(target).parent_path();
  return folder.empty() ? std::string(".") : folder.string();
}

// The folders swept by this process, the oldest forgotten first. A folder is known by its device,
// its inode and (a hash of) its path: an inode that a removed folder leaves is soon given to
// another folder.
class SweptFolders {
public:
  // Whether the folder is new to the record; it is recorded then.
  bool add(const std::string& path, dev_t device, ino_t inode) {
    std::lock_guard guard(lock_);
    const Key key{static_cast<std::uint64_t>(device), static_cast<std::uint64_t>(inode), std::hash<std::string>()(path)};
    if (!known_.insert(key).second) {
      return false;
    }
    order_.push_back(key);
    if (order_.size() > kSweptFoldersKept) {
      known_.erase(order_.front());
      order_.pop_front();
    }
    return true;
  }

private:
  using Key = std::tuple<std::uint64_t, std::uint64_t, std::size_t>;
  std::mutex lock_;
  std::set<Key> known_;
  std::deque<Key> order_;
};

}  // namespace

bool isTemporaryName(const std::string& name) {
  if (name.size() < kTemporarySuffixLength) {
    return false;
  }
  const std::string_view tail = std::string_view(name).substr(name.size() - kTemporarySuffixLength);
  if (tail.substr(0, kMark.size()) != kMark || tail.substr(kMark.size() + kTokenDigits) != kPart) {
    return false;
  }
  const std::string_view token = tail.substr(kMark.size(), kTokenDigits);
  return std::all_of(token.begin(), token.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string temporaryName(const std::string& target, std::size_t nameMax) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string suffix(kMark);
  const std::uint64_t token = nextToken();
  for (std::size_t k = 0; k < kTokenDigits; ++k) {
    suffix += digits[(token >> (60 - 4 * k)) & 0xF];
  }
  suffix += kPart;
  std::string name = bfs::path(target).filename().string();
  const std::size_t room = nameMax > suffix.size() ? nameMax - suffix.size() : 0;
  if (name.size() > room) {
    // Cut before a character, never inside one: a UTF-8 continuation byte starts none.
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
      --cut;
    }
    name.resize(cut);
  }
  return name + suffix;
}

std::pair<std::string, HeldFile> makeTemporary(const std::string& target, const std::string& name) {
  const std::string folder = folderOf(target);
  long nameMax = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  if (nameMax <= 0) {
    nameMax = kDefaultNameMax;
  }
  int error = EEXIST;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string path = (bfs::path(folder) / temporaryName(target, static_cast<std::size_t>(nameMax))).string();
    HeldFile file(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
    if (file.descriptor() < 0) {
      error = errno;
      if (error == ENAMETOOLONG && nameMax > static_cast<long>(kTemporarySuffixLength)) {
        // The file system holds less than it says: the suffix alone then.
        nameMax = static_cast<long>(kTemporarySuffixLength);
        continue;
      }
      if (error == EEXIST) {
        continue;
      }
      break;
    }
    // A sweep that found the file before it was locked took the lock, and removes it: the file
    // is given up and another made. One that removed it already leaves the name to another
    // file, or to none.
    if (!lockNow(file.descriptor()) && errno == EWOULDBLOCK) {
      continue;
    }
    struct stat held {};
    struct stat named {};
    if (::fstat(file.descriptor(), &held) != 0 || ::stat(path.c_str(), &named) != 0 || !sameFile(held, named)) {
      continue;
    }
    return {path, std::move(file)};
  }
  QV_THROW(Exception(writeFailure(name, error)));
}

void removeLeftovers(const std::string& target) {
  static SweptFolders& swept = *new SweptFolders;
  const std::string folder = folderOf(target);
  struct stat folderStatus {};
  if (::stat(folder.c_str(), &folderStatus) != 0 ||
      !swept.add(bfs::absolute(folder).string(), folderStatus.st_dev, folderStatus.st_ino)) {
    return;
  }
  boost::system::error_code error;
  for (bfs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (!isTemporaryName(name)) {
      continue;
    }
    const std::string path = entry->path().string();
    // Opened for writing where it can be: a network file system grants the exclusive lock only
    // to a writer.
    int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    }
    const HeldFile file(fd);
    struct stat held {};
    struct stat named {};
    // A lock that cannot be taken is held by a save that writes the file, or cannot be told
    // on this file system: either way the file stays.
    if (fd < 0 || ::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || !lockNow(fd) ||
        ::lstat(path.c_str(), &named) != 0 || !sameFile(held, named)) {
      continue;
    }
    if (::unlink(path.c_str()) == 0) {
      logging::debug() << "Removed '" << path << "', the temporary file of a save that nobody writes any more.";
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

// Commits of a folder take turns: in the process by a mutex, between processes by a lock on the
// folder itself, held for the look at the names and the renames. Where the file system keeps no
// lock on a folder, or another program holds one for long, the processes' turns are not kept.
class FolderTurns {
public:
  explicit FolderTurns(std::vector<std::string> folders) : guard_(mutex()) {
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    for (const auto& folder : folders) {
      detail::HeldFile held(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (held.descriptor() < 0) {
        continue;
      }
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!detail::lockNow(held.descriptor())) {
        if (errno != EWOULDBLOCK) {
          break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
          logging::warning() << "The folder '" << folder
                             << "' stayed locked for 10 s; this save is committed without waiting for it.";
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      held_.push_back(std::move(held));
    }
  }

private:
  static std::mutex& mutex() {
    static std::mutex& turns = *new std::mutex;
    return turns;
  }

  std::unique_lock<std::mutex> guard_;
  std::vector<detail::HeldFile> held_;
};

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

std::string SaveTransaction::writeTo(const std::string& path, bool append) { return add(path, append, false); }

std::string SaveTransaction::changeInPlace(const std::string& path) { return add(path, false, true); }

std::string SaveTransaction::add(const std::string& path, bool append, bool inPlace) {
  if (find(path) != nullptr) {
    return location(path);
  }
  File file{path, path, {}, Kind::inPlace, 0, false, {}, {}};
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
  if ((append || inPlace) && bfs::exists(status)) {
    file.kind = append ? Kind::appended : Kind::inPlace;
    // A file that cannot be opened here is not locked: the writer's own open then says why.
    detail::HeldFile held(::open(file.target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    if (held.descriptor() >= 0) {
      if (!detail::lockNow(held.descriptor()) && errno == EWOULDBLOCK) {
        QV_THROW(Exception(heldFailure(path)));
      }
      struct stat status {};
      if (append && ::fstat(held.descriptor(), &status) == 0) {
        file.sizeBefore = static_cast<std::uintmax_t>(status.st_size);
      } else if (append) {
        file.kind = Kind::inPlace;
      }
    } else if (append) {
      file.sizeBefore = bfs::file_size(file.target, error);
      if (error) {
        file.kind = Kind::inPlace;
      }
    }
    file.lock = std::move(held);
    files_.push_back(std::move(file));
    return path;
  }
  file.kind = Kind::made;
  detail::removeLeftovers(file.target);
  file.before = fileIdentity(file.target);
  auto [temporary, lock] = detail::makeTemporary(file.target, file.path);
  file.temporary = std::move(temporary);
  file.lock = std::move(lock);
  files_.push_back(std::move(file));
  return files_.back().temporary;
}

void SaveTransaction::onRollBack(std::function<void()> action) { rollBackActions_.push_back(std::move(action)); }

void SaveTransaction::onEnd(std::function<void()> action) { endActions_.push_back(std::move(action)); }

void SaveTransaction::commit() {
  std::vector<std::string> folders;
  for (const auto& file : files_) {
    if (file.kind == Kind::made) {
      folders.push_back(detail::folderOf(file.target));
    }
  }
  {
    FolderTurns turn(std::move(folders));
    // All names are looked at before any is given: a save that another overtook keeps none.
    for (const auto& file : files_) {
      if (file.kind == Kind::made && fileIdentity(file.target) != file.before) {
        const std::string path = file.path;
        rollBack();
        QV_THROW(SaveOvertakenException(path));
      }
    }
    for (auto& file : files_) {
      if (file.kind != Kind::made) {
        continue;
      }
      if (::rename(file.temporary.c_str(), file.target.c_str()) != 0) {
        const int error = errno;
        rollBack();
        QV_THROW(Exception(writeFailure(file.path, error)));
      }
      file.renamed = true;
    }
  }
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
  for (auto& file : files_) {
    file.lock.release();
  }
}

}  // namespace vornak
