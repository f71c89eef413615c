/*
 * Brings the clocks and time stamps of a group of devices into step, with one strategy per device
 * family. For VRX, JN and PBAWG, synchronize() is a state machine: a call runs the case for step_
 * and returns the module's next state, so it has to be called again while it returns
 * synchronizing; KT5 finishes in one call. Where firmware needs time, a step starts an operation
 * and initializeWait() parks the machine until handleWait() moves it to the stored next step or
 * the error step. Device 0 leads the group, and progress between calls lives in step_ and in the
 * counters, delays and time stamp held by module_.
 */
#include "modules/awg/mds/mds_strategies.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "nodes/paths_and_props/node_path.hpp"
#include "logging/log_record.hpp"
#include "modules/awg/mds/multi_device_sync_module.hpp"
#include "qvInterface/qvCore/session/commands/poll_functions.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeTree.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"

namespace vornak::mds {

namespace {

using namespace std::chrono_literals;

// Devices take their synchronised time stamp this many ticks after the latest current one.
constexpr uint64_t kTimestampLead = 0x2000000000ULL;
// Added once per hop from a device to the end of the ring, so with three devices device 1 gets 2 *
// 3333 = 6666 and device 2 gets 3333 on top of the measured part.
constexpr int32_t kPbawgDelayPerHop = 3333;

// Node values are 64-bit integers, so the enum is converted both for writing a start node and for
// comparing one that was read back.
int64_t op(FirmwareOp code) { return static_cast<int64_t>(code); }

// The largest device time (compared unsigned) with a debug record per device.
uint64_t largestDeviceTime(MultiDeviceSyncModule& m) {
  // Stays 0 for an empty group. Because the comparison is unsigned, a reading with the top bit set
  // counts as very large and not as negative.
  uint64_t largest = 0;
  for (std::size_t i = 0; i < m.deviceCount(); ++i) {
    const auto value = static_cast<uint64_t>(m.deviceSession().getInt(m.devicePath(i, "/$device$/status/time")));
    logging::debug() << "Timestamp device " << m.deviceToken(i) << ":" << value;
    largest = std::max(largest, value);
  }
  return largest;
}

}  // namespace

// Creates the strategy that works on the given module. A family without a case yields nullptr, so
// the caller has to test the result before using it.
std::unique_ptr<StrategyBase> makeStrategy(DeviceFamily family, MultiDeviceSyncModule& module) {
  switch (family) {
    case DeviceFamily::KT5: return std::make_unique<StrategyKT5>(module);
    case DeviceFamily::VRX: return std::make_unique<StrategyVRX>(module);
    case DeviceFamily::JN: return std::make_unique<StrategyJN>(module);
    case DeviceFamily::PBAWG: return std::make_unique<StrategyPBAWG>(module);
    default: return nullptr;
  }
}

// ---- wait step ------------------------------------------------------------------------------

void WaitingStrategy::initializeWait(const std::string& message, int32_t nextStep, uint32_t timeoutMs) {
  // Stores where to go and what to print before switching to the wait step, because handleWait()
  // learns both only from these members. The counter restarts here since other steps share it.
  // Call this after starting the operation: it overwrites step_, so the running case must not set
  // step_ afterwards.
  timeoutMessage_ = message;
  nextStep_ = nextStep;
  timeoutMs_ = timeoutMs;
  step_ = waitStep_;
  module_.waitCounter = 0;
}

// Checks the group once per call and never blocks. The time limit is counted in calls, one per 100
// ms of timeoutMs_: 5000 gives 50, so the counter passes it at 51 and the 52nd unsuccessful call
// ends the wait. The limit holds in real time only if calls come about 100 ms apart.
void WaitingStrategy::handleWait() {
  // Tested before the limit, so a group that gets ready on the very last call still proceeds.
  if (module_.allHaveState(4, true)) {
    step_ = nextStep_;
    return;
  }
  if (module_.waitCounter > timeoutMs_ / 100) {
    module_.printFeedback(timeoutMessage_);
    step_ = errorStep_;
  }
  ++module_.waitCounter;
}

// ---- KT5 ------------------------------------------------------------------------------------

int32_t StrategyKT5::synchronize() {
  // The leader leaves the external clock and has its sync input disabled before the times are
  // read; the other devices are switched over further down.
  auto& s = module_.deviceSession();
  const std::size_t n = module_.deviceCount();
  s.setInt(module_.devicePath(0, "/$device$/system/extclk"), 0);
  s.setInt(module_.devicePath(0, "/$device$/system/syncenable"), 0);
  s.sync();
  double syncTime = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    // Multiplying by timebase turns ticks into a time, which is what the synctime node is given.
    const double t =
        static_cast<double>(s.getInt(module_.devicePath(i, "/$device$/status/time"))) * module_.timebase;
    syncTime = std::max(syncTime, t);
  }
  // The common time must still lie ahead of the fastest device when the reset comes. Device times
  // of 2.0 and 3.5 give 4.5 for the whole group.
  syncTime += 1.0;
  // Starts at 1 because device 0 is the clock source. The followers are enabled and hold the
  // target time before the leader is touched, so they are prepared when its reset pulse goes out.
  for (std::size_t i = 1; i < n; ++i) {
    s.setInt(module_.devicePath(i, "/$device$/system/extclk"), 1);
    s.setInt(module_.devicePath(i, "/$device$/system/syncenable"), 1);
    s.setDouble(module_.devicePath(i, "/$device$/system/synctime"), syncTime);
  }
  s.sync();
  s.setDouble(module_.devicePath(0, "/$device$/system/synctime"), syncTime);
  // The reset is a pulse: set to 1, then back to 0, with a sync() after each write so that the two
  // values are not merged into one.
  s.setInt(module_.devicePath(0, "/$device$/system/syncreset"), 1);
  s.sync();
  s.setInt(module_.devicePath(0, "/$device$/system/syncreset"), 0);
  s.sync();
  module_.printFeedback("Sync Done. Monitoring...");
  module_.monitorCounter = 100;
  return MultiDeviceSyncModule::monitoring;
}

bool StrategyKT5::monitor() { return module_.checkTsMismatch(0.1); }

void StrategyKT5::syncOscPhases() { module_.printFeedback("Osc sync not supported on KT5."); }

// ---- JN -------------------------------------------------------------------------------------

int32_t StrategyJN::synchronize() {
  // Steps 0 to 2 set step_ themselves when they are done; until then the same case runs again on
  // the next call. Step 3 ends the sequence, and the revision check runs after waitComplete() so
  // that its warning is added to the final message.
  switch (step_) {
    case 0: startTimestampSync(); break;
    case 1: waitValid(); break;
    case 2: waitTimestamp(); break;
    case 3:
      if (waitComplete()) {
        checkHardwareRevisions();
        return MultiDeviceSyncModule::monitoring;
      }
      break;
    default: break;
  }
  return MultiDeviceSyncModule::synchronizing;
}

void StrategyJN::startTimestampSync() {
  auto& s = module_.deviceSession();
  const std::size_t n = module_.deviceCount();
  // Synchronisation is switched off on the whole group before sources, clocks and the driver
  // change, and is switched on again only once these are set.
  for (std::size_t i = 0; i < n; ++i) {
    s.setInt(module_.devicePath(i, "/$device$/raw/mds/enable"), 0);
    s.setInt(module_.devicePath(i, "/$device$/raw/mds/source"), 1);
  }
  for (std::size_t i = 1; i < n; ++i) {
    s.setInt(module_.devicePath(i, "/$device$/system/extclk"), 1);
  }
  // Only device 0 drives the sync line; the others follow it through the external clock chosen
  // above.
  s.setInt(module_.devicePath(0, "/$device$/raw/mds/drive"), 1);
  for (std::size_t i = 0; i < n; ++i) {
    s.setInt(module_.devicePath(i, "/$device$/raw/mds/enable"), 1);
    s.setInt(module_.devicePath(i, "/$device$/raw/mds/epsilonlow"), 15);
    s.setInt(module_.devicePath(i, "/$device$/raw/mds/epsilonhigh"), 15);
  }
  module_.printFeedback("Waiting for sync pulse on all devices.");
  step_ = 1;
}

void StrategyJN::waitValid() {
  auto& s = module_.deviceSession();
  bool valid = true;
  for (std::size_t i = 0; i < module_.deviceCount(); ++i) {
    // The read stands on the left of the &&, so the node of every device is read even after one
    // has turned out invalid.
    valid = (s.getInt(module_.devicePath(i, "/$device$/raw/mds/syncvalid")) == 1) && valid;
  }
  // Leaves step_ at 1, so the next synchronize() call asks again.
  if (!valid) {
    return;
  }
  // Recomputed from zero for this run and kept in the module, because waitTimestamp() needs it in
  // a later call.
  module_.maxTimestamp = 0;
  for (std::size_t i = 0; i < module_.deviceCount(); ++i) {
    module_.maxTimestamp =
        std::max(module_.maxTimestamp, s.getInt(module_.devicePath(i, "/$device$/raw/mds/timestamp")));
  }
  // Subscribing to the leader's time stamp lets the next step notice a new pulse by the arrival of
  // data.
  s.subscribe(module_.devicePath(0, "/$device$/raw/mds/timestamp"));
  module_.printFeedback("Waiting for pulse to start sync.");
  step_ = 2;
}

void StrategyJN::waitTimestamp() {
  auto& s = module_.deviceSession();
  CoreNodeTree tree;
  pollAndAppend(s, 0.02, 20, tree, toPollFlags(0));
  // No data means no pulse yet: step_ stays 2 and the subscription remains for the next call.
  // Acting right after a pulse leaves the most time before the next one.
  if (tree.empty()) {
    return;
  }
  s.unsubscribe(module_.devicePath(0, "/$device$/raw/mds/timestamp"));
  // Puts the start 2.0 time units after the highest stamp seen, converted to whole ticks. With a
  // timebase of 0.25 that is 8 ticks, so a maximum of 100 gives 108.
  const int64_t start = module_.maxTimestamp + static_cast<int64_t>(std::trunc(2.0 / module_.timebase));
  // Two separate loops: the whole group must hold the same start value before the first device
  // gets its reset.
  for (std::size_t i = 0; i < module_.deviceCount(); ++i) {
    s.setInt(module_.devicePath(i, "/$device$/raw/mds/timestamp"), start);
  }
  for (std::size_t i = 0; i < module_.deviceCount(); ++i) {
    s.setInt(module_.devicePath(i, "/$device$/raw/mds/dspreset"), 1);
  }
  module_.printFeedback("Waiting for synchronization to complete.");
  // waitComplete() counts from here, so without this reset it could finish early on a count left
  // by an earlier wait.
  module_.waitCounter = 0;
  step_ = 3;
}

// A plain delay that reads no device: calls with the counter at 0 to 50 return false, and the 52nd
// call returns true. Whether the devices really agree is left to monitor().
bool StrategyJN::waitComplete() {
  if (module_.waitCounter < 51) {
    ++module_.waitCounter;
    return false;
  }
  module_.printFeedback("Sync Done. Monitoring...");
  module_.monitorCounter = 100;
  return true;
}

// Warns about mixed groups with old boards. The first two dot-separated numbers are compared with
// 1.4: "1.4.2" and "2.0" pass, while "1.3" counts as degraded, and so does text that cannot be
// parsed, such as "2" without a dot.
void StrategyJN::checkHardwareRevisions() {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < module_.deviceCount(); ++i) {
    texts.push_back(module_.deviceSession().getString(module_.devicePath(i, "/$device$/system/boardrevisions/0")));
  }
  std::size_t degraded = 0;
  for (const auto& text : texts) {
    bool valid = false;
    long major = 0;
    long minor = 0;
    const auto dot = text.find('.');
    if (dot != std::string::npos) {
      const auto second = text.find('.', dot + 1);
      const std::string a = text.substr(0, dot);
      const std::string b = text.substr(dot + 1, second == std::string::npos ? std::string::npos : second - dot - 1);
      const auto isNumber = [](const std::string& t) {
        return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
      };
      // At most nine digits are accepted, so the value fits even a 32-bit long and std::stol
      // cannot throw.
      if (isNumber(a) && isNumber(b) && a.size() < 10 && b.size() < 10) {
        major = std::stol(a);
        minor = std::stol(b);
        valid = true;
      }
    }
    if (!valid || major < 1 || (major == 1 && minor < 4)) {
      ++degraded;
    }
  }
  // Looks for the first pair of unequal neighbours; finding none means the whole texts are equal.
  // A group entirely at "1.3" therefore gets no warning, while "1.3.0" next to "1.3.1" does.
  const bool identical = std::adjacent_find(texts.begin(), texts.end(), std::not_equal_to<>()) == texts.end();
  if (degraded > 0 && !identical) {
    module_.printFeedbackAppend("\nWarning: found " + std::to_string(degraded) + " out of " +
                                std::to_string(texts.size()) +
                                " devices with hardware revision < 1.4. Degraded precision is expected.");
  }
}

// Returns false as soon as the group can no longer be taken as synchronised. Time stamps are
// compared first, then the armed flag of each device.
bool StrategyJN::monitor() {
  if (!module_.checkTsMismatch(0.5)) {
    return false;
  }
  // A failed read is treated like a lost synchronisation: the exception is logged and turned into
  // false instead of leaving this method.
  try {
    for (std::size_t i = 0; i < module_.deviceCount(); ++i) {
      if (module_.deviceSession().getInt(module_.devicePath(i, "/$device$/raw/mds/armed")) != 1) {
        module_.printFeedback("Device " + module_.deviceToken(i) + " not able to synchronize.");
        return false;
      }
    }
  } catch (const std::exception& e) {
    logging::debug() << "Reading an armed state failed: " << e.what();
    module_.printFeedback("Unable to get armed state from all devices.");
    return false;
  }
  return true;
}

// Undoes the enable, source and drive settings of startTimestampSync(), with enable first on each
// device. The external clock selection of the followers stays as it is.
void StrategyJN::disable() {
  auto& s = module_.deviceSession();
  for (std::size_t i = 0; i < module_.deviceCount(); ++i) {
    s.setInt(module_.devicePath(i, "/$device$/raw/mds/enable"), 0);
    s.setInt(module_.devicePath(i, "/$device$/raw/mds/source"), 0);
    s.setInt(module_.devicePath(i, "/$device$/raw/mds/drive"), 0);
  }
}

void StrategyJN::syncOscPhases() {
  auto& s = module_.deviceSession();
  for (std::size_t i = 0; i < module_.deviceCount(); ++i) {
    // The mask has the low 32 bits set and is written before the reset that uses it. The LL suffix
    // is there because the value does not fit a signed 32-bit integer.
    s.setInt(module_.devicePath(i, "/$device$/raw/mds/oscresetmask"), 4294967295LL);
    s.setInt(module_.devicePath(i, "/$device$/raw/mds/oscreset"), 1);
  }
  // Blocks the calling thread for a full second.
  std::this_thread::sleep_for(1000ms);
}

// ---- VRX ------------------------------------------------------------------------------------

void StrategyVRX::init() {
  // Puts the whole group into a known idle state before numbering it. The index written is the
  // position in the device list, with the leader at 0.
  auto& s = module_.deviceSession();
  for (std::size_t i = 0; i < module_.deviceCount(); ++i) {
    s.syncSetInt(module_.devicePath(i, "/$device$/raw/mds/ready"), 0);
    s.syncSetInt(module_.devicePath(i, "/$device$/raw/mds/start"), op(FirmwareOp::disable));
  }
  for (std::size_t i = 0; i < module_.deviceCount(); ++i) {
    s.setInt(module_.devicePath(i, "/$device$/raw/mds/index"), static_cast<int64_t>(i));
  }
}

int32_t StrategyVRX::synchronize() {
  // The normal path is 0, 1, 3 to 9, 11, 12. Step 10 is the shared wait between operations and
  // step 13 the error exit, which makes the module disable the group. The number given to
  // initializeWait() is the step after the wait, so renumbering a case means changing those
  // arguments too.
  switch (step_) {
    case 0:
      module_.printFeedback("Wait until all devices are locked to external clock...");
      extLockStart();
      break;
    case 1: extLockWait(); break;
    case 3:
      module_.printFeedback("Trigger line delay calibration...");
      module_.startOperation(FirmwareOp::calibrate);
      initializeWait("Timeout during trigger cable delay calibration. Please check the trigger cables.", 4, 5000);
      break;
    case 4:
      module_.printFeedback("Measuring trigger line delay...");
      module_.startOperation(FirmwareOp::measure);
      initializeWait("Timeout during delay measurement.", 5, 5000);
      break;
    case 5:
      // Only reads and writes nodes and starts no operation, so the next step follows without a
      // wait.
      applyDelay();
      step_ = 6;
      break;
    case 6:
      module_.printFeedback("Synchronizing slower clocks...");
      module_.startPhaseSync();
      initializeWait("Timeout during phase synchronization.", 7, 12000);
      break;
    case 7:
      module_.printFeedback("Preparing to synchronize timestamps...");
      module_.prepareTimestampSync();
      initializeWait("Timeout during prepare timestamp sync.", 8, 5000);
      break;
    case 8:
      module_.printFeedback("Arming trigger...");
      module_.armTimestampSync();
      initializeWait("Timeout during arming of timestamp synchronization.", 9, 5000);
      break;
    case 9:
      module_.printFeedback("Synchronizing timestamps...");
      timestampSync();
      initializeWait("Timeout during timestamp synchronization.", 11, 5000);
      break;
    case 10: handleWait(); break;
    case 11:
      module_.printFeedback("Starting monitoring...");
      module_.handleFinalize();
      initializeWait("Timeout during finalization.", 12, 5000);
      break;
    case 12:
      module_.printFeedback("Synchronization done. Monitoring...");
      module_.monitorCounter = 1000;
      return MultiDeviceSyncModule::monitoring;
    case 13: return MultiDeviceSyncModule::disabling;
    default: break;
  }
  return MultiDeviceSyncModule::synchronizing;
}

void StrategyVRX::extLockStart() {
  for (std::size_t i = 0; i < module_.deviceCount(); ++i) {
    module_.deviceSession().syncSetInt(module_.devicePath(i, "/$device$/system/extclk"), 1);
  }
  module_.waitCounter = 0;
  step_ = 1;
}

void StrategyVRX::extLockWait() {
  // Up to 51 calls look for the lock, and the first unlocked device ends the call early. Once the
  // counter reaches 51, the devices still missing are listed and the sequence goes to the error
  // step.
  if (module_.waitCounter <= 50) {
    ++module_.waitCounter;
    for (std::size_t i = 0; i < module_.deviceCount(); ++i) {
      if (!module_.deviceExtClockLocked(i)) {
        return;
      }
    }
    step_ = 3;
    return;
  }
  module_.printFeedback("Timeout during external lock wait. The following device(s) did not lock in time:");
  for (std::size_t i = 0; i < module_.deviceCount(); ++i) {
    if (!module_.deviceExtClockLocked(i)) {
      module_.printFeedbackAppend("\nDevice " + module_.deviceToken(i));
    }
  }
  step_ = 13;
}

// Turns the delay measured per device into a delay from the start of the trigger chain. Measured
// values of 5, 10, 20 and 30 set 10, 30 and 60 on devices 1 to 3; device 0's value is recorded but
// not used in the sum.
void StrategyVRX::applyDelay() {
  auto& s = module_.deviceSession();
  int32_t sum = 0;
  for (std::size_t i = 0; i < module_.deviceCount(); ++i) {
    const auto delay = static_cast<int32_t>(s.getInt(module_.devicePath(i, "/$device$/raw/mds/measure")));
    // at() throws if measuredDelays has fewer entries than there are devices, so it must be sized
    // beforehand.
    module_.measuredDelays.at(i) = delay;
    const std::string text = "Got delay of " + std::to_string(delay) + " for device " + std::to_string(i);
    module_.printFeedback(text);
    logging::status() << text;
    if (i >= 1) {
      s.syncSetInt(module_.devicePath(i, "/$device$/raw/mds/trigdelay"), delay + sum);
      sum += delay;
    }
  }
}

void StrategyVRX::timestampSync() {
  auto& s = module_.deviceSession();
  const std::size_t n = module_.deviceCount();
  const uint64_t base = largestDeviceTime(module_) + kTimestampLead;
  // Adding n - 1 before the modulo keeps the unsigned value from wrapping at j = 0. With three
  // devices the offsets are 16, 0 and 8 ticks for devices 0, 1 and 2.
  for (std::size_t j = 0; j < n; ++j) {
    // Each device takes the stamp of its place on the trigger chain; device 0 comes last.
    const uint64_t value = base + 8 * ((j + n - 1) % n);
    const auto path = module_.devicePath(j, "/$device$/raw/mds/timestamp");
    s.syncSetInt(path, static_cast<int64_t>(value));
    logging::debug() << path.string() << " = " << value;
    if (j >= 1) {
      s.syncSetInt(module_.devicePath(j, "/$device$/raw/mds/start"), op(FirmwareOp::timestampSyncFollower));
    }
  }
  // The leader starts last, once the followers have both their stamp and their start command.
  s.syncSetInt(module_.devicePath(0, "/$device$/raw/mds/start"), op(FirmwareOp::timestampSyncLeader));
}

bool StrategyVRX::monitor() {
  if (!module_.checkTsMismatch(0.5)) {
    return false;
  }
  // Checks that the external clock selected in extLockStart() is still selected.
  for (std::size_t i = 0; i < module_.deviceCount(); ++i) {
    if (module_.deviceSession().getInt(module_.devicePath(i, "/$device$/system/extclk")) != 1) {
      module_.printFeedback("Lost external clock with " + module_.deviceToken(i) + ".");
      return false;
    }
  }
  return true;
}

void StrategyVRX::disable() { module_.startOperation(FirmwareOp::disable); }

void StrategyVRX::syncOscPhases() { module_.printFeedback("Osc sync not supported on VRX."); }

// ---- PBAWG ----------------------------------------------------------------------------------

int32_t StrategyPBAWG::synchronize() {
  // Follows the VRX sequence with a connectivity check after the clock lock and no phase
  // synchronisation. Step 11 is the shared wait and step 14 the error exit.
  switch (step_) {
    case 0:
      module_.printFeedback("Wait until all devices are locked to external clock...");
      extLockStart();
      break;
    case 1: extLockWait(); break;
    case 2: connectivity(); break;
    case 4:
      module_.printFeedback("Trigger line delay calibration...");
      module_.startOperation(FirmwareOp::calibrate);
      initializeWait("Timeout during trigger cable delay calibration. Please check the trigger cables.", 5, 5000);
      break;
    case 5:
      module_.printFeedback("Measuring trigger line delay...");
      module_.startOperation(FirmwareOp::measure);
      initializeWait("Timeout during delay measurement.", 6, 5000);
      break;
    case 6:
      applyDelay();
      step_ = 7;
      break;
    // Only passes on to step 8, at the cost of one call.
    case 7: step_ = 8; break;
    case 8:
      module_.printFeedback("Preparing to synchronize timestamps...");
      module_.prepareTimestampSync();
      initializeWait("Timeout during prepare timestamp sync.", 9, 5000);
      break;
    case 9:
      module_.printFeedback("Arming trigger...");
      module_.armTimestampSync();
      initializeWait("Timeout during arming of timestamp synchronization.", 10, 5000);
      break;
    case 10:
      module_.printFeedback("Synchronizing timestamps...");
      timestampSync();
      // timestampSync() contains its own pauses, so this step goes straight to 12 and does not use
      // the shared wait.
      step_ = 12;
      break;
    case 11: handleWait(); break;
    case 12:
      module_.printFeedback("Starting monitoring...");
      module_.handleFinalize();
      initializeWait("Timeout during finalization.", 13, 5000);
      break;
    case 13:
      module_.printFeedback("Synchronization done. Monitoring...");
      module_.monitorCounter = 1000;
      return MultiDeviceSyncModule::monitoring;
    case 14: return MultiDeviceSyncModule::disabling;
    default: break;
  }
  return MultiDeviceSyncModule::synchronizing;
}

// Waits until no reference clock reports a change in progress, then selects the external source.
// The wait happens inside the call, for up to 101 rounds of 100 ms or about ten seconds, and on
// timeout no source has been changed.
void StrategyPBAWG::extLockStart() {
  auto& s = module_.deviceSession();
  const std::size_t n = module_.deviceCount();
  bool settled = false;
  for (int cycle = 0; cycle < 101 && !settled; ++cycle) {
    settled = true;
    for (std::size_t i = 0; i < n; ++i) {
      if (s.getInt(module_.devicePath(i, "/$device$/system/clocks/referenceclock/status")) != 0) {
        logging::debug() << "Waiting for reference clock to finish.";
        settled = false;
        break;
      }
    }
    std::this_thread::sleep_for(100ms);
  }
  if (!settled) {
    module_.printFeedback("Timeout while waiting for extclock to be ready.");
    step_ = 14;
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    s.syncSetInt(module_.devicePath(i, "/$device$/system/clocks/referenceclock/source"), 1);
  }
  module_.waitCounter = 0;
  step_ = 1;
}

void StrategyPBAWG::extLockWait() {
  // Allows 201 attempts where VRX allows 51. The mds mode is set only after the whole group has
  // locked.
  if (module_.waitCounter <= 200) {
    ++module_.waitCounter;
    for (std::size_t i = 0; i < module_.deviceCount(); ++i) {
      if (!module_.deviceExtClockLocked(i)) {
        return;
      }
    }
    for (std::size_t i = 0; i < module_.deviceCount(); ++i) {
      module_.deviceSession().syncSetInt(module_.devicePath(i, "/$device$/raw/system/mds/mode"), 1);
    }
    step_ = 2;
    return;
  }
  module_.printFeedback("Timeout during external lock wait. The following device(s) did not lock in time:");
  for (std::size_t i = 0; i < module_.deviceCount(); ++i) {
    if (!module_.deviceExtClockLocked(i)) {
      module_.printFeedbackAppend("\nDevice " + module_.deviceToken(i));
    }
  }
  step_ = 14;
}

// Finds out how the trigger cables run by driving one device at a time and seeing where the pulse
// arrives, then reorders the group to match. The whole probe runs in one call and pauses for 500
// ms per pulse.
void StrategyPBAWG::connectivity() {
  auto& s = module_.deviceSession();
  const std::size_t n = module_.deviceCount();
  const auto trigger = [&](std::size_t i) { return module_.devicePath(i, "/$device$/raw/mds/trigger"); };
  const auto clearTriggers = [&] {
    for (std::size_t i = 0; i < n; ++i) {
      s.setInt(trigger(i), 0);
    }
  };
  // The devices whose trigger input saw activity, in list order.
  const auto active = [&]() -> std::vector<std::size_t> {
    std::vector<std::size_t> seen;
    for (std::size_t i = 0; i < n; ++i) {
      if ((s.getInt(trigger(i)) & 1) != 0) {
        seen.push_back(i);
      }
    }
    return seen;
  };
  std::vector<std::size_t> ring{0};
  std::size_t driving = 0;
  // A pass either adds one new device or returns with an error, so there are at most n - 1 passes.
  while (ring.size() < n) {
    for (std::size_t i = 0; i < n; ++i) {
      s.setInt(module_.devicePath(i, "/$device$/raw/mds/start"), op(FirmwareOp::probe));
      s.setInt(trigger(i), 0);
    }
    clearTriggers();
    s.setInt(trigger(driving), 1);
    std::this_thread::sleep_for(500ms);
    const auto seen = active();
    if (seen.size() > 1) {
      module_.printFeedback("Error: Check if devices are correctly connected! (activity found at more than 1 device)");
      step_ = 14;
      return;
    }
    if (seen.empty()) {
      module_.printFeedback("Error: Check if devices are correctly connected! (no activity found)");
      step_ = 14;
      return;
    }
    // A trigger that comes back to a device already on the ring would probe the same devices
    // for ever: the ring closes before every device is on it.
    if (std::find(ring.begin(), ring.end(), seen.front()) != ring.end()) {
      module_.printFeedback("Error: Check if devices are correctly connected! (loop not closed)");
      step_ = 14;
      return;
    }
    // The device that saw the pulse drives the next one, so ring grows in cable order.
    ring.push_back(seen.front());
    driving = seen.front();
  }
  clearTriggers();
  clearTriggers();
  s.syncSetInt(trigger(n - 1), 1);
  std::this_thread::sleep_for(500ms);
  const auto seen = active();
  if (!seen.empty() && seen.front() != 0) {
    module_.printFeedback("Error: Check if devices are correctly connected! (loop not closed)");
    step_ = 14;
    return;
  }
  if (seen.size() > 1) {
    module_.printFeedback("Error: Check if devices are correctly connected! (activity found at more than 1 device)");
    step_ = 14;
    return;
  }
  // Entries of ring are positions in the current list, so these writes must come before
  // reorderDevices(). A ring of 0, 2, 1 gives index 1 to the device at position 2; later steps can
  // then treat list order as cable order.
  for (std::size_t k = 0; k < ring.size(); ++k) {
    s.setInt(module_.devicePath(ring[k], "/$device$/raw/mds/index"), static_cast<int64_t>(k));
  }
  module_.reorderDevices(ring);
  step_ = 4;
  std::this_thread::sleep_for(100ms);
}

void StrategyPBAWG::applyDelay() {
  auto& s = module_.deviceSession();
  const std::size_t n = module_.deviceCount();
  // The total has to be known before the first delay is set, hence one loop to measure and a
  // second to write.
  int32_t total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto delay = static_cast<int32_t>(s.getInt(module_.devicePath(i, "/$device$/raw/mds/measure")));
    module_.measuredDelays.at(i) = delay;
    const std::string text = "Got delay of " + std::to_string(delay) + " for device " + std::to_string(i);
    module_.printFeedback(text);
    logging::status() << text;
    total += delay;
  }
  int32_t running = 0;
  for (std::size_t i = 0; i < n; ++i) {
    int32_t value = 0;
    if (i >= 1) {
      running += module_.measuredDelays[i];
      // Covers the rest of the way round the ring: the hops left plus the delays not yet passed,
      // device 0's included. Measured values of 10, 20 and 30 give a total of 60, so device 1 gets
      // 6666 + 60 - 20 = 6706 and device 2 gets 3333 + 60 - 50 = 3343. Device 0 stays at 0.
      value = static_cast<int32_t>(n - i) * kPbawgDelayPerHop + total - running;
    }
    s.syncSetInt(module_.devicePath(i, "/$device$/raw/mds/trigdelay"), value);
    logging::status() << "Set delay of " << value << " for device " << i;
  }
}

// Unlike on VRX, the devices all get the same stamp, and only the leader receives a start command
// here. The pause before it gives the stamps time to arrive.
void StrategyPBAWG::timestampSync() {
  auto& s = module_.deviceSession();
  const uint64_t base = largestDeviceTime(module_) + kTimestampLead;
  for (std::size_t i = 0; i < module_.deviceCount(); ++i) {
    const auto path = module_.devicePath(i, "/$device$/RAW/SYSTEM/MDS/TIMESTAMP");
    s.syncSetInt(path, static_cast<int64_t>(base));
    logging::debug() << path.string() << " = " << base;
  }
  std::this_thread::sleep_for(500ms);
  s.syncSetInt(module_.devicePath(0, "/$device$/raw/mds/start"), op(FirmwareOp::timestampSyncLeader));
  std::this_thread::sleep_for(500ms);
}

// Watches only the clock source set in extLockStart(); time stamps are not compared here.
bool StrategyPBAWG::monitor() {
  for (std::size_t i = 0; i < module_.deviceCount(); ++i) {
    if (module_.deviceSession().getInt(module_.devicePath(i, "/$device$/system/clocks/referenceclock/source")) != 1) {
      module_.printFeedback("Lost external clock with " + module_.deviceToken(i) + ".");
      return false;
    }
  }
  return true;
}

void StrategyPBAWG::disable() {
  for (std::size_t i = 0; i < module_.deviceCount(); ++i) {
    module_.deviceSession().syncSetInt(module_.devicePath(i, "/$device$/raw/system/mds/mode"), 0);
  }
  module_.startOperation(FirmwareOp::disable);
}

// Links the oscillators, sends one pulse from the leader and checks who received it. This works
// only on a group whose start nodes still hold finalize; otherwise it stops before changing a
// device.
void StrategyPBAWG::syncOscPhases() {
  auto& s = module_.deviceSession();
  const std::size_t n = module_.deviceCount();
  module_.printFeedback("");
  const auto startNode = [&](std::size_t i) { return module_.devicePath(i, "/$device$/raw/mds/start"); };
  bool ready = true;
  for (std::size_t i = 0; i < n; ++i) {
    ready = (s.getInt(startNode(i)) == op(FirmwareOp::finalize)) && ready;
  }
  if (!ready) {
    module_.printFeedback("Not all devices were ready for oscillator linking, stopped\n");
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    // The whole group is linked before the pulse is sent, because a device linked later would miss
    // it.
    s.syncSetInt(startNode(i), op(i == 0 ? FirmwareOp::oscLinkLeader : FirmwareOp::oscLinkFollower));
  }
  std::this_thread::sleep_for(500ms);
  s.syncSetInt(startNode(0), op(FirmwareOp::oscSyncPulse));
  std::this_thread::sleep_for(500ms);
  bool received = true;
  for (std::size_t i = 0; i < n; ++i) {
    // Tests bit 1 of the trigger node, whereas connectivity() tests bit 0: a value of 3 counts as
    // received, a value of 1 does not.
    received = ((s.getInt(module_.devicePath(i, "/$device$/raw/mds/trigger")) & 2) != 0) && received;
  }
  if (received) {
    module_.printFeedback("Osc phase sync done.\n");
  } else {
    module_.printFeedback("Not all devices received sync. pulse, review cabling and retry!\n");
    for (std::size_t i = 0; i < n; ++i) {
      s.syncSetInt(startNode(i), op(FirmwareOp::oscLinkFailed));
    }
  }
  // Restores finalize after success and failure alike, which is the value the check at the top
  // needs for a later attempt.
  for (std::size_t i = 0; i < n; ++i) {
    s.syncSetInt(startNode(i), op(FirmwareOp::finalize));
  }
  module_.printFeedbackAppend("Monitoring...");
}

}  // namespace vornak::mds
