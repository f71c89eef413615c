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
  module.moduleSave_ = this;
}

ModuleSave::~ModuleSave() {
  module_.moduleSave_ = nullptr;
  detail::doTryAndCatch([this] { saveBackground_->stop(); }, "ModuleSave dtor");
}

void ModuleSave::addStart(threading::Runnable& moduleThread) { moduleThread.addStartChild(saveBackground_); }

void ModuleSave::onChangeSave() {
  const bool on = saveParam_->getInt() != 0;
  saveRequested_ = on;
  saveIdle_.exchange(!on);
}

namespace {

std::string cleanFileName(std::string name) {
  xmlEscapeCritical(name);
  sanitizeFilename(name);
  return name;
}

}  // namespace

void ModuleSave::onChangeFileName() {
  const std::string cleaned = cleanFileName(fileName_);
  fileName_ = cleaned;
  if (fileNameParam_->getString() != cleaned) {
    fileNameParam_->set(cleaned);
  }
  module_.restart();
}

FileFormatProperties ModuleSave::ownProperties() const {
  FileFormatProperties properties;
  properties.format = static_cast<std::int32_t>(fileFormat_);
  properties.csvSeparator = csvSeparator_;
  properties.csvLocale = csvLocale_;
  properties.directory = directory_;
  properties.mode = 0;
  properties.structure = FileFormatProperties::FileStructure{};
  return properties;
}

void ModuleSave::queueTransfer(const CoreNodeTree& results, const LazyDeviceType& device) {
  saveTree_.clear();
  copyTo(results, saveTree_);
  saveBackground_->saveTransfer(saveTree_, fileName_, ownProperties(), hdf5Name_, device.get());
}

std::exception_ptr ModuleSave::noResults() const {
  // Mostly a save after a read: the read took the results over, as reads do.
  return std::make_exception_ptr(
      QVAPIException("No file was written: the " + module_.name() +
                     " module holds no results to save. A read hands the results over and keeps none: save before "
                     "read(), or set save/saveonread to 1 so that every read saves what it returns."));
}

void ModuleSave::handleSaving(const CoreNodeTree& results, const LazyDeviceType& device) {
  if (saveRequested_) {
    if (holdsData(results)) {
      queueTransfer(results, device);
    } else if (serving_) {
      servingFailure_ = noResults();
    } else {
      report(noResults(), currentFile());
    }
    saveRequested_ = false;
  }
  handleSaveParam();
}

void ModuleSave::serveRequest(const std::optional<std::string>& fileName) {
  std::string cleaned = fileName_;
  if (fileName) {
    cleaned = cleanFileName(*fileName);
    // The results go out under the new name before the new name starts the module over.
    fileName_ = cleaned;
    saveRequested_ = true;
  }
  if (!saveRequested_) {
    return;
  }
  {
    std::lock_guard lock(module_.moduleMutex_);
    saveIdle_ = false;
    saveParam_->forceSet(1);
  }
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
  handleSaveParam();
  if (fileNameParam_->getString() != cleaned) {
    fileNameParam_->setWithoutCallback(cleaned);
    module_.restart();
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
}

std::exception_ptr ModuleSave::waitWritten(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (saveBackground_->numPendingRequests() != 0 && saveBackground_->isRunning() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    threading::checkStop();
  }
  std::string file;
  std::string why;
  std::exception_ptr failure = saveBackground_->takeFailure(&file);
  if (!failure) {
    // Handed to the next call, which has not come: the end of the module is that call.
    std::lock_guard lock(reportedMutex_);
    if (reported_ && module_.takeReported(reported_)) {
      failure = reported_;
      file = reportedFile_;
    }
  }
  if (failure) {
    why = describeFailure(failure);
  } else if (const auto left = saveBackground_->numPendingRequests(); left != 0) {
    file = currentFile();
    why = std::to_string(left) + " save request(s) were not written within " +
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) + " s.";
  } else {
    return nullptr;
  }
  return notWritten(file, why);
}

std::exception_ptr ModuleSave::notWritten(const std::string& file, const std::string& why) const {
  return std::make_exception_ptr(QVAPIException("The " + module_.name() + " module did not write the save '" +
                                                file + "': " + why));
}

std::string ModuleSave::currentFile() const {
  std::lock_guard lock(module_.paramMutex_);
  return (std::filesystem::path(directory_) / fileNameParam_->getString()).string();
}

void ModuleSave::report(std::exception_ptr failure, std::string file) {
  {
    std::lock_guard lock(reportedMutex_);
    reported_ = failure;
    reportedFile_ = std::move(file);
  }
  module_.reportToNextCall(std::move(failure));
}

void ModuleSave::handleSaveParam() {
  const std::uint64_t pending = saveBackground_->numPendingRequests();
  // Handed over before "save/save" reads 0, so that a caller who waits for that meets it.
  std::string file;
  if (auto failure = saveBackground_->takeFailure(&file)) {
    report(std::move(failure), std::move(file));
  }
  std::lock_guard lock(module_.moduleMutex_);
  if (pending == 0 && !saveIdle_) {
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
  saveParam_->forceSet(1);
  saveIdle_.exchange(false);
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
  return saveIdle_.exchange(false);
}

bool ModuleSave::saveData(const CoreNodeTree& tree) {
  return saveData(tree, fileName_, ownProperties(), LazyDeviceType(DeviceType()));
}

}  // namespace vornak
