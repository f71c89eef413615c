#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <string>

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

// A module's background save thread: producers queue requests holding private copies of
// their data and go on; the thread writes them one by one, in order. While more than 200
// requests wait, each new continuing autosave (mode 2) drops the oldest waiting mode-2
// request. When the thread stops it first writes what is queued, as long as its join time
// allows, and reports at warning how many requests it had to drop.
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
  // The failure of the last save that failed since the previous call, else null; `file`, when
  // given, receives the folder and file name of that save.
  std::exception_ptr takeFailure(std::string* file = nullptr);

  void start() override;
  void requestStop() override;
  void stop() override;
  void run() override;
  void post() override;

private:
  friend class utils::SharedMaker<SaveBackground>;
  SaveBackground(std::string name, threading::ExceptionHandler& handler, std::string sessionDirectoryName);

  std::uint64_t push(SaveRequest request, std::unique_lock<std::mutex> lock);
  void tryRun();
  void saveOne(SaveRequest& request);
  void keepFailure(std::exception_ptr failure, const SaveRequest& request);
  void setStopFlag();

  std::deque<SaveRequest> queue_;
  std::atomic<std::uint64_t> pending_{0};
  bool stopFlag_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::string, std::uint64_t> newestChunk_;
  std::exception_ptr failure_;
  std::string failedFile_;
  SaveInterface saveInterface_;
};

}  // namespace vornak::detail
