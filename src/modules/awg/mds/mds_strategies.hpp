#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "device/common/device_family.hpp"

namespace vornak {

class MultiDeviceSyncModule;

namespace mds {

// One family's synchronisation sequence. The module owns its strategy and outlives it.
class StrategyBase {
public:
  explicit StrategyBase(MultiDeviceSyncModule& module) : module_(module) {}
  virtual ~StrategyBase() = default;

  // One step of the sequence; returns the module's next run state (1 go on, 2 failed, 3 done).
  virtual int32_t synchronize() = 0;
  virtual bool monitor() = 0;
  virtual void disable() = 0;
  virtual void init() {}
  virtual void syncOscPhases() = 0;

protected:
  MultiDeviceSyncModule& module_;
};

// The strategies that start a firmware operation and then wait, pass by pass, until every
// device's ready word reports completion.
class WaitingStrategy : public StrategyBase {
public:
  WaitingStrategy(MultiDeviceSyncModule& module, int32_t waitStep, int32_t errorStep)
      : StrategyBase(module), waitStep_(waitStep), errorStep_(errorStep) {}

protected:
  void initializeWait(const std::string& message, int32_t nextStep, uint32_t timeoutMs);
  void handleWait();

  int32_t step_ = 0;

private:
  const int32_t waitStep_;
  const int32_t errorStep_;
  std::string timeoutMessage_;
  uint32_t timeoutMs_ = 0;
  int32_t nextStep_ = 0;
};

class StrategyKT5 final : public StrategyBase {
public:
  using StrategyBase::StrategyBase;
  int32_t synchronize() override;
  bool monitor() override;
  void disable() override {}
  void syncOscPhases() override;
};

class StrategyJN final : public StrategyBase {
public:
  using StrategyBase::StrategyBase;
  int32_t synchronize() override;
  bool monitor() override;
  void disable() override;
  void syncOscPhases() override;

private:
  void startTimestampSync();
  void waitValid();
  void waitTimestamp();
  bool waitComplete();
  void checkHardwareRevisions();

  int32_t step_ = 0;
};

class StrategyVRX final : public WaitingStrategy {
public:
  explicit StrategyVRX(MultiDeviceSyncModule& module) : WaitingStrategy(module, 10, 13) {}
  int32_t synchronize() override;
  bool monitor() override;
  void disable() override;
  void init() override;
  void syncOscPhases() override;

private:
  void extLockStart();
  void extLockWait();
  void applyDelay();
  void timestampSync();
};

class StrategyPBAWG final : public WaitingStrategy {
public:
  explicit StrategyPBAWG(MultiDeviceSyncModule& module) : WaitingStrategy(module, 11, 14) {}
  int32_t synchronize() override;
  bool monitor() override;
  void disable() override;
  void syncOscPhases() override;

private:
  void extLockStart();
  void extLockWait();
  void connectivity();
  void applyDelay();
  void timestampSync();
};

// The strategy of a family; none for a family without multi-device synchronisation.
std::unique_ptr<StrategyBase> makeStrategy(DeviceFamily family, MultiDeviceSyncModule& module);

}  // namespace mds
}  // namespace vornak
