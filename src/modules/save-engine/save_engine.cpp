#include "modules/save-engine/save_engine.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include <boost/filesystem/operations.hpp>

#include "nodes/paths_and_props/path_signal_components.hpp"
#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "modules/common/module_param_factory.hpp"
#include "qvInterface/qvCore/files/csv/CSVInterface.hpp"
#include "qvInterface/qvCore/files/hdf5/HDF5Interface.hpp"
#include "qvInterface/qvCore/files/mat/MATInterface.hpp"
#include "qvInterface/qvCore/files/zview/ZViewInterface.hpp"
#include "utils/data_folder/qv_folder.hpp"
#include "logging/exception_logging.hpp"

namespace vornak {

namespace {

const char* const leafDirectoryBaseName = "stream";
constexpr std::uint64_t idlePassesBeforeClear = 200;

bool anyChunk(const CoreNodeTree& tree) {
  return std::any_of(tree.begin(), tree.end(), [](const auto& entry) { return entry.second && !entry.second->empty(); });
}

// Moves one chunk of every node of `from`, emptied, into the node of the same path in `to`;
// nodes of `to` that `from` lacks grow by an empty chunk (or go when they hold none), so both
// trees keep one chunk count over all their nodes.
void recycleChunks(CoreNodeTree& from, CoreNodeTree& to) {
  for (auto it = to.begin(); it != to.end();) {
    if (!from.contains(it->first)) {
      if (!it->second || it->second->empty()) {
        it = to.erase(it);
        continue;
      }
      it->second->growBy(1);
    }
    ++it;
  }
  for (const auto& [path, node] : from) {
    if (!node || node->empty()) {
      continue;
    }
    auto& target = to[path];
    if (!target) {
      target = node->copyEmpty();
    }
    node->transferAndClear(target, 1);
  }
}

std::string streamDirectoryName(std::uint64_t counter) {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "_%03llu", static_cast<unsigned long long>(counter));
  return std::string(leafDirectoryBaseName) + suffix;
}

}  // namespace

SaveEngine::SaveEngine(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& baseDirectory,
                       const std::string& sessionName)
    : BasicCoreModule(moduleName, carrier, session, baseDirectory, sessionName) {
  sessionDirectory_ = boost::filesystem::path(baseDirectory_) / sessionDirectoryName_;
  directory_ = sessionDirectory_.string();
  makeWriters();
  ModuleParamFactory f(params_, paramMutex_);
  const ModuleParamTraits readOnly = paramOrdinary | paramReadOnly;
  f.makeParam(savedBytesParam_, "savedbytes", ParamLimits<long long>{}, 0LL, readOnly);
  f.makeParam(queuedChunksParam_, "queuedchunks", ParamLimits<long long>{}, 0LL, readOnly);
  f.makeParam(fileFormatParam_, "fileformat", ParamLimits<long long>{}, static_cast<long long>(fileFormat_), readOnly);
  f.makeParam(directoryParam_, "directory", ParamLimits<std::string>{}, directory_, readOnly);
}

SaveEngine::~SaveEngine() {
  // The thread uses the writers and trees; it ends before they go.
  detail::doTryAndCatch([this] { stop(); }, "SaveEngine dtor");
}

void SaveEngine::makeWriters() {
  const std::string directory = sessionDirectory_.string();
  csv_ = std::make_unique<CSVInterface>(directory, leafDirectoryBaseName, directoryCounter_, 0, "", false);
  mat_ = std::make_unique<MATInterfaceWrapper>(directory, leafDirectoryBaseName, directoryCounter_, 0);
  zview_ = std::make_unique<ZViewInterface>(directory, leafDirectoryBaseName, directoryCounter_, false);
  hdf5_ = std::make_unique<HDF5Interface>(directory, leafDirectoryBaseName, directoryCounter_, "", DeviceType(), 0,
                                          false, FileFormatProperties::FileStructure{});
  writerCounter_ = directoryCounter_;
}

void SaveEngine::pre() { setPriority(threading::Runnable::Priority::normal); }

std::size_t SaveEngine::transfer(const CoreNodeTree& source, const std::vector<StreamingTransition>& transitions,
                                 std::size_t chunks, CoreNodeTree& recycled) {
  std::lock_guard lock(queueLock_);
  transferTo(source, queueTree_, chunks);
  transitionQueue_.push_back(transitions);
  while (anyChunk(recycleTree_)) {
    recycleChunks(recycleTree_, recycled);
  }
  return getChunkCount(queueTree_);
}

void SaveEngine::setNodesFilter(const std::vector<std::string>& paths) {
  std::lock_guard lock(queueLock_);
  pendingNodesFilter_ = paths;
}

bool SaveEngine::updateFileFormat(unsigned format) {
  const auto value = static_cast<std::int32_t>(format);
  const bool changed = value != fileFormat_;
  fileFormat_ = value;
  return changed;
}

std::string SaveEngine::makeSessionDirectoryFullPath() const {
  return (boost::filesystem::path(baseDirectory_) / sessionDirectoryName_).string();
}

void SaveEngine::run() {
  handleExternalRequests();
  bool published = false;
  {
    std::lock_guard lock(queueLock_);
    if (!pendingNodesFilter_.empty()) {
      // Kept until a pass saves: a filter that arrives in an idle pass still opens a new directory.
      filterChanged_ = filterChanged_ || (!nodesFilter_.empty() && pendingNodesFilter_ != nodesFilter_);
      nodesFilter_.swap(pendingNodesFilter_);
      pendingNodesFilter_.clear();
    }
  }
  bool haveWork = false;
  std::vector<StreamingTransition> transitions;
  {
    std::lock_guard lock(queueLock_);
    if (getChunkCount(queueTree_) > 0 && !transitionQueue_.empty()) {
      if (getChunkCount(workTree_) == 0 || getChunkCount(recycleTree_) > 1) {
        workTree_.clear();
      } else {
        recycleChunks(workTree_, recycleTree_);
      }
      workTree_.clear();
      transferTo(queueTree_, workTree_, 1);
      transitions = std::move(transitionQueue_.front());
      transitionQueue_.pop_front();
      haveWork = true;
    }
    if (idleCount_ == idlePassesBeforeClear) {
      logging::debug() << "SaveEngine: Long idle time -> recycler clear.";
      recycleTree_.clear();
      workTree_.clear();
    }
    const std::uint64_t queued = getChunkCount(queueTree_) + getChunkCount(workTree_);
    if (queued != queuedChunks_) {
      queuedChunks_ = queued;
      queuedChunksParam_->setWithoutCallback(static_cast<long long>(queued));
      published = true;
    }
  }
  if (haveWork && transitions.empty()) {
    // Without a transition nothing tells whether or how the chunk is to be saved, and no later
    // list belongs to it: it is dropped, but not silently.
    logging::warning() << "SaveEngine: a chunk was handed over without streaming transitions; it is not saved.";
  }
  if (!haveWork || transitions.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (idleCount_ <= idlePassesBeforeClear) {
      ++idleCount_;
    }
    if (published) {
      ++moduleTimestamp_;
    }
    if (haveWork) {
      finishedPasses_.fetch_add(1, std::memory_order_release);
    }
    return;
  }
  std::uint64_t bytes = 0;
  const bool filterChanged = std::exchange(filterChanged_, false);
  try {
    saveStage(transitions, filterChanged, bytes);
  } catch (const Exception& error) {
    reportError(error);
  }
  const std::string current = (sessionDirectory_ / streamDirectoryName(directoryCounter_)).string();
  if (current != directory_ && transitions.back().streamingOn) {
    directory_ = current;
    directoryParam_->setWithoutCallback(directory_);
    published = true;
  }
  if (bytes != savedBytes_) {
    savedBytes_ = bytes;
    savedBytesParam_->setWithoutCallback(static_cast<long long>(bytes));
    published = true;
  }
  if (published) {
    ++moduleTimestamp_;
  }
  finishedPasses_.fetch_add(1, std::memory_order_release);
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void SaveEngine::saveStage(const std::vector<StreamingTransition>& transitions, bool filterChanged,
                           std::uint64_t& bytes) {
  std::vector<const FileFormatProperties*> formats{&transitions.front().fileFormat};
  for (std::size_t i = 1; i < transitions.size(); ++i) {
    if (transitions[i].streamingOn) {
      formats.push_back(&transitions[i].fileFormat);
    }
  }
  const StreamingTransition& last = transitions.back();
  if (last.skipUntimed && last.streamingOn) {
    CoreNodeTree tree;
    for (const auto& path : nodesFilter_) {
      if (const auto found = workTree_.find(path); found != workTree_.end()) {
        tree.insert(path, found->second);
      }
    }
    bytes = saveData(tree, *formats.back(), filterChanged);
    segmentClosed_ = false;
    savedOnce_ = true;
  } else {
    std::vector<CoreNodeTree> trees;
    for (const auto& [path, node] : workTree_) {
      if (std::find(nodesFilter_.begin(), nodesFilter_.end(), path) == nodesFilter_.end()) {
        continue;
      }
      std::vector<std::shared_ptr<QvNode>> parts;
      node->split(parts, transitions, extractDeviceFromPath(path));
      if (trees.size() < parts.size()) {
        trees.resize(parts.size());
      }
      for (std::size_t i = 0; i < parts.size(); ++i) {
        trees[i].insert(path, parts[i]);
      }
    }
    const bool close = formats.size() > 1 || (!last.skipUntimed && !last.streamingOn);
    for (std::size_t i = 0; i < trees.size(); ++i) {
      if (i >= formats.size() && !splitWarned_) {
        splitWarned_ = true;
        logging::warning() << "SaveEngine: the transitions cut a chunk into more pieces than they name file "
                              "formats; the last format is used for the others.";
      }
      const FileFormatProperties& format = *formats[std::min(i, formats.size() - 1)];
      bytes = saveData(trees[i], format, i == 0 && filterChanged);
      savedOnce_ = true;
      if (fileFormat_ == 1 && close) {
        csv_->closeStructureXML();
      }
      segmentClosed_ = close;
    }
  }
  idleCount_ = 0;
}

void SaveEngine::reportError(const Exception& error) {
  if (reportedErrors_.insert(static_cast<std::uint32_t>(error.code())).second) {
    logging::error() << error.info();
  }
}

std::uint64_t SaveEngine::saveData(const CoreNodeTree& tree, const FileFormatProperties& properties,
                                   bool newDirectory) {
  if (fileFormat_ == 1 && newDirectory) {
    csv_->closeStructureXML();
  }
  updateDirectoryCountersAndFileFormat(newDirectory, properties);
  switch (fileFormat_) {
    case 0:
      mat_->save(tree);
      return mat_->getBytesSaved();
    case 1:
      csv_->save(tree, properties.csvLocale);
      return csv_->getBytesSaved();
    case 2:
      zview_->save(tree);
      return zview_->getBytesSaved();
    case 4:
      hdf5_->save(tree);
      return hdf5_->getBytesSaved();
    default:
      return 0;
  }
}

void SaveEngine::updateDirectoryCountersAndFileFormat(bool newDirectory, const FileFormatProperties& properties) {
  const std::int32_t previousFormat = fileFormat_;
  fileFormat_ = properties.format;
  const bool separatorChanged = !csvSeparator_.empty() && csvSeparator_ != properties.csvSeparator;
  csvSeparator_ = properties.csvSeparator;
  csv_->setSeparator(csvSeparator_);
  const bool baseChanged = updateBaseDirectory(properties.directory);
  if (savedOnce_ && (newDirectory || previousFormat != fileFormat_ || separatorChanged || baseChanged ||
                     segmentClosed_)) {
    ++directoryCounter_;
  }
  csv_->updateDirectoryCounter(directoryCounter_);
  mat_->updateDirectoryCounter(directoryCounter_);
  zview_->updateDirectoryCounter(directoryCounter_);
  if (writerCounter_ != directoryCounter_) {
    // The HDF5 writer keeps its file set for one directory.
    hdf5_ = std::make_unique<HDF5Interface>(sessionDirectory_.string(), leafDirectoryBaseName, directoryCounter_, "",
                                            DeviceType(), 0, false, FileFormatProperties::FileStructure{});
    writerCounter_ = directoryCounter_;
  }
}

bool SaveEngine::updateBaseDirectory(const std::string& baseDirectory) {
  bool changed = false;
  // A producer that names no folder keeps the current one instead of writing below the
  // process's working directory.
  if (!baseDirectory.empty() && baseDirectory != baseDirectory_) {
    baseDirectory_ = baseDirectory;
    sessionDirectory_ = boost::filesystem::path(baseDirectory_) / sessionDirectoryName_;
    makeWriters();
    changed = true;
  }
  boost::system::error_code ignored;
  if (!boost::filesystem::exists(sessionDirectory_, ignored)) {
    sessionDirectory_ = boost::filesystem::path(baseDirectory_) / sessionDirectoryName_;
    makeDirectories(sessionDirectory_);
  }
  return changed;
}

}  // namespace vornak
