#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/common/device_family.hpp"
#include "modules/common/basic_core_module.hpp"
#include "nodes/paths_and_props/pather.hpp"
#include "utils/shared_maker.hpp"

namespace vornak {

class NodePath;

namespace mds {

class StrategyBase;

// Firmware operation codes written to a device's "raw/mds/start" node.
enum class FirmwareOp : int64_t {
  disable = 0,
  calibrate = 2,
  measure = 3,
  phaseSyncLeader = 5,
  phaseSyncFollower = 6,
  timestampSyncLeader = 7,
  timestampSyncFollower = 8,
  finalize = 9,
  prepareTimestampSync = 10,
  armLeader = 11,
  armFollower = 12,
  oscLinkLeader = 13,
  oscLinkFollower = 14,
  oscSyncPulse = 15,
  probe = 17,
  oscLinkFailed = 18,
};

}  // namespace mds

// Brings the clocks and time stamps of two or more instruments of one family into step and
// watches that they stay so. The group nodes on the data server ("/qv/mds/groups/<n>/...")
// make sure one session drives a group at a time and let another session take it over.
class MultiDeviceSyncModule final : public BasicCoreModule, public utils::SharedMaker<MultiDeviceSyncModule> {
public:
  ~MultiDeviceSyncModule() override;

  enum RunState : int32_t { idle = 0, synchronizing = 1, disabling = 2, monitoring = 3 };

  // The device operations the strategies share. Device 0 is the first of the list.
  std::size_t deviceCount() const { return devicePathers_.size(); }
  NodePath devicePath(std::size_t index, const std::string& pattern) const;
  const std::string& deviceToken(std::size_t index) const;
  void startOperation(mds::FirmwareOp op);
  void startPhaseSync();
  void prepareTimestampSync();
  void armTimestampSync();
  void handleFinalize();
  bool deviceExtClockLocked(std::size_t index);
  bool allHaveState(int64_t mask, bool includeFirst);
  bool checkTsMismatch(double thresholdS);
  void printFeedback(const std::string& text);
  void printFeedbackAppend(const std::string& text);

  ClientSession& deviceSession() { return session(); }
  // Replaces the device order (the PBAWG trigger ring); `order` holds indices of the old list.
  void reorderDevices(const std::vector<std::size_t>& order);

  double timebase = 1.0;
  uint16_t monitorCounter = 0;
  uint64_t waitCounter = 0;
  int64_t maxTimestamp = 0;
  std::vector<int32_t> measuredDelays;

protected:
  void pre() override;
  void run() override;
  double doProgress() override { return 0.0; }
  // The status reads STATUS_ERROR and the message gives the failure.
  void onThreadFailure(const std::exception_ptr& failure) override;

private:
  friend class utils::SharedMaker<MultiDeviceSyncModule>;

  MultiDeviceSyncModule(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& directory,
                        std::string sessionDirectoryName);

  void handleIdle();
  void updateStatus(int64_t code);
  bool checkDevices();
  void updateLists();
  void onChangeGroup();
  void onChangeDevices();
  NodePath groupPath(const char* leaf) const;
  // Claims the group with a keep-alive and waits for the server's lock; false (and the
  // message set) when the lock does not come within 5 s or the wait is interrupted.
  bool claimGroup();
  void releaseGroup();

  int32_t runState_ = idle;
  bool errorReported_ = false;
  std::unique_ptr<mds::StrategyBase> strategy_;
  bool startRequested_ = false;
  Pather groupPather_;
  std::string devicesString_;
  DeviceFamily groupFamily_ = DeviceFamily::none;
  std::vector<DeviceFamily> deviceFamilies_;
  uint16_t keepAliveCounter_ = 0;
  bool phaseSyncRequested_ = false;
  std::vector<std::string> deviceTokens_;
  std::vector<Pather> devicePathers_;
  std::vector<std::string> deviceNames_;

  std::shared_ptr<ModuleParamInt> group_;
  std::shared_ptr<ModuleParamString> devices_;
  std::shared_ptr<ModuleParamInt> start_;
  std::shared_ptr<ModuleParamInt> status_;
  std::shared_ptr<ModuleParamString> message_;
  std::shared_ptr<ModuleParamInt> recover_;
  std::shared_ptr<ModuleParamInt> phasesync_;
};

}  // namespace vornak
