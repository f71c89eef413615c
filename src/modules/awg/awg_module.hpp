#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "modules/awg/awg_device.hpp"
#include "modules/common/basic_core_module.hpp"
#include "nodes/paths_and_props/pather.hpp"
#include "utils/shared_maker.hpp"

struct QVEvent;

namespace vornak {

// Compiles a sequencer program for the AWG cores of an instrument, a channel group or a
// multi-device group into one ELF image per core, uploads the images and mirrors the
// instrument's AWG enable. Callers only mark an action; the module thread carries it out.
class AwgModule final : public BasicCoreModule, public utils::SharedMaker<AwgModule> {
public:
  ~AwgModule() override;

protected:
  void run() override;
  double doProgress() override;

private:
  friend class utils::SharedMaker<AwgModule>;

  AwgModule(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& directory,
            std::string sessionDirectoryName);

  bool updateDevices(bool report);
  std::string elfFilePath(std::size_t position) const;
  std::string awgBasePath() const;
  void appendCompilerStatus(const std::string& line);
  void clearCompilerStatus(const std::string& line);
  void pushCompilerStatus();
  void resetStartFlags();
  void clearWaveformCache();
  void makeDirectories();
  void refreshAwgEnable();
  bool compile();
  bool uploadElf();
  uint32_t deviceBitstreamRevision(const std::string& pattern, const std::string& deviceName);
  std::string enablePath() const;

  void onChangeSourceString();
  void onChangeStart();
  void onChangeDevice();
  void onChangeDirectory();
  void onChangeElfUpload();
  void onChangeAwgEnable();

  std::unique_ptr<QVEvent> pollEvent_;
  int32_t pendingAction_ = 0;
  detail::AwgDeviceAccessor deviceAccessor_;
  int32_t sequencerType_ = 0;
  bool awgEnable_ = false;
  std::set<std::string> clearedCacheDirs_;
  detail::AwgParams awgParams_;
  int32_t compilerStatus_ = -1;

  std::shared_ptr<ModuleParamString> sourceFile_;
  std::shared_ptr<ModuleParamString> sourceString_;
  std::shared_ptr<ModuleParamString> waveforms_;
  std::shared_ptr<ModuleParamString> statusString_;
  std::shared_ptr<ModuleParamInt> compilerStatusParam_;
  std::shared_ptr<ModuleParamInt> compilerStart_;
  std::shared_ptr<ModuleParamInt> compilerUpload_;
  std::shared_ptr<ModuleParamString> device_;
  std::shared_ptr<ModuleParamInt> index_;
  std::shared_ptr<ModuleParamInt> sequencerTypeParam_;
  std::shared_ptr<ModuleParamString> directory_;
  std::shared_ptr<ModuleParamString> elfFile_;
  std::shared_ptr<ModuleParamInt> elfUpload_;
  std::shared_ptr<ModuleParamInt> elfStatus_;
  std::shared_ptr<ModuleParamInt> elfChecksum_;
  std::shared_ptr<ModuleParamDouble> progress_;
  std::shared_ptr<ModuleParamInt> mdsGroup_;
  std::shared_ptr<ModuleParamInt> awgEnableParam_;
};

namespace detail {

// CRC-16 with polynomial 0x1021, start 0xFFFF, no reflection and no final XOR.
uint16_t elfChecksum(const void* data, std::size_t length);

}  // namespace detail
}  // namespace vornak
