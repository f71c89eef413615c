#include "modules/awg/mds/multi_device_sync_module.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <numeric>
#include <set>
#include <string>
#include <thread>

#include <boost/algorithm/string/case_conv.hpp>

#include "nodes/paths_and_props/node_path.hpp"
#include "device/types/device_type_lookup.hpp"
#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "modules/awg/mds/mds_strategies.hpp"
#include "modules/common/module_param_factory.hpp"
#include "modules/common/module_time.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"

namespace vornak {

namespace {

using namespace std::chrono_literals;

constexpr auto kLockTimeout = 5s;
constexpr uint16_t kMonitorPasses = 21;
constexpr uint16_t kKeepAlivePasses = 11;

const char* statusName(int64_t code) {
  switch (code) {
    case -1: return "STATUS_ERROR";
    case 0: return "STATUS_NEW";
    case 1: return "STATUS_SYNC";
    case 2: return "STATUS_ALIVE";
    default: return "unknown status";
  }
}

}  // namespace

MultiDeviceSyncModule::MultiDeviceSyncModule(threading::ExceptionCarrier& carrier, ClientSession& session,
                                             const std::string& directory, std::string sessionDirectoryName)
    : BasicCoreModule("multiDeviceSyncModule", carrier, session, directory, std::move(sessionDirectoryName)) {
  ModuleParamFactory factory(params_, paramMutex_);
  const ParamLimits<long long> anyInt{};
  factory.makeParam(group_, "group", ParamLimits<long long>{-1, std::numeric_limits<long long>::max()}, -1LL, *this,
                    &MultiDeviceSyncModule::onChangeGroup, paramOrdinary);
  factory.makeParam(devices_, "devices", ParamLimits<std::string>{}, std::string(), &devicesString_, *this,
                    &MultiDeviceSyncModule::onChangeDevices, paramOrdinary);
  factory.makeParam(start_, "start", boolLimits(), 0LL, &startRequested_, paramOrdinary);
  factory.makeParam(status_, "status", anyInt, 0LL, paramOrdinary | paramReadOnly);
  factory.makeParam(message_, "message", ParamLimits<std::string>{}, std::string(), paramOrdinary | paramReadOnly);
  factory.makeParam(recover_, "recover", boolLimits(), 0LL, paramOrdinary);
  factory.makeParam(phasesync_, "phasesync", boolLimits(), 0LL, &phaseSyncRequested_, paramOrdinary);
}

MultiDeviceSyncModule::~MultiDeviceSyncModule() {
  // The thread must end before the members its passes use.
  try {
    stop();
  } catch (const std::exception& e) {
    logging::debug() << "Multi-device sync module stopped with: " << e.what();
  }
}

void MultiDeviceSyncModule::pre() { setPriority(Priority::normal); }

void MultiDeviceSyncModule::run() {
  handleExternalRequests();
  if (finished_) {
    std::this_thread::sleep_for(10ms);
    return;
  }
  const int32_t before = runState_;
  errorReported_ = false;
  switch (before) {
    case idle:
      handleIdle();
      break;
    case synchronizing:
      runState_ = strategy_ ? strategy_->synchronize() : disabling;
      if (errorReported_) {
        runState_ = disabling;
      }
      break;
    case disabling:
      updateStatus(-1);
      if (strategy_) {
        strategy_->disable();
      }
      start_->set(0LL);
      runState_ = idle;
      releaseGroup();
      break;
    case monitoring:
      if (++monitorCounter >= kMonitorPasses) {
        monitorCounter = 0;
        if (strategy_ && strategy_->monitor()) {
          updateStatus(2);
        } else if (runState_ == monitoring) {
          runState_ = disabling;
        }
      }
      break;
    default:
      break;
  }
  if (!startRequested_ && (before == synchronizing || before == monitoring)) {
    printFeedback("");
    updateStatus(0);
    if (strategy_) {
      strategy_->disable();
    }
    releaseGroup();
    runState_ = idle;
  } else if (runState_ == synchronizing || runState_ == monitoring) {
    if (++keepAliveCounter_ >= kKeepAlivePasses) {
      session().setInt(groupPath("KEEPALIVE"), 1);
      keepAliveCounter_ = 0;
    }
  }
  if (phaseSyncRequested_) {
    if (strategy_) {
      strategy_->syncOscPhases();
    }
    phasesync_->set(0LL);
  }
  std::this_thread::sleep_for(100ms);
}

void MultiDeviceSyncModule::onThreadFailure(const std::exception_ptr& failure) {
  status_->set(-1LL);
  printFeedback("Error: " + describeFailure(failure));
}

void MultiDeviceSyncModule::handleIdle() {
  auto& s = session();
  if (s.getInt(groupPath("LOCKED")) != 0) {
    printFeedback("Devices are synchronized by another session.");
    status_->set(static_cast<long long>(s.getInt(groupPath("STATUS"))));
    devices_->set(s.getString(groupPath("DEVICES")));
    std::this_thread::sleep_for(2000ms);
    return;
  }
  const int64_t st = s.getInt(groupPath("STATUS"));
  const bool recover = recover_->getInt() != 0;
  if (recover && (st == 1 || st == 2)) {
    if (!claimGroup()) {
      runState_ = disabling;
      return;
    }
    logging::debug() << "Regaining group control.";
    devices_->set(s.getString(groupPath("DEVICES")));
    if (st == 1) {
      printFeedback("Error during synchronization.");
      runState_ = disabling;
    } else if (checkDevices()) {
      start_->set(1LL);
      updateStatus(2);
      printFeedback("Multi-Device Sync done. Monitoring...");
      runState_ = monitoring;
      monitorCounter = 1000;
    } else {
      runState_ = disabling;
    }
    return;
  }
  if (!startRequested_ && st == 0 && !message_->getString().empty()) {
    message_->set(std::string());
  }
  if (!startRequested_) {
    return;
  }
  if (!recover && (st == 1 || st == 2)) {
    updateStatus(0);
  }
  if (!checkDevices()) {
    runState_ = disabling;
    return;
  }
  printFeedback("Starting Multi-Device Sync.");
  if (st == -1 || st == 0) {
    if (!claimGroup()) {
      runState_ = disabling;
      return;
    }
    updateStatus(1);
    s.setString(groupPath("DEVICES"), devicesString_);
    runState_ = synchronizing;
    strategy_->init();
  }
}

bool MultiDeviceSyncModule::claimGroup() {
  auto& s = session();
  s.setInt(groupPath("KEEPALIVE"), 1);
  // The server answers a keep-alive with the lock; a server that never does must not hold the
  // module thread for ever, nor keep it from serving a stop or a new parameter.
  const auto deadline = std::chrono::steady_clock::now() + kLockTimeout;
  while (s.getInt(groupPath("LOCKED")) == 0) {
    if (std::chrono::steady_clock::now() >= deadline || interrupt_ || isStopRequested()) {
      printFeedback("Error: Could not lock the group.");
      return false;
    }
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

void MultiDeviceSyncModule::releaseGroup() { session().setInt(groupPath("LOCKED"), 0); }

void MultiDeviceSyncModule::updateStatus(int64_t code) {
  if (status_->getInt() == code && session().getInt(groupPath("STATUS")) == code &&
      !(code == -1 && startRequested_)) {
    return;
  }
  std::lock_guard lock(moduleMutex_);
  logging::debug() << "New Status " << statusName(code);
  status_->set(static_cast<long long>(code));
  session().setInt(groupPath("STATUS"), code);
}

bool MultiDeviceSyncModule::checkDevices() {
  strategy_.reset();
  if (devicePathers_.size() < 2) {
    printFeedback("Error: Too few devices detected!");
    return false;
  }
  // A device listed twice would be led and followed by itself: the group is one device short of
  // what the user asked for, and the firmware handshake never completes for the copy.
  std::set<std::string> seen;
  for (const auto& name : deviceNames_) {
    if (!seen.insert(boost::algorithm::to_lower_copy(name)).second) {
      printFeedback("Error: Device " + name + " is listed more than once.");
      return false;
    }
  }
  deviceFamilies_.clear();
  DeviceFamily family = DeviceFamily::none;
  bool differs = false;
  try {
    for (const auto& name : deviceNames_) {
      const DeviceFamily f = getDeviceType(session().nodeStringReader(), name).family();
      deviceFamilies_.push_back(f);
      if (family == DeviceFamily::none) {
        family = f;
      } else if (f != family) {
        differs = true;
        break;
      }
    }
  } catch (const std::exception& e) {
    logging::debug() << "Reading a device type failed: " << e.what();
    printFeedback("Error: Could not connect all devices.");
    return false;
  }
  if (differs) {
    printFeedback("Error: Devices are of incompatible types!");
    return false;
  }
  groupFamily_ = family;
  timebase = session().getDouble(devicePath(0, "/$device$/system/properties/timebase"));
  // Every time comparison and the JN start time divide or multiply by it, in 64-bit ticks.
  if (!std::isfinite(timebase) || timebase < shortestTimeBase) {
    printFeedback("Error: Invalid timebase of device " + deviceToken(0) + ".");
    return false;
  }
  strategy_ = mds::makeStrategy(groupFamily_, *this);
  if (!strategy_) {
    printFeedback("Error: Unkown device family " + toString(groupFamily_));
    return false;
  }
  return true;
}

void MultiDeviceSyncModule::updateLists() {
  devicePathers_.clear();
  deviceNames_.clear();
  measuredDelays.clear();
  deviceTokens_.clear();
  std::size_t begin = 0;
  while (true) {
    const auto comma = devicesString_.find(',', begin);
    deviceTokens_.push_back(devicesString_.substr(begin, comma - begin));
    if (comma == std::string::npos) {
      break;
    }
    begin = comma + 1;
  }
  for (const auto& token : deviceTokens_) {
    if (!token.empty()) {
      devicePathers_.emplace_back("device", token);
      deviceNames_.push_back(token);
      measuredDelays.push_back(0);
    }
  }
}

void MultiDeviceSyncModule::onChangeGroup() { groupPather_ = Pather("group", group_->getInt()); }

void MultiDeviceSyncModule::onChangeDevices() { updateLists(); }

NodePath MultiDeviceSyncModule::groupPath(const char* leaf) const {
  return NodePath(groupPather_.str(std::string("/QV/MDS/GROUPS/$group$/") + leaf));
}

NodePath MultiDeviceSyncModule::devicePath(std::size_t index, const std::string& pattern) const {
  return NodePath(devicePathers_.at(index).str(pattern));
}

const std::string& MultiDeviceSyncModule::deviceToken(std::size_t index) const { return deviceNames_.at(index); }

void MultiDeviceSyncModule::reorderDevices(const std::vector<std::size_t>& order) {
  std::vector<Pather> pathers;
  std::vector<std::string> names;
  std::vector<int32_t> delays;
  std::vector<DeviceFamily> families;
  for (const auto i : order) {
    pathers.push_back(devicePathers_.at(i));
    names.push_back(deviceNames_.at(i));
    delays.push_back(measuredDelays.at(i));
    families.push_back(i < deviceFamilies_.size() ? deviceFamilies_[i] : groupFamily_);
  }
  devicePathers_ = std::move(pathers);
  deviceNames_ = std::move(names);
  measuredDelays = std::move(delays);
  deviceFamilies_ = std::move(families);
}

void MultiDeviceSyncModule::printFeedback(const std::string& text) {
  logging::debug() << text;
  message_->set(text);
}

void MultiDeviceSyncModule::printFeedbackAppend(const std::string& text) {
  logging::debug() << text;
  message_->set(message_->getString() + text);
}

void MultiDeviceSyncModule::startOperation(mds::FirmwareOp op) {
  for (std::size_t i = 0; i < deviceCount(); ++i) {
    session().syncSetInt(devicePath(i, "/$device$/raw/mds/start"), static_cast<int64_t>(op));
  }
}

void MultiDeviceSyncModule::startPhaseSync() {
  for (std::size_t i = 0; i < deviceCount(); ++i) {
    const auto op = i == 0 ? mds::FirmwareOp::phaseSyncLeader : mds::FirmwareOp::phaseSyncFollower;
    session().syncSetInt(devicePath(i, "/$device$/raw/mds/start"), static_cast<int64_t>(op));
  }
}

void MultiDeviceSyncModule::prepareTimestampSync() {
  const std::size_t n = deviceCount();
  int32_t delay = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t o = n - 1 - k;
    if (k < deviceFamilies_.size() && deviceFamilies_[k] == DeviceFamily::VRX) {
      delay += measuredDelays.at((o + 1) % n);
      if (o != 0) {
        logging::status() << "Setting delay for device " << o << " to " << delay;
        session().setInt(devicePath(o, "/$device$/raw/mds/trigdelay"), delay);
      } else {
        session().setInt(devicePath(0, "/$device$/raw/mds/trigdelay"), 0);
      }
    }
    session().syncSetInt(devicePath(o, "/$device$/raw/mds/start"),
                         static_cast<int64_t>(mds::FirmwareOp::prepareTimestampSync));
  }
}

void MultiDeviceSyncModule::armTimestampSync() {
  for (std::size_t i = 0; i < deviceCount(); ++i) {
    const auto op = i == 0 ? mds::FirmwareOp::armLeader : mds::FirmwareOp::armFollower;
    session().syncSetInt(devicePath(i, "/$device$/raw/mds/start"), static_cast<int64_t>(op));
  }
}

void MultiDeviceSyncModule::handleFinalize() { startOperation(mds::FirmwareOp::finalize); }

bool MultiDeviceSyncModule::deviceExtClockLocked(std::size_t index) {
  if (deviceFamilies_.at(index) == DeviceFamily::PBAWG) {
    const auto status = session().getInt(devicePath(index, "/$device$/system/clocks/referenceclock/status"));
    const auto source = session().getInt(devicePath(index, "/$device$/system/clocks/referenceclock/source"));
    return status == 0 && source == 1;
  }
  return session().getInt(devicePath(index, "/$device$/system/extclk")) == 1;
}

bool MultiDeviceSyncModule::allHaveState(int64_t mask, bool includeFirst) {
  bool result = true;
  for (std::size_t i = includeFirst ? 0 : 1; i < deviceCount(); ++i) {
    const int64_t ready = session().getInt(devicePath(i, "/$device$/raw/mds/ready"));
    if (((ready & 0xFF) & mask) == 0) {
      logging::debug() << deviceToken(i) << " does not have the state " << mask << " - has " << (ready & 0xFF)
                       << " (" << ready << ")";
      result = false;
    }
    if ((ready & 8) != 0) {
      logging::debug() << "Error received from " << deviceToken(i);
      result = false;
      errorReported_ = true;
    }
  }
  return result;
}

bool MultiDeviceSyncModule::checkTsMismatch(double thresholdS) {
  for (std::size_t i = 0; i + 1 < deviceCount(); ++i) {
    double a = 0.0;
    double b = 0.0;
    try {
      a = static_cast<double>(session().getInt(devicePath(i, "/$device$/status/time"))) * timebase;
      b = static_cast<double>(session().getInt(devicePath(i + 1, "/$device$/status/time"))) * timebase;
    } catch (const std::exception& e) {
      logging::debug() << "Reading a device time failed: " << e.what();
      printFeedback("Unable to get timestamp from all devices.");
      return false;
    }
    const double difference = std::abs(a - b);
    if (difference > thresholdS) {
      printFeedback("Timestamp mismatch detected (" + std::to_string(difference) + "). ");
      return false;
    }
  }
  return true;
}

}  // namespace vornak
