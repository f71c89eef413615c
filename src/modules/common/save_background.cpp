/*
 * Turns save requests from producer threads into files, one at a time. Producers queue trees of
 * their own under mutex_; the save thread sleeps on wake_, takes the oldest request and hands it
 * to saveInterface_. A second mutex, writeMutex_, is held for the whole of a write, so that
 * another thread can drain the same queue without two writes overlapping. writeMutex_ is taken
 * first, and mutex_ is let go before the slow write so that producers are not held up. A stop ends
 * the waiting, and post() then writes what is still queued while time allows.
 */
#include "modules/common/save_background.hpp"

#include <chrono>
#include <filesystem>
#include <utility>

#include <pthread.h>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/regex.hpp>

#include "foundation/Exception.hpp"
#include "foundation/never_destroyed.hpp"
#include "logging/log_record.hpp"
#include "qvInterface/qvCore/nodes/ChunkHeader.hpp"
#include "threading/stop_check.hpp"

namespace vornak::detail {

namespace {

// What the thread may spend writing queued requests once asked to stop: below the join
// time-out, so that the thread still ends in time.
constexpr std::chrono::milliseconds drainTime{9000};

// Takes the chunks of every node over into a fresh tree.
CoreNodeTree takeOver(const CoreNodeTree& source) {
  // The constness covers the tree, not the nodes behind its pointers: they stay in `source` but
  // give up their chunks.
  CoreNodeTree target;
  for (const auto& [path, node] : source) {
    auto copy = node->copyEmpty();
    node->transfer(copy, node->size());
    target.insert(path, copy);
  }
  return target;
}

}  // namespace

SaveBackground::SaveBackground(std::string name, threading::ExceptionHandler& handler,
                               std::string sessionDirectoryName)
    : threading::Runnable(std::move(name), handler, threading::Runnable::defaultJoinTimeout),
      saveInterface_(std::move(sessionDirectoryName)) {}

std::uint64_t SaveBackground::saveTransfer(CoreNodeTree& tree, const std::string& fileName,
                                           const FileFormatProperties& properties, const std::string& hdf5Name,
                                           const DeviceType& deviceType) {
  std::unique_lock lock(mutex_);
  SaveRequest request{fileName, properties, takeOver(tree), hdf5Name, deviceType};
  return push(std::move(request), std::move(lock));
}

std::uint64_t SaveBackground::saveCopy(const CoreNodeTree& tree, const std::string& fileName,
                                       const FileFormatProperties& properties, const std::string& hdf5Name,
                                       const DeviceType& deviceType) {
  // Held from the look at newestChunk_ to its update; otherwise two autosaves could both take the
  // same chunks.
  std::unique_lock lock(mutex_);
  // Counts requests of every mode. With 200 waiting nothing is dropped and the queue grows to 201;
  // the next mode-2 request drops one and brings it back to 201.
  if (queue_.size() > maxWaiting && properties.mode == 2) {
    // Only requests of a continuing autosave make room, and only for each other.
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (it->properties.mode == 2) {
        queue_.erase(it);
        --pending_;
        logging::warning() << "Saving cannot keep up with the volume of data. Dropping oldest save request";
        break;
      }
    }
  }
  CoreNodeTree copy;
  std::map<std::string, std::uint64_t> newest;
  for (const auto& [path, node] : tree) {
    if (properties.mode == 2) {
      const auto known = newestChunk_.find(path);
      // A path not seen before counts from 0. If the last save of a path ended with a chunk
      // created at 500, this one takes only those created after 500. A node with none is left out,
      // and a tree without nodes is queued all the same.
      auto newer = node->copyDataChunksNewerThan(known == newestChunk_.end() ? 0 : known->second);
      if (newer && !newer->empty()) {
        newest[path] = newer->getLastChunkHeader()->createdtimestamp;
        copy.insert(path, newer);
      }
    } else {
      // A node without chunks has nothing to save and no newest chunk to remember.
      if (node->empty()) {
        continue;
      }
      auto target = node->copyEmpty();
      if (properties.mode == 1) {
        node->copySelectedTo(target, node->size());
      } else {
        node->copyTo(target, node->size());
      }
      copy.insert(path, target);
      // Noted for plain saves as well, so that the next mode-2 save goes on after the chunks found
      // here.
      newest[path] = node->getLastChunkHeader()->createdtimestamp;
    }
  }
  queue_.push_back(SaveRequest{fileName, properties, std::move(copy), hdf5Name, deviceType});
  const std::uint64_t count = ++pending_;
  // Recorded only once the request is queued, so that a failed copy leaves nothing marked saved.
  for (auto& [path, created] : newest) {
    newestChunk_[path] = created;
  }
  lock.unlock();
  wake_.notify_one();
  return count;
}

// Takes over the caller's lock, so that the data is taken and queued under one hold of mutex_. The
// lock is released before the notification, so that the woken thread does not run straight into
// it; one wake-up is enough, since only tryRun waits on wake_.
std::uint64_t SaveBackground::push(SaveRequest request, std::unique_lock<std::mutex> lock) {
  queue_.push_back(std::move(request));
  const std::uint64_t count = ++pending_;
  lock.unlock();
  wake_.notify_one();
  return count;
}

void SaveBackground::start() {
  {
    std::lock_guard lock(mutex_);
    // Cleared before the thread starts; a flag left from the previous stop would make tryRun
    // return without writing.
    stopFlag_ = false;
  }
  threading::Runnable::start();
}

void SaveBackground::setStopFlag() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex that tryRun checks it with: otherwise it could change between that check
    // and the wait, and the notification would be lost.
    stopFlag_ = true;
  }
  wake_.notify_all();
}

void SaveBackground::requestStop() {
  threading::Runnable::requestStop();
  setStopFlag();
}

void SaveBackground::stop() {
  setStopFlag();
  threading::Runnable::stop();
}

void SaveBackground::pre() {
  clockid_t clock{};
  // Has to run on the save thread, as pthread_self names the caller. clock_ is stored before
  // hasClock_, so that progress() on another thread does not read a clock that was not set.
  if (pthread_getcpuclockid(pthread_self(), &clock) == 0) {
    clock_ = clock;
    hasClock_ = true;
  }
}

void SaveBackground::run() {
  try {
    tryRun();
  } catch (const Exception& e) {
    logging::error() << e.info();
  } catch (const boost::exception& e) {
    logging::error() << "Boost exception: " << boost::diagnostic_information(e);
  } catch (const std::exception& e) {
    logging::error() << "std::exception: " << boost::diagnostic_information(e);
  }
}

void SaveBackground::tryRun() {
  {
    std::unique_lock lock(mutex_);
    while (queue_.empty()) {
      if (stopFlag_) {
        return;
      }
      wake_.wait(lock);
    }
    // Stopping with requests still queued: they are left to post(), which writes them against a
    // deadline.
    if (stopFlag_) {
      return;
    }
  }
  // A destructor, so that the owner is told whether writeNext returns or throws; by then writeNext
  // has released both its mutexes.
  struct Written {
    SaveBackground& thread;
    ~Written() { thread.written(); }
  } written{*this};
  writeNext();
}

void SaveBackground::onWritten(std::function<void()> callback) {
  std::lock_guard lock(callbackMutex_);
  onWritten_ = std::move(callback);
}

// Runs from a destructor, perhaps while another exception is passing, so a std::exception from the
// callback is logged here and goes no further. A callback must not call onWritten itself: it would
// wait for the lock held around it.
void SaveBackground::written() noexcept {
  std::lock_guard lock(callbackMutex_);
  if (onWritten_) {
    try {
      onWritten_();
    } catch (const std::exception& e) {
      logging::error() << name() << " could not report a written save: " << e.what();
    }
  }
}

bool SaveBackground::writeNext(bool stoppable) {
  std::unique_lock writing(writeMutex_, std::defer_lock);
  if (stoppable) {
    // Waits in slices, so that a caller asked to stop is not held for the length of another
    // thread's write.
    while (!writing.try_lock_for(threading::stopCheckInterval)) {
      threading::checkStop();
    }
  } else {
    writing.lock();
  }
  std::unique_lock lock(mutex_);
  if (queue_.empty()) {
    return false;
  }
  // From here dropQueued no longer finds the request, though pending_ counts it until saveOne is
  // done.
  SaveRequest request = std::move(queue_.front());
  queue_.pop_front();
  writing_ = (std::filesystem::path(request.properties.directory) / request.fileName).string();
  lock.unlock();
  // Clears the name on every way out. It is destroyed before `writing`, so the name is gone before
  // another thread can begin a write and set its own.
  struct Done {
    SaveBackground& thread;
    ~Done() {
      std::lock_guard lock(thread.mutex_);
      thread.writing_.clear();
    }
  } done{*this};
  saveOne(request);
  return true;
}

void SaveBackground::writeQueuedHere() {
  for (;;) {
    try {
      if (!writeNext(true)) {
        return;
      }
    } catch (const threading::WaitStopped&) {
      throw;
    } catch (const std::exception& e) {
      // Kept with its request; the next one is written all the same.
      logging::error() << "std::exception: " << boost::diagnostic_information(e);
    }
  }
}

void SaveBackground::saveOne(SaveRequest& request) {
  // Runs after keepFailure on every way out, so that whoever sees pending_ fall can already find
  // the failure with takeFailures.
  struct Done {
    SaveBackground& thread;
    ~Done() {
      ++thread.finished_;
      --thread.pending_;
    }
  } done{*this};
  // Keeps paths such as "/dev12/a" or "/DEV12/a" and drops the rest, for example "/dev12" without
  // a further slash.
  static const auto& devicePath =
      neverDestroyed<boost::regex>(R"(^\/dev[0-9]+\/)", boost::regex::perl | boost::regex::icase);
  CoreNodeTree tree = takeOver(request.tree);
  for (auto it = tree.begin(); it != tree.end();) {
    it = boost::regex_search(it->first, devicePath) ? std::next(it) : tree.erase(it);
  }
  std::exception_ptr failed;
  // Failures arrive in two ways: save() returns those it has logged itself and throws the others.
  // Both are kept, and a thrown one goes on to the caller, which logs it.
  try {
    failed = saveInterface_.save(tree, request.properties.directory, request.fileName, request.properties,
                                 request.hdf5Name, request.deviceType);
  } catch (const std::exception&) {
    failed = std::current_exception();
    keepFailure(failed, request);
    throw;
  }
  keepFailure(failed, request);
}

void SaveBackground::keepFailure(std::exception_ptr failure, const SaveRequest& request) {
  if (!failure) {
    return;
  }
  std::lock_guard lock(mutex_);
  failures_.push_back(
      SaveFailure{(std::filesystem::path(request.properties.directory) / request.fileName).string(), std::move(failure)});
}

std::vector<SaveFailure> SaveBackground::takeFailures() {
  std::lock_guard lock(mutex_);
  return std::exchange(failures_, {});
}

std::string SaveBackground::fileBeingWritten() {
  std::lock_guard lock(mutex_);
  return writing_;
}

std::vector<std::string> SaveBackground::dropQueued() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> files;
  for (const auto& request : queue_) {
    files.push_back((std::filesystem::path(request.properties.directory) / request.fileName).string());
  }
  // Only the queued share goes: with three queued and one being written, pending_ falls from 4 to
  // 1.
  pending_ -= queue_.size();
  queue_.clear();
  return files;
}

std::uint64_t SaveBackground::progress() const {
  std::uint64_t spent = 0;
  timespec time{};
  // Nanoseconds plus requests: 2 s and 500 ns with 3 requests finished give 2000000503. Without a
  // running thread only the request count is left.
  if (hasClock_ && isRunning() && clock_gettime(clock_.load(), &time) == 0) {
    spent = static_cast<std::uint64_t>(time.tv_sec) * 1000000000u + static_cast<std::uint64_t>(time.tv_nsec);
  }
  return spent + finished_;
}

void SaveBackground::post() {
  // A module going away still writes what it queued, as far as the join time allows; the rest
  // stays queued for whoever ends the module.
  const auto deadline = std::chrono::steady_clock::now() + drainTime;
  for (;;) {
    // Looked at between requests only: a write begun just before the deadline runs to its end, and
    // no new one starts after it.
    if (std::chrono::steady_clock::now() >= deadline) {
      std::size_t left = 0;
      {
        std::lock_guard lock(mutex_);
        left = queue_.size();
      }
      if (left != 0) {
        logging::warning() << name() << " could not write " << left << " save requests in time; they wait to be "
                           << "written when the module ends.";
      }
      break;
    }
    try {
      if (!writeNext()) {
        break;
      }
    } catch (const std::exception& e) {
      logging::error() << "std::exception: " << boost::diagnostic_information(e);
    }
    written();
  }
  // The clock belongs to this thread, so progress() must stop reading it before the thread ends.
  hasClock_ = false;
}

}  // namespace vornak::detail
