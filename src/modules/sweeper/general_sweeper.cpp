/*
 * Connects a sweep's parameters, recordings and results to the module framework. The constructor
 * registers the parameters and points most changes at a handler or a plain restart. Results gather
 * in recordings_, from where they are saved through moduleSave_ or moved out to a reader; clearing
 * and moving out both hold moduleMutex_. Progress and time-stamp requests work from counters
 * instead. Helpers for the device records and the poll buffer close the file.
 */
#include "modules/sweeper/general_sweeper.hpp"

#include <limits>
#include <thread>

#include "device/types/device_type_lookup.hpp"
#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "modules/common/module_param_factory.hpp"
#include "modules/sweeper/sweeper_devices.hpp"
#include "modules/sweeper/sweeper_nodes.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "logging/exception_logging.hpp"

namespace vornak::detail {

using sweeper::BoxcarInfo;
using sweeper::DemodInfo;
using sweeper::DeviceProp;
using sweeper::ImpedanceInfo;
using sweeper::StreamBuffer;

namespace {

using namespace std::chrono_literals;

// A remaining-time refresh every that many time-stamp requests.
constexpr std::uint64_t timestampCallsPerRefresh = 10;

}  // namespace

// Dereferences chunkNameGenerator_ for recordings_, so the base class must have set it by then.
// The remaining-time estimate starts from the node's default value.
GeneralSweeper::GeneralSweeper(const std::string& name, threading::ExceptionCarrier& carrier, ClientSession& session,
                               const std::string& baseDirectory, const std::string& extraString)
    : BasicCoreModule(name, carrier, session, baseDirectory, extraString),
      recordings_(*chunkNameGenerator_),
      remainingTimeEstimate_(SweeperNodes::remainingTime.defaultValue) {
  moduleSave_ = makeModuleSave(carrier, *this, extraString, baseDirectory_);
  using S = SweeperNodes;
  using Self = GeneralSweeper;
  // Two views of this object for onChange: self for handlers declared here, base for parameters
  // whose change needs nothing beyond restart.
  auto& self = *this;
  auto& base = static_cast<BasicCoreModule&>(*this);
  ModuleParamFactory factory(params_, paramMutex_);
  deviceParam_ = factory.make(S::device).bindReference(device_).onChange(self, &Self::onChangeDevice).makeAndRegister();
  gridNodeParam_ =
      factory.make(S::gridNode).bindReference(gridNode_).onChange(self, &Self::onChangeGridNode).makeAndRegister();
  startParam_ = factory.make(S::start).bindReference(start_).onChange(self, &Self::onChangeStart).makeAndRegister();
  stopParam_ = factory.make(S::stop).bindReference(stop_).onChange(self, &Self::onChangeStop).makeAndRegister();
  factory.make(S::loopCount).bindReference(loopCount_).onChange(base, &BasicCoreModule::restart).makeAndRegister();
  // Without onChange, as for historyLength and filterMode: a new value reaches the bound member
  // but triggers no restart from here.
  factory.make(S::endless).bindReference(endless_).makeAndRegister();
  factory.make(S::sampleCount).bindReference(sampleCount_).onChange(self, &Self::onChangeSampleCount).makeAndRegister();
  factory.make(S::settlingTime).bindReference(settlingTime_).onChange(base, &BasicCoreModule::restart)
      .makeAndRegister();
  settlingTcParam_ =
      factory.make(S::settlingTc).bindReference(settlingTc_).onChange(self, &Self::onChangeSettlingTc).makeAndRegister();
  settlingInaccuracyParam_ = factory.make(S::settlingInaccuracy)
                                 .bindReference(settlingInaccuracy_)
                                 .onChange(self, &Self::onChangeSettlingInaccuracy)
                                 .makeAndRegister();
  // Bound to no member, like order, bandwidth and bandwidthControl; the handler and the kept
  // parameter pointer are the ways to its value.
  xMappingParam_ = factory.make(S::xMapping).onChange(self, &Self::onChangeXLog).makeAndRegister();
  factory.make(S::phaseUnwrap).bindReference(phaseUnwrap_).onChange(base, &BasicCoreModule::restart).makeAndRegister();
  factory.make(S::scan).bindReference(scan_).onChange(base, &BasicCoreModule::restart).makeAndRegister();
  orderParam_ = factory.make(S::order).onChange(self, &Self::onChangeFilterOrder).makeAndRegister();
  bandwidthParam_ =
      factory.make(S::bandwidth).onChange(self, &Self::onChangeBandwidthOrBandwidthControl).makeAndRegister();
  factory.make(S::maxBandwidth).bindReference(maxBandwidth_).onChange(base, &BasicCoreModule::restart)
      .makeAndRegister();
  factory.make(S::bandwidthOverlap).bindReference(bandwidthOverlap_).onChange(base, &BasicCoreModule::restart)
      .makeAndRegister();
  factory.make(S::omegaSuppression).bindReference(omegaSuppression_).onChange(base, &BasicCoreModule::restart)
      .makeAndRegister();
  factory.make(S::averagingTc).bindReference(averagingTc_).onChange(base, &BasicCoreModule::restart)
      .makeAndRegister();
  factory.make(S::averagingSample).bindReference(averagingSample_).onChange(self, &Self::onChangeAveragingSample)
      .makeAndRegister();
  factory.make(S::averagingTime).bindReference(averagingTime_).onChange(self, &Self::onChangeAveraging)
      .makeAndRegister();
  bandwidthControlParam_ =
      factory.make(S::bandwidthControl).onChange(self, &Self::onChangeBandwidthOrBandwidthControl).makeAndRegister();
  factory.make(S::sincFilter).bindReference(sincFilter_).onChange(base, &BasicCoreModule::restart).makeAndRegister();
  clearHistoryParam_ =
      factory.make(S::clearHistory).bindReference(clearHistory_).onChange(base, &BasicCoreModule::restart)
          .makeAndRegister();
  factory.make(S::historyLength).bindReference(historyLength_).makeAndRegister();
  // Neither bound nor watched, because the module itself writes it, in doTimestamp.
  remainingTimeParam_ = factory.make(S::remainingTime).makeAndRegister();
  awgControlParam_ =
      factory.make(S::awgControl).bindReference(awgControl_).onChange(base, &BasicCoreModule::restart)
          .makeAndRegister();
  factory.make(S::filterMode).bindReference(filterMode_).makeAndRegister();
}

// Stops while this class's members still exist, since the work being stopped may use them. The
// wrapper is there because an exception leaving a destructor terminates the program.
GeneralSweeper::~GeneralSweeper() {
  doTryAndCatch([this] { stop(); }, "GeneralSweeper dtor");
}

// A family has to be listed here to be accepted; one added to the enum later is refused until it
// gets a case.
bool GeneralSweeper::isSupported(DeviceFamily family) {
  switch (family) {
    case DeviceFamily::KT5:
    case DeviceFamily::VRX:
    case DeviceFamily::JN:
    case DeviceFamily::PBAWG:
    case DeviceFamily::RIRAZA:
      return true;
    default:
      return false;
  }
}

void GeneralSweeper::pre() {
  setPriority(Priority::high);
  moduleSave_->addStart(*this);
}

// Serves a pending clear request, then sets both the member and the parameter back to 0 so that
// the same request isn't served twice.
void GeneralSweeper::clearHistory() {
  std::lock_guard lock(moduleMutex_);
  if (!recordings_.empty()) {
    recordings_.keepOnlyLastRecordings(0);
  }
  clearHistory_ = false;
  clearHistoryParam_->set(0LL);
}

// With no devices this yields a default DeviceType, as front() on an empty vector is undefined.
LazyDeviceType GeneralSweeper::firstDeviceType() const {
  return LazyDeviceType(deviceTypes_.empty() ? DeviceType() : deviceTypes_.front());
}

// Does nothing until a device type is known; the recordings stay as they are.
void GeneralSweeper::serveSaves() {
  if (!deviceTypes_.empty()) {
    recordings_.save(*moduleSave_, firstDeviceType());
  }
}

bool GeneralSweeper::copyResultsBeside(CoreNodeTree& copy, DeviceType& device) {
  return recordings_.copyForSave(copy, device);
}

// Saving goes first because handing over moves data out of recordings_, leaving less to save.
void GeneralSweeper::saveAndTransfer() {
  serveSaves();
  serveRead();
}

void GeneralSweeper::readSpecifics(CoreNodeTree& tree) { readRecordings(tree); }

// Behaves by calling thread. On the module thread it first runs the save tied to a read; on
// another thread it carries out a pending clear itself, so cleared recordings don't reach the
// reader.
void GeneralSweeper::handOverRecordings(CoreNodeTree& tree) {
  const bool running = onModuleThread();
  if (running) {
    recordings_.saveOnRead(*moduleSave_, firstDeviceType());
  }
  std::lock_guard lock(moduleMutex_);
  if (clearHistory_ && !running) {
    recordings_.keepOnlyLastRecordings(0);
    clearHistory_ = false;
    clearHistoryParam_->set(0LL);
  }
  // A sweep in progress keeps its recording, to go on filling it.
  CoreNodeTree moved;
  // The flag is true only on the module thread before the sweep has finished; otherwise nothing is
  // held back for further filling.
  recordings_.moveDataTo(moved, running && !finished_);
  // Whatever the caller's tree held before is dropped, not merged.
  tree.clear();
  tree.swap(moved);
}

// Fraction of grid points done: 25 of 100 gives 0.25. The point count is loaded once, so the zero
// test and the division see the same value.
double GeneralSweeper::doProgress() {
  const auto points = gridPointCount_.load();
  return points == 0 ? 0.0 : static_cast<double>(completedPoints_.load()) / static_cast<double>(points);
}

// Refreshes the remaining time as a side effect of being asked for the stamp, except under
// awgControl_ or once finished.
bool GeneralSweeper::doTimestamp(uint64_t& stamp) {
  if (!awgControl_ && !finished_ && timestampCalls_ > timestampCallsPerRefresh) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    // Clock ticks are taken as nanoseconds, giving seconds.
    const double elapsed = static_cast<double>(now - lastRemainingUpdate_.load()) / 1e9;
    const double estimate = remainingTimeEstimate_.load();
    // With an estimate of 40 s, a factor of 1 and 10 s elapsed, 30 is published. An estimate
    // already used up leaves the last value standing.
    if (estimate > elapsed) {
      remainingTimeParam_->set(estimate * remainingTimeFactor_.load() - elapsed);
      // Moves the stamp on, so the new remaining time shows up as a change.
      ++resultTimestamp_;
    }
    // Restarts the count even when nothing was published.
    timestampCalls_ = 0;
  }
  ++timestampCalls_;
  return getTimeStampImpl(stamp, resultTimestamp_.load());
}


void GeneralSweeper::saveLookupImpl(const CoreNodeTree& tree, const std::string& fileName,
                                    const FileFormatProperties& properties, const DeviceType& deviceType) {
  moduleSave_->saveData(tree, fileName, properties, LazyDeviceType(deviceType));
}

// ---- Poll buffer ----------------------------------------------------------------------------

void sweeper::reset(DemodInfo& info) {
  const bool active = info.active;
  const bool subscribed = info.subscribed;
  info = DemodInfo{};
  info.active = active;
  info.subscribed = subscribed;
}

// Touches the marks only and makes no session call. The active and enabled flags survive, while
// the controlled-demodulator flag and the grid path go too.
void sweeper::DeviceProp::unsubscribeAll() {
  for (auto& demod : demods) {
    demod.subscribed = false;
  }
  for (auto& imp : imps) {
    imp.subscribed = false;
  }
  for (auto& boxcar : boxcars) {
    boxcar.subscribed = false;
  }
  hasControlledDemod = false;
  gridPath.clear();
}

void sweeper::StreamBuffer::poll(ClientSession& session, std::chrono::milliseconds timeout) {
  session.pollData(*event_, timeout);
  // The count belongs to the previous event; left alone, it would make values of the new one look
  // used.
  processedCount_ = 0;
}

}  // namespace vornak::detail
