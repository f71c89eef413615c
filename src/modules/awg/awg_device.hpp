#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "device/types/device_type.hpp"
#include "qvAWG/qvAWGDevice/AwgDeviceProps.hpp"
#include "qvAWG/qvAWGDevice/AwgDeviceType.hpp"

namespace vornak {

class ClientSession;

namespace detail {

class AwgDevice;

// The AWG module's parameter block; the device classes read `device`, `index` and `mdsGroup`
// and fill the core lists, whose position p describes core p of the program.
struct AwgParams {
  std::string device;
  uint64_t index = 0;
  std::string sourceFile;
  std::string sourceString;
  std::string waveforms;
  bool uploadAfterCompile = true;
  std::string elfFile;
  bool elfUpload = false;
  int32_t mdsGroup = 0;
  bool compilerStart = false;
  std::ostringstream statusStream;
  std::vector<std::string> deviceNames;
  uint64_t awgCoreCount = 0;
  std::vector<std::shared_ptr<AwgDevice>> awgDevices;
  std::vector<uint64_t> awgCoreIndices;
  // The leader core, enabled last and disabled first.
  uint64_t masterPosition = 0;
  uint64_t enableIndex = 0;
};

// One instrument's AWG as the module sees it. The session must outlive the device.
class AwgDevice {
public:
  AwgDevice(AwgDeviceProps properties, std::string name, ClientSession& session)
      : properties_(std::move(properties)), session_(session), name_(std::move(name)) {}
  virtual ~AwgDevice() = default;

  const AwgDeviceProps& properties() const { return properties_; }
  const std::string& toString() const { return name_; }
  ClientSession& session() const { return session_; }
  bool hasFifoPlay() const { return doHasFifoPlay(); }
  // NaN when the instrument does not tell.
  double sampleRate() const { return doSampleRate(); }
  // Fills the core lists of `params`; false (or an exception with `report`) when they cannot be.
  bool updateDevices(AwgParams& params, bool report) const { return doUpdateDevices(params, report); }

protected:
  virtual bool doHasFifoPlay() const = 0;
  virtual double doSampleRate() const = 0;
  virtual bool doUpdateDevices(AwgParams& params, bool report) const = 0;

private:
  AwgDeviceProps properties_;
  ClientSession& session_;
  std::string name_;
};

// A generation that runs one core per program.
class BasicAwgDevice : public AwgDevice {
public:
  BasicAwgDevice(AwgDeviceType type, const std::string& name, ClientSession& session);
  std::shared_ptr<AwgDevice> clone() const { return std::make_shared<BasicAwgDevice>(*this); }

protected:
  bool doHasFifoPlay() const override { return false; }
  double doSampleRate() const override;
  bool doUpdateDevices(AwgParams& params, bool report) const override;
};

// The generation whose cores run together in channel groups, and whose instruments join
// multi-device groups.
class PallunAwg final : public AwgDevice {
public:
  PallunAwg(DeviceTypeCode code, const std::string& name, ClientSession& session);

  bool sameAwgTypeAs(const std::string& deviceName, AwgSequencerType sequencer) const;

protected:
  bool doHasFifoPlay() const override { return fifoPlay_; }
  double doSampleRate() const override;
  bool doUpdateDevices(AwgParams& params, bool report) const override;

private:
  void updateSingleDevice(AwgParams& params, int64_t grouping) const;
  bool updateMdsDevices(AwgParams& params, bool report) const;
  bool loadMdsGroupDevices(AwgParams& params, bool report) const;
  void setDevicesMdsMode(const std::vector<std::string>& names) const;
  void countDevicesAwgCore(AwgParams& params) const;

  uint64_t numCombinedCores_;
  uint64_t masterIndex_;
  bool fifoPlay_;
};

// Holds the AwgDevice of the module's "device" and "sequencertype".
class AwgDeviceAccessor {
public:
  void reset(ClientSession& session, const std::string& deviceName, AwgSequencerType sequencer);
  bool hasDevice() const { return device_ != nullptr; }
  // Throws the reason when no device is held.
  const AwgDevice& get() const;

private:
  bool deduceDeviceType();
  [[noreturn]] void handleNoValue() const;

  ClientSession* session_ = nullptr;
  std::string deviceName_;
  AwgSequencerType sequencer_ = AWG_SEQUENCER_AUTO;
  std::optional<std::pair<DeviceTypeCode, AwgDeviceType>> typePair_;
  std::unique_ptr<AwgDevice> device_;
};

// DeviceTypeCode in the low 32 bits, AwgDeviceType in the high 32 bits.
uint64_t makeDeviceTypePair(const std::string& deviceName, ClientSession& session, AwgSequencerType sequencer);

}  // namespace detail
}  // namespace vornak
