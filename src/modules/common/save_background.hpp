#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <time.h>

#include "device/types/device_type.hpp"
#include "modules/common/save_interface.hpp"
#include "qvInterface/qvCore/nodes/FileFormatProperties.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeTree.hpp"
#include "threading/exception_handler.hpp"
#include "threading/runnable.hpp"
#include "utils/shared_maker.hpp"

namespace vornak::detail {

struct SaveRequest {
  std::string fileName;
  FileFormatProperties properties;
  CoreNodeTree tree;
  std::string hdf5Name;
  DeviceType deviceType;
};

// A save that failed: the folder and file name it was asked for, and why.
struct SaveFailure {
  std::string file;
  std::exception_ptr failure;
};

// A module's background save thread: producers queue requests holding private copies of
// their data and go on; the thread writes them one by one, in order. While more than 200
// requests wait, each new continuing autosave (mode 2) drops the oldest waiting mode-2
// request. When the thread stops it first writes what is queued, as long as its join time
// allows; what it could not write by then stays queued, for `writeQueuedHere` or the next
// start. A module whose thread has ended (which stops this one) writes on the caller's
// thread instead (`writeQueuedHere`).
class SaveBackground : public threading::Runnable, public utils::SharedMaker<SaveBackground> {
public:
  static constexpr std::size_t maxWaiting = 200;

  // Queues the tree's data (its chunks leave `tree`); returns the pending count.
  std::uint64_t saveTransfer(CoreNodeTree& tree, const std::string& fileName, const FileFormatProperties& properties,
                             const std::string& hdf5Name, const DeviceType& deviceType);
  // Queues a copy chosen by `properties.mode`: for mode 2 only chunks newer than those already
  // handed to a save, else all chunks (mode 1: the selected ones). Returns the pending count.
  std::uint64_t saveCopy(const CoreNodeTree& tree, const std::string& fileName, const FileFormatProperties& properties,
                         const std::string& hdf5Name, const DeviceType& deviceType);
  // Requests queued plus the one being written.
  std::uint64_t numPendingRequests() const { return pending_; }
  // The saves that failed since the previous call, oldest first.
  std::vector<SaveFailure> takeFailures();
  // The folder and file name of the request being written; empty when none is.
  std::string fileBeingWritten();
  // Drops every queued request, not the one being written; their folders and file names.
  std::vector<std::string> dropQueued();
  // On the calling thread: writes every queued request, in order, after the one this thread
  // may be writing (a wait that the caller's stop check ends). Failures are kept as the thread
  // keeps them.
  void writeQueuedHere();
  // Called on this thread after each request it wrote, with no lock held; the owner clears it
  // before it goes away, which waits for a call in progress.
  void onWritten(std::function<void()> callback);
  // A count that grows while the thread writes (the processor time it has spent, and the
  // requests it has finished): a wait for a long save goes on while it grows.
  std::uint64_t progress() const;

  void start() override;
  void requestStop() override;
  void stop() override;
  void pre() override;
  void run() override;
  void post() override;

private:
  friend class utils::SharedMaker<SaveBackground>;
  SaveBackground(std::string name, threading::ExceptionHandler& handler, std::string sessionDirectoryName);

  std::uint64_t push(SaveRequest request, std::unique_lock<std::mutex> lock);
  void tryRun();
  // Takes the oldest queued request and writes it; false when none was queued. Holds the
  // write mutex throughout, so that requests are written one at a time and in order, whoever
  // writes them; a `stoppable` wait for it asks the calling thread's stop check.
  bool writeNext(bool stoppable = false);
  void saveOne(SaveRequest& request);
  // After a request this thread wrote.
  void written() noexcept;
  void keepFailure(std::exception_ptr failure, const SaveRequest& request);
  void setStopFlag();

  std::deque<SaveRequest> queue_;
  std::atomic<std::uint64_t> pending_{0};
  std::atomic<std::uint64_t> finished_{0};
  bool stopFlag_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::string, std::uint64_t> newestChunk_;
  std::vector<SaveFailure> failures_;
  // The file of the request being written; empty between requests.
  std::string writing_;
  std::timed_mutex writeMutex_;
  std::mutex callbackMutex_;
  std::function<void()> onWritten_;
  // The processor-time clock of the thread while it runs.
  std::atomic<bool> hasClock_{false};
  std::atomic<clockid_t> clock_{};
  SaveInterface saveInterface_;
};

}  // namespace vornak::detail
