#include "modules/common/save_background.hpp"

#include <chrono>
#include <filesystem>
#include <utility>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/regex.hpp>

#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "qvInterface/qvCore/nodes/ChunkHeader.hpp"

namespace vornak::detail {

namespace {

// What the thread may spend writing queued requests once asked to stop: below the join
// time-out, so that the thread still ends in time.
constexpr std::chrono::milliseconds drainTime{9000};

// Takes the chunks of every node over into a fresh tree.
CoreNodeTree takeOver(const CoreNodeTree& source) {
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
  std::unique_lock lock(mutex_);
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
    stopFlag_ = false;
  }
  threading::Runnable::start();
}

void SaveBackground::setStopFlag() {
  {
    std::lock_guard lock(mutex_);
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
  std::unique_lock lock(mutex_);
  while (queue_.empty()) {
    if (stopFlag_) {
      return;
    }
    wake_.wait(lock);
  }
  if (stopFlag_) {
    return;
  }
  SaveRequest request = std::move(queue_.front());
  queue_.pop_front();
  lock.unlock();
  saveOne(request);
}

void SaveBackground::saveOne(SaveRequest& request) {
  struct Done {
    std::atomic<std::uint64_t>& pending;
    ~Done() { --pending; }
  } done{pending_};
  static const boost::regex& devicePath = *new boost::regex(R"(^\/dev[0-9]+\/)", boost::regex::perl | boost::regex::icase);
  CoreNodeTree tree = takeOver(request.tree);
  for (auto it = tree.begin(); it != tree.end();) {
    it = boost::regex_search(it->first, devicePath) ? std::next(it) : tree.erase(it);
  }
  std::exception_ptr failed;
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
  failure_ = std::move(failure);
  failedFile_ = (std::filesystem::path(request.properties.directory) / request.fileName).string();
}

std::exception_ptr SaveBackground::takeFailure(std::string* file) {
  std::lock_guard lock(mutex_);
  if (file != nullptr) {
    *file = failedFile_;
  }
  return std::exchange(failure_, nullptr);
}

void SaveBackground::post() {
  // A module going away still writes what it queued, as far as the join time allows.
  const auto deadline = std::chrono::steady_clock::now() + drainTime;
  for (;;) {
    std::unique_lock lock(mutex_);
    if (queue_.empty()) {
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      const std::size_t dropped = queue_.size();
      queue_.clear();
      pending_ -= dropped;
      lock.unlock();
      logging::warning() << name() << " dropped " << dropped << " save requests that it could not write in time.";
      return;
    }
    SaveRequest request = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      saveOne(request);
    } catch (const std::exception& e) {
      logging::error() << "std::exception: " << boost::diagnostic_information(e);
    }
  }
}

}  // namespace vornak::detail
