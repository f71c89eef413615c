#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "modules/common/basic_core_module.hpp"
#include "modules/common/module_param.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeTree.hpp"
#include "utils/shared_maker.hpp"

namespace vornak {

// Saves the settings of instruments to a settings file, loads such a file into instruments or
// reads their settings for the caller: one command per execute, on the module thread.
class DeviceSettingsSave : public BasicCoreModule, public utils::SharedMaker<DeviceSettingsSave> {
public:
  static constexpr const char* moduleName = "deviceSettings";

  DeviceSettingsSave(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& directory,
                     const std::string& extra);
  ~DeviceSettingsSave() override;

protected:
  void pre() override;
  void run() override;
  double doProgress() override { return 0.0; }
  bool doTimestamp(uint64_t& stamp) override;
  void readSpecifics(CoreNodeTree& tree) override;
  void resetState() override;

private:
  void onChangeDevice();
  void updatePathAndFilename();

  void runCommand();
  void readCommand(const std::vector<std::string>& devices);
  void saveCommand(const std::vector<std::string>& devices);
  void loadCommand(const std::vector<std::string>& devices);
  // Records and reports a failed command as `throwonerror` asks.
  void reportFailure(const std::string& text, const std::string& description);
  void reportFailure(const std::string& text);

  std::string device_;
  std::string path_;
  std::string filename_;
  std::string command_;
  std::string settingsFile_;
  CoreNodeTree nodes_;
  std::uint64_t finishedCount_ = 0;

  std::shared_ptr<ModuleParamString> deviceParam_;
  std::shared_ptr<ModuleParamInt> finishedParam_;
  std::shared_ptr<ModuleParamString> pathParam_;
  std::shared_ptr<ModuleParamString> filenameParam_;
  std::shared_ptr<ModuleParamString> commandParam_;
  std::shared_ptr<ModuleParamInt> throwOnErrorParam_;
  std::shared_ptr<ModuleParamString> errorTextParam_;
};

}  // namespace vornak
