#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/types/device_type_lookup.hpp"
#include "modules/common/module_param.hpp"
#include "modules/common/save_background.hpp"
#include "qvInterface/qvCore/nodes/FileFormatProperties.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeTree.hpp"
#include "threading/exception_carrier.hpp"

namespace vornak {

class BasicCoreModule;

// The saving of a module: the seven "save/" parameters and the background save thread that
// writes what the module thread queues. "save/save" = 1 asks for a save at the module
// thread's next pass and reads 0 again once everything queued here has been written. A module
// that has one serves saves through the module base: `save(name)` and the end of the module
// hand what the module holds to the save thread before they return (`serveRequest`, or
// `serveBeside` for a module whose results a caller may copy), and the module's end waits
// until the save thread has written it (`waitWritten`). Once the module thread has ended, which
// ends the save thread too, saves are written on the caller's thread before the call returns.
class ModuleSave {
public:
  // `directory` is the module's base-directory text; it and `module` must outlive this.
  ModuleSave(threading::ExceptionCarrier& carrier, const std::string& sessionDirectoryName, BasicCoreModule& module,
             std::string& directory, std::string fileName, std::string hdf5Name);
  // Stops the save thread; the module serves no save through this object any more.
  ~ModuleSave();
  ModuleSave(const ModuleSave&) = delete;
  ModuleSave& operator=(const ModuleSave&) = delete;

  // From the module thread's `pre`: the save thread runs and stops with the module thread.
  void addStart(threading::Runnable& moduleThread);
  // On every pass of the module thread, which must not hold the module mutex; the module's
  // `serveSaves` calls it.
  void handleSaving(const CoreNodeTree& results, const LazyDeviceType& device);
  // Whether "save/save" asked for a save that no pass has served yet.
  bool requestPending() const { return saveRequested_; }
  // On the module thread (or a caller's once it has ended): hands what the module holds now to
  // the save thread, under `fileName` when one is given (which becomes "save/filename"), else
  // under the current name. A new name restarts the module after the results are handed
  // over. On a caller's thread the save is written before this returns. QVAPIException when
  // the module holds nothing to save, or when a save written here failed.
  void serveRequest(const std::optional<std::string>& fileName);
  // On a caller's thread while the module thread runs: the same as `serveRequest` for a module
  // whose results a caller may copy (`BasicCoreModule::copyResultsBeside`), without waiting for
  // the module thread, which may be waiting for a server that stopped answering; a new name
  // starts the run over at the module thread's next pass. False when the module cannot.
  bool serveBeside(const std::optional<std::string>& fileName);
  // Before a read takes the results over: a save that finds none afterwards says so.
  void noteRead();
  // On a caller's thread, for the end of the module: waits while the save thread writes what
  // was queued here, as long as it makes progress (a pause of `stall` ends the wait), and
  // writes on this thread what is left queued once the save thread does not run. Every save
  // not written (`served`, the failure of the save served for the end, then those that failed
  // and were not raised yet, or are still unwritten) comes back as one QVAPIException naming
  // each file; else null.
  std::exception_ptr waitWritten(std::chrono::milliseconds stall, const std::exception_ptr& served);
  // The folder and name a save on request writes under now.
  std::string currentFile() const;
  // When the module thread hands results to a read.
  void handleSaveOnRead(const CoreNodeTree& results, const LazyDeviceType& device);
  // Hands the failures of the save thread to the module's next call, then sets "save/save"
  // back to 0 once nothing queued here is pending.
  void handleSaveParam();
  // Queues a copy of the tree. A plain save (mode 0 or 1) is refused with false while an
  // earlier save through this object is pending; autosaves are always queued. Returns whether
  // no save was pending.
  bool saveData(const CoreNodeTree& tree, const std::string& name, const FileFormatProperties& properties,
                const LazyDeviceType& device);
  bool saveData(const CoreNodeTree& tree);

  const detail::SaveBackground& saveBackground() const { return *saveBackground_; }

private:
  void onChangeSave();
  void onChangeFileName();
  FileFormatProperties ownProperties() const;
  std::string fileName() const;
  void queueTransfer(const CoreNodeTree& results, const LazyDeviceType& device);
  // Marks a save started on this object: "save/save" reads 1 until it is written.
  void markBusy();
  std::exception_ptr noResults() const;
  // Hands a failure of a save to the module's next call, which the end of the module is too.
  void report(detail::SaveFailure failure);
  // A QVAPIException naming every save of the list, with why it was not written; null for an
  // empty list.
  std::exception_ptr notWritten(const std::vector<detail::SaveFailure>& saves) const;

  BasicCoreModule& module_;
  CoreNodeTree saveTree_;
  std::shared_ptr<detail::SaveBackground> saveBackground_;

  // Guards the save state below against the save thread, which sets "save/save" back to 0
  // when it has written the last request, and against a caller's `serveBeside`.
  std::mutex stateMutex_;
  // Set on the module thread, read by a caller who ends the module.
  std::atomic<bool> saveRequested_{false};
  std::atomic<bool> saveIdle_{true};
  // While `serveRequest` runs: a save of no results is raised to its caller, not reported
  // to the next call.
  bool serving_ = false;
  std::exception_ptr servingFailure_;
  // Whether the results held data at the last pass, and whether a read has taken them since
  // they last held any: a save of no results says which it found.
  std::atomic<bool> resultsHeld_{false};
  std::atomic<bool> readTook_{false};
  // The failures of the save thread handed to the module's next call, with their files.
  std::mutex reportedMutex_;
  std::vector<detail::SaveFailure> reported_;
  bool saveOnRead_ = false;
  unsigned int fileFormat_ = 0;
  std::string& directory_;
  std::string fileName_;
  std::string hdf5Name_;
  std::string csvSeparator_ = ";";
  std::string csvLocale_ = "C";

  std::shared_ptr<ModuleParamInt> fileFormatParam_;
  std::shared_ptr<ModuleParamString> directoryParam_;
  std::shared_ptr<ModuleParamString> fileNameParam_;
  std::shared_ptr<ModuleParamString> csvSeparatorParam_;
  std::shared_ptr<ModuleParamString> csvLocaleParam_;
  std::shared_ptr<ModuleParamInt> saveParam_;
  std::shared_ptr<ModuleParamInt> saveOnReadParam_;
};

namespace detail {
// "SaveBackground" and the module name with its first letter in upper case.
std::string saveThreadName(const std::string& moduleName);
}  // namespace detail

}  // namespace vornak
