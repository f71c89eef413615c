#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "modules/common/basic_core_module.hpp"
#include "modules/common/module_param.hpp"
#include "qvInterface/qvCore/nodes/FileFormatProperties.hpp"
#include "qvInterface/qvCore/nodes/StreamingTransition.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeTree.hpp"
#include "utils/shared_maker.hpp"

namespace vornak {

class CSVInterface;
class HDF5Interface;
class MATInterfaceWrapper;
class ZViewInterface;

// Writes streamed node data to files in the background. A producer hands over one chunk of
// every node at a time together with the streaming transitions inside it (where saving starts
// or stops, and in which file format); the module thread keeps the nodes of its filter, cuts
// them at the transitions and saves every piece below "<base>/<session>/stream_NNN". Emptied
// chunks go back to the producer for reuse.
class SaveEngine final : public BasicCoreModule, public utils::SharedMaker<SaveEngine> {
public:
  static constexpr const char* moduleName = "saveEngine";

  SaveEngine(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& baseDirectory,
             const std::string& sessionName);
  ~SaveEngine() override;

  void pre() override;
  void run() override;

  // Producer side, from any thread. Queues `chunks` chunks of every node of `source` with one
  // transition list and hands back the emptied chunks of earlier saves in `recycled`; returns
  // the number of chunks waiting.
  std::size_t transfer(const CoreNodeTree& source, const std::vector<StreamingTransition>& transitions,
                       std::size_t chunks, CoreNodeTree& recycled);
  // Only these node paths are saved from the next pass on; an empty list is ignored.
  void setNodesFilter(const std::vector<std::string>& paths);
  bool updateFileFormat(unsigned format);
  std::string makeSessionDirectoryFullPath() const;
  // Passes that took a queued chunk and finished with it, whether or not that changed a
  // published value: the one exact signal that a hand-over has been dealt with.
  std::uint64_t finishedPasses() const { return finishedPasses_.load(std::memory_order_acquire); }

protected:
  double doProgress() override { return 0.0; }
  bool doTimestamp(std::uint64_t& stamp) override { return getTimeStampImpl(stamp, moduleTimestamp_); }

private:
  std::uint64_t saveData(const CoreNodeTree& tree, const FileFormatProperties& properties, bool newDirectory);
  void updateDirectoryCountersAndFileFormat(bool newDirectory, const FileFormatProperties& properties);
  bool updateBaseDirectory(const std::string& baseDirectory);
  void saveStage(const std::vector<StreamingTransition>& transitions, bool filterChanged, std::uint64_t& bytes);
  void reportError(const Exception& error);
  void makeWriters();

  CoreNodeTree workTree_;
  CoreNodeTree queueTree_;
  std::deque<std::vector<StreamingTransition>> transitionQueue_;
  CoreNodeTree recycleTree_;
  boost::filesystem::path sessionDirectory_;
  std::uint64_t savedBytes_ = 0;
  std::uint64_t queuedChunks_ = 0;
  std::vector<std::string> pendingNodesFilter_;
  std::vector<std::string> nodesFilter_;
  bool filterChanged_ = false;
  mutable std::mutex queueLock_;
  std::int32_t fileFormat_ = 0;
  std::unique_ptr<CSVInterface> csv_;
  std::unique_ptr<MATInterfaceWrapper> mat_;
  std::unique_ptr<ZViewInterface> zview_;
  std::unique_ptr<HDF5Interface> hdf5_;
  bool segmentClosed_ = false;
  bool savedOnce_ = false;
  std::string directory_;
  std::uint64_t idleCount_ = 0;
  std::set<std::uint32_t> reportedErrors_;
  std::uint64_t moduleTimestamp_ = 0;
  std::atomic<std::uint64_t> finishedPasses_{0};
  std::uint64_t directoryCounter_ = 0;
  std::uint64_t writerCounter_ = 0;  // the counter the directory-bound writers were made for
  bool splitWarned_ = false;
  std::string csvSeparator_;

  std::shared_ptr<ModuleParamInt> savedBytesParam_, queuedChunksParam_, fileFormatParam_;
  std::shared_ptr<ModuleParamString> directoryParam_;
};

}  // namespace vornak
