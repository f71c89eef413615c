#include "qvInterface/qvCore/files/common/SaveTransaction.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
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

#include "foundation/never_destroyed.hpp"
#include "logging/log_record.hpp"

namespace vornak {

namespace bfs = boost::filesystem;

namespace {

// What the system says of a failure, as the end of a sentence of ours: one full stop.
std::string asSentenceEnd(std::string reason) {
  if (!reason.empty() && reason.back() == '.') {
    reason.pop_back();
  }
  return reason + ".";
}

}  // namespace

std::string writeFailure(const std::string& path, int error) {
  if (error == 0) {
    return "Could not write file '" + path + "'.";
  }
  return "Could not write file '" + path + "': " + asSentenceEnd(std::strerror(error));
}

std::string heldFailure(const std::string& path) {
  return "Could not write file '" + path + "': another writer holds the file.";
}

void makeSaveFolder(const std::string& path) {
  boost::system::error_code error;
  bfs::create_directories(path, error);
  if (error) {
    QV_THROW(Exception("Could not make folder '" + path + "': " + asSentenceEnd(error.message())));
  }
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

// What a file system holds when it does not say: the longest name of the common ones.
constexpr long kDefaultNameMax = 255;

// 16 hex digits that differ between processes and hosts (a random start, and the process id for a
// child that a fork gave the same start) and within a process (a count): two saves never take the
// same, unless by a chance that the exclusive creation catches.
std::string newToken() {
  static const std::uint64_t start = [] {
    std::random_device device;
    return (std::uint64_t{device()} << 32) ^ device() ^
           static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }();
  static std::atomic<std::uint64_t> count{0};
  // splitmix64: consecutive counts give unrelated numbers.
  const std::uint64_t process = static_cast<std::uint64_t>(::getpid()) << 40;
  std::uint64_t z = (start ^ process) + (count.fetch_add(1) + 1) * 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  static constexpr char digits[] = "0123456789abcdef";
  std::string token(kTokenDigits, '0');
  for (std::size_t k = 0; k < kTokenDigits; ++k) {
    token[k] = digits[(z >> (60 - 4 * k)) & 0xF];
  }
  return token;
}

bool isHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool isDecimal(std::string_view text) {
  return !text.empty() && text.front() != '0' &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The save's number and whether the file is its anchor, of a name that is a temporary's.
std::optional<std::pair<std::string, bool>> parseTemporaryName(const std::string& name) {
  const std::string_view text(name);
  if (text.size() < kPart.size() || text.substr(text.size() - kPart.size()) != kPart) {
    return std::nullopt;
  }
  const std::size_t mark = text.rfind(kMark);
  if (mark == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view numbers = text.substr(mark + kMark.size(), text.size() - kPart.size() - mark - kMark.size());
  const std::string_view token = numbers.substr(0, kTokenDigits);
  if (token.size() != kTokenDigits || !isHex(token)) {
    return std::nullopt;
  }
  if (numbers.size() == kTokenDigits) {
    return std::pair{std::string(token), true};
  }
  if (numbers[kTokenDigits] != '-' || !isDecimal(numbers.substr(kTokenDigits + 1))) {
    return std::nullopt;
  }
  return std::pair{std::string(token), false};
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Takes the exclusive lock without waiting. False with errno EWOULDBLOCK when another open file
// holds a lock on it; false with another errno when the file system keeps no such locks.
bool lockNow(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

std::string folderOf(const std::string& target) {
  const bfs::path folder = bfs::path(target).parent_path();
  return folder.empty() ? std::string(".") : folder.string();
}

long nameMaxOf(const std::string& folder) {
  const long nameMax = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return nameMax > 0 ? nameMax : kDefaultNameMax;
}

// The folders swept by this process, the oldest forgotten first. A folder is known by its device,
// its inode and (a hash of) its path: an inode that a removed folder leaves is soon given to
// another folder.
class SweptFolders {
public:
  // Whether the folder is new to the record; it is recorded then.
  bool add(const std::string& path, dev_t device, ino_t inode) {
    std::lock_guard guard(lock_);
    const Key key{static_cast<std::uint64_t>(device), static_cast<std::uint64_t>(inode),
                  std::hash<std::string>()(path)};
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
    static auto& turns = neverDestroyed<std::mutex>();
    return turns;
  }

  std::unique_lock<std::mutex> guard_;
  std::vector<detail::HeldFile> held_;
};

}  // namespace

bool isTemporaryName(const std::string& name) { return parseTemporaryName(name).has_value(); }

std::string temporaryName(const std::string& target, std::size_t nameMax, const std::string& token,
                          std::uint64_t index) {
  const std::string suffix =
      std::string(kMark) + token + (index == 0 ? "" : "-" + std::to_string(index)) + std::string(kPart);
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

void removeLeftovers(const std::string& target) {
  static auto& swept = neverDestroyed<SweptFolders>();
  const std::string folder = folderOf(target);
  struct stat folderStatus {};
  if (::stat(folder.c_str(), &folderStatus) != 0 ||
      !swept.add(bfs::absolute(folder).string(), folderStatus.st_dev, folderStatus.st_ino)) {
    return;
  }
  // No commit into the folder runs meanwhile: a save's files are all there, its anchor last.
  const FolderTurns turn({folder});
  struct Save {
    std::vector<std::string> anchors;  // one, but for a number that two saves took by chance
    std::vector<std::string> others;
  };
  std::map<std::string, Save> saves;
  boost::system::error_code error;
  for (bfs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    if (const auto parsed = parseTemporaryName(entry->path().filename().string())) {
      Save& save = saves[parsed->first];
      (parsed->second ? save.anchors : save.others).push_back(entry->path().string());
    }
  }
  for (const auto& [token, save] : saves) {
    // A lock that cannot be taken is held by a save that writes these files, or cannot be told
    // on this file system: either way they stay.
    std::vector<std::pair<HeldFile, struct stat>> anchors;
    for (const auto& path : save.anchors) {
      // Opened for writing where it can be: a network file system grants the exclusive lock
      // only to a writer.
      int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
      if (fd < 0) {
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
      }
      HeldFile anchor(fd);
      struct stat held {};
      if (fd < 0 || ::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || !lockNow(fd)) {
        break;
      }
      anchors.emplace_back(std::move(anchor), held);
    }
    if (anchors.size() != save.anchors.size()) {
      continue;
    }
    // The anchors come last: files without one are of a save that ended while it removed them.
    for (const auto& path : save.others) {
      struct stat status {};
      if (::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
        ::unlink(path.c_str());
      }
    }
    for (std::size_t k = 0; k < anchors.size(); ++k) {
      struct stat named {};
      if (::lstat(save.anchors[k].c_str(), &named) == 0 && sameFile(anchors[k].second, named)) {
        ::unlink(save.anchors[k].c_str());
      }
    }
    logging::debug() << "Removed in '" << folder << "' the temporary files of save " << token
                     << ", which nobody writes any more.";
  }
}

}  // namespace detail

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
  File file{path, path, {}, Kind::inPlace, 0, false, false, {}, {}};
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
  if (inPlace && bfs::exists(status)) {
    // A file that cannot be opened here is not locked: the writer's own open then says why.
    detail::HeldFile held(::open(file.target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    if (held.descriptor() >= 0 && !detail::lockNow(held.descriptor()) && errno == EWOULDBLOCK) {
      QV_THROW(Exception(heldFailure(path)));
    }
    file.lock = std::move(held);
    files_.push_back(std::move(file));
    return path;
  }
  file.kind = Kind::made;
  detail::removeLeftovers(file.target);
  file.before = detail::fileIdentity(file.target);
  makeTemporary(file);
  files_.push_back(std::move(file));
  return files_.back().temporary;
}

void SaveTransaction::makeTemporary(File& file) {
  const std::string folder = detail::folderOf(file.target);
  auto known = std::find_if(folders_.begin(), folders_.end(), [&folder](const Folder& f) { return f.path == folder; });
  long nameMax = detail::nameMaxOf(folder);
  int error = EEXIST;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const bool anchor = known == folders_.end();
    const std::string token = anchor ? detail::newToken() : known->token;
    const std::uint64_t index = anchor ? 0 : known->next++;
    const std::string name = detail::temporaryName(file.target, static_cast<std::size_t>(nameMax), token, index);
    const std::string temporary = (bfs::path(folder) / name).string();
    detail::HeldFile made(::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
    if (made.descriptor() < 0) {
      error = errno;
      if (error == ENAMETOOLONG && nameMax > 0) {
        // The file system holds less than it says: the suffix alone then.
        nameMax = 0;
        continue;
      }
      if (error == EEXIST) {
        continue;
      }
      break;
    }
    if (anchor) {
      // A sweep that found the anchor before it was locked took the lock, and removes it: the
      // file is given up and another made. One that removed it already leaves the name to
      // another file, or to none.
      if (!detail::lockNow(made.descriptor()) && errno == EWOULDBLOCK) {
        continue;
      }
      struct stat held {};
      struct stat named {};
      if (::fstat(made.descriptor(), &held) != 0 || ::stat(temporary.c_str(), &named) != 0 ||
          !detail::sameFile(held, named)) {
        continue;
      }
      folders_.push_back(Folder{folder, token, 1});
      file.lock = std::move(made);
    }
    file.anchor = anchor;
    file.temporary = temporary;
    return;
  }
  QV_THROW(Exception(writeFailure(file.path, error)));
}

void SaveTransaction::onRollBack(std::function<void()> action) { rollBackActions_.push_back(std::move(action)); }

void SaveTransaction::onEnd(std::function<void()> action) { endActions_.push_back(std::move(action)); }

void SaveTransaction::commit() {
  std::vector<std::string> folders;
  for (const auto& folder : folders_) {
    folders.push_back(folder.path);
  }
  {
    detail::FolderTurns turn(std::move(folders));
    // All names are looked at before any is given: a save that another overtook keeps none.
    for (const auto& file : files_) {
      if (file.kind == Kind::made && detail::fileIdentity(file.target) != file.before) {
        const std::string path = file.path;
        rollBack();
        QV_THROW(SaveOvertakenException(path));
      }
    }
    // The anchors last: a folder's other temporary files are never left without theirs.
    for (const bool anchors : {false, true}) {
      for (auto& file : files_) {
        if (file.kind != Kind::made || file.anchor != anchors) {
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
  for (const bool anchors : {false, true}) {
    for (const auto& file : files_) {
      if ((file.kind == Kind::made && file.anchor != anchors) || (file.kind != Kind::made && anchors)) {
        continue;
      }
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
