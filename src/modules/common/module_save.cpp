#include "modules/common/module_save.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <thread>

#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "modules/common/basic_core_module.hpp"
#include "modules/common/module_param_factory.hpp"
#include "modules/common/module_save_nodes.hpp"
#include "logging/exception_logging.hpp"
#include "threading/stop_check.hpp"
#include "utils/text/text_utils.hpp"
#include "utils/text/xml_escape.hpp"

namespace vornak {

namespace detail {

std::string saveThreadName(const std::string& moduleName) {
  std::string name = moduleName;
  if (!name.empty()) {
    name.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(name.front())));
  }
  return "SaveBackground" + name;
}

}  // namespace detail

namespace {

bool holdsData(const CoreNodeTree& tree) {
  for (const auto& [path, node] : tree) {
    if (node && !node->empty()) {
      return true;
    }
  }
  return false;
}

// Every node with all of its chunks: the nodes of a module's results need not hold as many
// chunks as each other (a signal that came later, a node cut to its history), and a save
// writes each of them whole.
void copyEachNode(const CoreNodeTree& results, CoreNodeTree& copy) {
  for (const auto& [path, node] : results) {
    if (!node || node->empty()) {
      continue;
    }
    auto target = node->copyEmpty();
    node->copyTo(target, node->size());
    copy.insert(path, target);
  }
}

std::string cleanFileName(std::string name) {
  xmlEscapeCritical(name);
  sanitizeFilename(name);
  return name;
}

// Saves that a module did not write, each with its file: the end of a module raises those of a
// save it served together with the others, naming each once.
class SavesNotWritten : public QVAPIException {
public:
  SavesNotWritten(std::string text, std::vector<detail::SaveFailure> saves)
      : QVAPIException(std::move(text)), saves_(std::move(saves)) {}
  const std::vector<detail::SaveFailure>& saves() const { return saves_; }

private:
  std::vector<detail::SaveFailure> saves_;
};

// Adds the save that `unwritten` names, or those its failure already lists.
void addUnwritten(std::vector<detail::SaveFailure>& saves, const detail::SaveFailure& unwritten) {
  try {
    std::rethrow_exception(unwritten.failure);
  } catch (const SavesNotWritten& e) {
    saves.insert(saves.end(), e.saves().begin(), e.saves().end());
  } catch (...) {
    saves.push_back(unwritten);
  }
}

}  // namespace

ModuleSave::ModuleSave(threading::ExceptionCarrier& carrier, const std::string& sessionDirectoryName,
                       BasicCoreModule& module, std::string& directory, std::string fileName, std::string hdf5Name)
    : module_(module),
      saveBackground_(utils::SharedMaker<detail::SaveBackground>::makeShared(detail::saveThreadName(module.name()),
                                                                             carrier, sessionDirectoryName)),
      directory_(directory),
      fileName_(std::move(fileName)),
      hdf5Name_(std::move(hdf5Name)) {
  ModuleParamFactory factory(module.params_, module.paramMutex_);
  fileFormatParam_ = factory.make(ModuleSaveNodes::fileFormat).bindReference(fileFormat_).makeAndRegister();
  ModuleNode<std::string> directoryNode = ModuleSaveNodes::directory;
  directoryNode.defaultValue = directory_;
  directoryParam_ = factory.make(directoryNode).bindReference(directory_).onChange(module, &BasicCoreModule::restart)
                        .makeAndRegister();
  ModuleNode<std::string> fileNameNode = ModuleSaveNodes::fileName;
  fileNameNode.defaultValue = fileName_;
  fileNameParam_ =
      factory.make(fileNameNode).bindReference(fileName_).onChange(*this, &ModuleSave::onChangeFileName).makeAndRegister();
  csvSeparatorParam_ = factory.make(ModuleSaveNodes::csvSeparator).bindReference(csvSeparator_).makeAndRegister();
  csvLocaleParam_ = factory.make(ModuleSaveNodes::csvLocale).bindReference(csvLocale_).makeAndRegister();
  saveParam_ = factory.make(ModuleSaveNodes::save).onChange(*this, &ModuleSave::onChangeSave).makeAndRegister();
  saveOnReadParam_ = factory.make(ModuleSaveNodes::saveOnRead).bindReference(saveOnRead_).makeAndRegister();
  // "save/save" reads 0 as soon as the last request is written, also while the module thread
  // waits for a server that stopped answering.
  saveBackground_->onWritten([this] { handleSaveParam(); });
  module.moduleSave_ = this;
}

ModuleSave::~ModuleSave() {
  module_.moduleSave_ = nullptr;
  // A save thread left running (a writer that did not end in its join time) reports nothing
  // here any more.
  saveBackground_->onWritten(nullptr);
  detail::doTryAndCatch([this] { saveBackground_->stop(); }, "ModuleSave dtor");
}

void ModuleSave::addStart(threading::Runnable& moduleThread) { moduleThread.addStartChild(saveBackground_); }

void ModuleSave::onChangeSave() {
  const bool on = saveParam_->getInt() != 0;
  std::lock_guard lock(stateMutex_);
  saveRequested_ = on;
  saveIdle_ = !on;
}

void ModuleSave::onChangeFileName() {
  const std::string cleaned = cleanFileName(fileName());
  {
    std::lock_guard lock(module_.paramMutex_);
    fileName_ = cleaned;
  }
  if (fileNameParam_->getString() != cleaned) {
    fileNameParam_->set(cleaned);
  }
  module_.restart();
}

FileFormatProperties ModuleSave::ownProperties() const {
  // Also read on a caller's thread (`serveBeside`): the parameters' bindings change under the
  // parameter mutex.
  std::lock_guard lock(module_.paramMutex_);
  FileFormatProperties properties;
  properties.format = static_cast<std::int32_t>(fileFormat_);
  properties.csvSeparator = csvSeparator_;
  properties.csvLocale = csvLocale_;
  properties.directory = directory_;
  properties.mode = 0;
  properties.structure = FileFormatProperties::FileStructure{};
  return properties;
}

std::string ModuleSave::fileName() const {
  std::lock_guard lock(module_.paramMutex_);
  return fileName_;
}

void ModuleSave::queueTransfer(const CoreNodeTree& results, const LazyDeviceType& device) {
  saveTree_.clear();
  copyEachNode(results, saveTree_);
  saveBackground_->saveTransfer(saveTree_, fileName(), ownProperties(), hdf5Name_, device.get());
}

void ModuleSave::markBusy() {
  std::lock_guard lock(stateMutex_);
  saveIdle_ = false;
  saveParam_->forceSet(1);
}

std::exception_ptr ModuleSave::noResults() const {
  if (readTook_) {
    return std::make_exception_ptr(
        QVAPIException("No file was written: the " + module_.name() +
                       " module holds no results to save. A read hands the results over and keeps none: save before "
                       "read(), or set save/saveonread to 1 so that every read saves what it returns."));
  }
  return std::make_exception_ptr(QVAPIException("No file was written: the " + module_.name() +
                                                " module holds no results to save: nothing has been measured yet."));
}

void ModuleSave::handleSaving(const CoreNodeTree& results, const LazyDeviceType& device) {
  const bool held = holdsData(results);
  if (held) {
    readTook_ = false;
  }
  resultsHeld_ = held;
  if (saveRequested_) {
    std::exception_ptr failure;
    if (!held) {
      failure = noResults();
    } else {
      try {
        queueTransfer(results, device);
      } catch (const threading::WaitStopped&) {
        throw;
      } catch (const std::exception& e) {
        // What failed is the save, whatever step of it: the module measures on.
        failure = notWritten({{currentFile(), std::make_exception_ptr(QVAPIException(
                                                  std::string("its results could not be handed to the save thread: ") +
                                                  e.what()))}});
      }
    }
    if (failure && serving_) {
      servingFailure_ = failure;
    } else if (failure) {
      report(detail::SaveFailure{currentFile(), failure});
    }
    saveRequested_ = false;
  }
  handleSaveParam();
}

void ModuleSave::serveRequest(const std::optional<std::string>& fileName) {
  std::string cleaned = this->fileName();
  if (fileName) {
    cleaned = cleanFileName(*fileName);
    {
      // The results go out under the new name before the new name starts the module over.
      std::lock_guard lock(module_.paramMutex_);
      fileName_ = cleaned;
    }
    saveRequested_ = true;
  }
  if (!saveRequested_) {
    return;
  }
  markBusy();
  serving_ = true;
  servingFailure_ = nullptr;
  struct Served {
    bool& serving;
    ~Served() { serving = false; }
  } served{serving_};
  module_.serveSaves();
  std::exception_ptr failure = std::exchange(servingFailure_, nullptr);
  // A module that had nothing to hand over (a sweeper before its first device) did not take
  // the request.
  if (saveRequested_.exchange(false)) {
    failure = noResults();
  }
  if (!module_.onModuleThread()) {
    // The module thread has ended, and the save thread with it: nobody else would write it.
    saveBackground_->writeQueuedHere();
    auto failed = saveBackground_->takeFailures();
    if (!failure) {
      failure = notWritten(failed);
    } else {
      for (auto& save : failed) {
        report(std::move(save));
      }
    }
  }
  handleSaveParam();
  if (fileNameParam_->getString() != cleaned) {
    fileNameParam_->setWithoutCallback(cleaned);
    try {
      module_.restart();
    } catch (const threading::WaitStopped&) {
      throw;
    } catch (const std::exception&) {
      module_.reportRestartFailure(std::current_exception());
    }
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
}

bool ModuleSave::serveBeside(const std::optional<std::string>& fileName) {
  CoreNodeTree copy;
  DeviceType device;
  if (!module_.copyResultsBeside(copy, device)) {
    return false;
  }
  const std::string current = this->fileName();
  const std::string name = fileName ? cleanFileName(*fileName) : current;
  if (!holdsData(copy)) {
    std::rethrow_exception(noResults());
  }
  markBusy();
  saveBackground_->saveTransfer(copy, name, ownProperties(), hdf5Name_, device);
  // A save that "save/save" asked for is this one.
  saveRequested_ = false;
  if (name != current) {
    fileNameParam_->setWithoutCallback(name);
    module_.restartAtNextPass();
  }
  return true;
}

void ModuleSave::noteRead() {
  if (resultsHeld_) {
    readTook_ = true;
  }
}

std::exception_ptr ModuleSave::waitWritten(std::chrono::milliseconds stall, const std::exception_ptr& served) {
  // In slices: the save thread may end meanwhile (the module thread failed), and Ctrl-C ends
  // the wait.
  auto progress = saveBackground_->progress();
  auto moved = std::chrono::steady_clock::now();
  bool stalled = false;
  while (saveBackground_->numPendingRequests() != 0 && saveBackground_->isRunning()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    threading::checkStop();
    const auto now = std::chrono::steady_clock::now();
    if (const auto mark = saveBackground_->progress(); mark != progress) {
      progress = mark;
      moved = now;
    } else if (now - moved >= stall) {
      stalled = true;
      break;
    }
  }
  if (!saveBackground_->isRunning()) {
    saveBackground_->writeQueuedHere();
  }
  std::vector<detail::SaveFailure> saves;
  if (served) {
    addUnwritten(saves, {currentFile(), served});
  }
  {
    // In one step with `handleSaveParam`, which the save thread may be in: it takes a failure
    // and reports it under this lock, so each failure is either reported (and taken back here)
    // or still kept by the save thread, never between the two.
    std::lock_guard state(stateMutex_);
    {
      // Handed to the next call, which has not come: the end of the module is that call.
      std::lock_guard lock(reportedMutex_);
      for (auto& reported : reported_) {
        if (module_.takeReported(reported.failure)) {
          addUnwritten(saves, reported);
        }
      }
      reported_.clear();
    }
    for (auto& failed : saveBackground_->takeFailures()) {
      saves.push_back(std::move(failed));
    }
  }
  if (stalled) {
    // Those behind a writer that hangs are dropped, so that what is reported unwritten stays so.
    const std::string seconds = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(stall).count());
    if (const auto hung = saveBackground_->fileBeingWritten(); !hung.empty()) {
      saves.push_back({hung, std::make_exception_ptr(QVAPIException(
                                 "its writer has made no progress for " + seconds +
                                 " s; the module ends without waiting for it any longer."))});
    }
    for (auto& dropped : saveBackground_->dropQueued()) {
      saves.push_back({std::move(dropped), std::make_exception_ptr(QVAPIException(
                                               "it was queued behind a save whose writer made no progress."))});
    }
  }
  return notWritten(saves);
}

std::exception_ptr ModuleSave::notWritten(const std::vector<detail::SaveFailure>& saves) const {
  if (saves.empty()) {
    return nullptr;
  }
  std::string text;
  for (const auto& save : saves) {
    text += text.empty() ? "The " + module_.name() + " module did not write the save '" + save.file + "': "
                         : " It did not write the save '" + save.file + "' either: ";
    text += describeFailure(save.failure);
  }
  return std::make_exception_ptr(SavesNotWritten(std::move(text), saves));
}

std::string ModuleSave::currentFile() const {
  std::lock_guard lock(module_.paramMutex_);
  return (std::filesystem::path(directory_) / fileNameParam_->getString()).string();
}

void ModuleSave::report(detail::SaveFailure failure) {
  {
    std::lock_guard lock(reportedMutex_);
    // Those raised meanwhile are done with.
    reported_.erase(std::remove_if(reported_.begin(), reported_.end(),
                                   [this](const auto& kept) { return !module_.isReported(kept.failure); }),
                    reported_.end());
    reported_.push_back(failure);
  }
  module_.reportToNextCall(std::move(failure.failure));
}

void ModuleSave::handleSaveParam() {
  // Failures are handed over before "save/save" reads 0, so that a caller who waits for that
  // meets them. The module thread and the save thread both come here: one at a time, and in
  // the order in which the other side writes. The request is read first, as `handleSaving`
  // queues a save before it clears the request: a cleared request whose save is not counted
  // yet cannot be seen. The count is read before the failures are taken, as a save keeps its
  // failure before it stops counting as pending.
  std::lock_guard lock(stateMutex_);
  const bool requested = saveRequested_;
  const bool allWritten = saveBackground_->numPendingRequests() == 0;
  for (auto& failure : saveBackground_->takeFailures()) {
    report(std::move(failure));
  }
  if (allWritten && !saveIdle_ && !requested) {
    saveIdle_ = true;
    saveParam_->forceSet(0);
  }
}

void ModuleSave::handleSaveOnRead(const CoreNodeTree& results, const LazyDeviceType& device) {
  // A read that returns no data has nothing to save: it leaves no file and opens no directory.
  const bool noData = std::all_of(results.begin(), results.end(),
                                  [](const auto& entry) { return !entry.second || entry.second->emptyChunks(); });
  if (!saveOnRead_ || noData) {
    return;
  }
  markBusy();
  queueTransfer(results, device);
}

bool ModuleSave::saveData(const CoreNodeTree& tree, const std::string& name, const FileFormatProperties& properties,
                          const LazyDeviceType& device) {
  if (properties.mode != 2 && properties.mode != 3 && !saveIdle_) {
    return false;
  }
  FileFormatProperties copy = properties;
  copy.directory = directory_;
  saveBackground_->saveCopy(tree, name, copy, hdf5Name_, device.get());
  std::lock_guard lock(stateMutex_);
  return saveIdle_.exchange(false);
}

bool ModuleSave::saveData(const CoreNodeTree& tree) {
  return saveData(tree, fileName(), ownProperties(), LazyDeviceType(DeviceType()));
}

}  // namespace vornak
