/*
 * Runs the sweep as a loop on the module thread: a pass handles requests, trims the recordings,
 * restarts, steps or stops the strategy, and then serves saves and reads. Changes do not touch the
 * strategy directly; they set restartFlag_ or finished_, which manageStrategy acts on in the next
 * pass. Changes of the grid-point index come back through subscriptions that update the progress,
 * count loops and decide between another loop and the end. The statistics sink holds the
 * recordings throughout.
 */
#include "modules/sweeper/wqt/wqt_sweeper_module.hpp"

#include <chrono>

#include "device/types/device_type_lookup.hpp"
#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "modules/common/module_param_factory.hpp"
#include "modules/sweeper/sweeper_devices.hpp"
#include "nodes/paths_and_props/node_path_strings.hpp"
#include "qvInterface/qvCore/session/commands/PollNodeData.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "logging/exception_logging.hpp"
#include "threading/stop_check.hpp"

namespace vornak::detail {

namespace {

using namespace std::chrono_literals;

// The wait of a pass that has no sweep to run.
constexpr auto idlePoll = 20ms;

}  // namespace

// Construction follows the declaration order: the sink keeps references into nodes_, the strategy
// refers to tasks_ and the sink, and the subscriptions attach to the parameters of nodes_.
// Reordering the members would break these links.
WqtSweeper::WqtSweeper(const std::string& name, threading::ExceptionCarrier& carrier, ClientSession& session,
                       const std::string& baseDirectory, const std::string& extraString)
    : BasicCoreModule(name, carrier, session, baseDirectory, extraString),
      nodes_(ModuleParamFactory(params_, paramMutex_), name, session, [this] { flagRestart(); }),
      statisticsSink_(nodes_.immutables(), nodes_.mutables(), *chunkNameGenerator_),
      strategy_(std::make_unique<WqtliSweepStrategy>(session, tasks_, statisticsSink_)),
      progressSubscription_(subscribeToProgress()),
      timestampSubscription_(subscribeToTimestamp()),
      gridPointIndexSubscription_(subscribeToGridPointIndex()),
      moduleSave_(makeModuleSave(carrier, *this, extraString, baseDirectory_)) {}

// The thread has to stop here, while the members that run() uses still exist; the base destructor
// would come too late. An exception must not leave a destructor, hence the wrapper.
WqtSweeper::~WqtSweeper() {
  doTryAndCatch([this] { stop(); }, "WqtSweeper dtor");
}

// Decides by family alone; the exact model is checked when a device is added to the sweep.
bool WqtSweeper::isSupported(DeviceFamily family) {
  return family == DeviceFamily::WQT || family == DeviceFamily::YTG;
}

void WqtSweeper::pre() { moduleSave_->addStart(*this); }

void WqtSweeper::run() {
  handleExternalRequests();
  // Reading the request also resets it, so one request clears the history once.
  if (nodes_.clearHistory()) {
    statisticsSink_.keepOnlyLastRecordings(0);
  }
  // Must come before manageStrategy, which takes the flag down. The unfinished recording belongs
  // to the old settings and would otherwise mix with the new sweep. While no device is set the
  // flag stays up and this repeats in each pass.
  if (restartFlag_) {
    statisticsSink_.keepOnlyLastRecordings(nodes_.historyLength());
    statisticsSink_.clearLastUnfinishedRecordingData();
  }
  const bool hasDevices = !nodes_.immutables().devices.empty();
  learnDevice();
  if (hasDevices) {
    manageStrategy();
  }
  serveSaves();
  serveRead();
  // Drains what is still streamed for the subscriptions and keeps an idle loop from spinning.
  if (finished_ || !hasDevices) {
    PollNodeData poll(idlePoll);
    session().execute(poll);
  }
}

void WqtSweeper::manageStrategy() {
  // Reached again in each pass while finished_ stands, ahead of the restart check: a parameter
  // change alone does not revive a finished sweep.
  if (finished_) {
    strategy_->stop();
    tasks_.cancelPendingTasks();
    return;
  }
  if (restartFlag_) {
    // The old strategy and its queued tasks go first, so that no task of the previous grid runs
    // against the new one.
    strategy_->stop();
    tasks_.cancelPendingTasks();
    // So that the first index of the new sweep is signalled even when it equals the old one.
    nodes_.mutables().resetGridPointIndex();
    strategy_->start(nodes_.immutables(), nodes_.mutables());
    // Cleared after the start, so a start that throws leaves the restart pending.
    restartFlag_ = false;
  }
  // One task per pass keeps the loop responsive to requests, saves and reads between tasks.
  tasks_.pollOne();
}

// Only marks the restart; the running strategy goes on until manageStrategy sees the flag. The
// loops are counted afresh.
void WqtSweeper::flagRestart() {
  restartFlag_ = true;
  loopCount_ = 0;
  progress_ = 0.0;
}

void WqtSweeper::resetState() {
  // A start or stop refused when it was set still stands in its parameter; the sweep must not
  // run the previous grid under it, nor write a value the device cannot take.
  (void)nodes_.makeGridSequence();
  // Both checks precede the assignments, so if one throws, the finished flag and the counters keep
  // their values.
  requested_.checkRecordable(subscriptions_);
  finished_ = false;
  restartFlag_ = true;
  loopCount_ = 0;
  progress_ = 0.0;
}

void WqtSweeper::onChangeGridPointIndex(std::uint64_t index) {
  // An index equal to the number of points signals the end of a loop; smaller ones are points
  // still to be measured.
  if (index != nodes_.immutables().gridPoints.size()) {
    return;
  }
  ++loopCount_;
  // With 3 loops, the ends of the first two give counts 1 and 2 and start another; the third gives
  // 3 and finishes. The endless setting is read here, so switching it off takes effect at the end
  // of the current loop.
  if (loopCount_ < nodes_.numLoops() || nodes_.endless()) {
    statisticsSink_.markFinishedAndStartNewRecording();
    // Set directly, since flagRestart would also reset the loop count and the sweep would never
    // reach its last loop.
    restartFlag_ = true;
  } else {
    statisticsSink_.markFinished();
    finished_ = true;
  }
}

ScopedSubscription WqtSweeper::subscribeToProgress() {
  return ScopedSubscription(nodes_.mutables().subscribeToGridPointIndex(
      [this](std::uint64_t index) {
        const auto points = nodes_.immutables().gridPoints.size();
        // The index counts completed points: 2 of 8 gives 0.25, and the closing index gives 1. The
        // check for zero avoids a division by zero.
        progress_ = points == 0 ? 0.0 : static_cast<double>(index) / static_cast<double>(points);
      },
      EvalGroup::ordinary));
}

ScopedSubscription WqtSweeper::subscribeToTimestamp() {
  return ScopedSubscription(
      nodes_.mutables().subscribeToLastMeasuredTimestamp([this](std::uint64_t stamp) { lastMeasuredTimestamp_ = stamp; }));
}

ScopedSubscription WqtSweeper::subscribeToGridPointIndex() {
  return ScopedSubscription(nodes_.mutables().subscribeToGridPointIndex(
      [this](std::uint64_t index) { onChangeGridPointIndex(index); }, EvalGroup::ordinary));
}

void WqtSweeper::learnDevice() {
  const auto& devices = nodes_.immutables().devices;
  std::string first = devices.empty() ? std::string() : devices.begin()->toStringLowerCase();
  // Compares only the first device, so the type is not read again in each pass.
  if (first == learnedDevice_) {
    return;
  }
  std::optional<DeviceType> type;
  if (!first.empty()) {
    try {
      type = deviceType().get();
    } catch (const threading::WaitStopped&) {
      // A stop request has to end the work of the thread and must not pass for an unknown type.
      throw;
    } catch (const Exception& e) {
      // Saves then go through the module thread, which reads it when it saves.
      logging::debug() << "The type of " << first << " is not known yet: " << e.what();
      // learnedDevice_ is left unchanged, so the next pass tries again.
      return;
    }
  }
  // With an empty device list this clears the type the sink held.
  statisticsSink_.setDevice(std::move(type));
  learnedDevice_ = std::move(first);
}

LazyDeviceType WqtSweeper::deviceType() {
  const auto& devices = nodes_.immutables().devices;
  if (devices.empty()) {
    return LazyDeviceType(DeviceType());
  }
  return LazyDeviceType(session().nodeStringReader(), devices.begin()->toStringLowerCase());
}

// ---- Reads ------------------------------------------------------------------------------------

void WqtSweeper::readSpecifics(CoreNodeTree& tree) {
  readRecordings(tree, 8s, "Timeout while reading the " + name() + " results.");
}

void WqtSweeper::handOverRecordings(CoreNodeTree& tree) {
  const bool running = onModuleThread();
  if (running) {
    // Comes before the trimming and moving below, which can take recordings away from the sink.
    statisticsSink_.saveOnRead(*moduleSave_, deviceType());
  }
  const std::uint64_t history = nodes_.historyLength();
  // A history of 0 still hands over the latest recording; passing 0 on would discard it before the
  // reader gets it.
  statisticsSink_.keepOnlyLastRecordings(history == 0 ? 1 : history);
  // A sweep in progress keeps its recording, to go on filling it.
  statisticsSink_.moveDataTo(tree, running && !finished_);
}

// ---- Subscriptions and saving -----------------------------------------------------------------

std::optional<std::shared_ptr<ModuleSigInfo>> WqtSweeper::subscribeDetail(const PathSignalPair& pair,
                                                                           bool internal) {
  // Internal subscriptions do not become part of the sweep.
  if (!internal) {
    nodes_.addSubscribedPath(NodePath(pair.path));
  }
  return std::shared_ptr<ModuleSigInfo>();
}

void WqtSweeper::doSubscribe(const std::string& path) {
  // The base class goes first: if it throws, the path is not recorded as requested.
  BasicCoreModule::doSubscribe(path);
  requested_.add(path);
}

void WqtSweeper::doUnsubscribe(const std::string& path) {
  // Before the module thread serves it: the sweep it restarts must not wait for the node.
  requested_.remove(path);
  BasicCoreModule::doUnsubscribe(path);
}

void WqtSweeper::unsubscribeDetail(const PathSignalPair& pair, const std::shared_ptr<ModuleSigInfo>&, bool) {
  // A blanket wildcard drops all paths in one step; otherwise just the named path leaves the sweep
  // and has its recording retired.
  if (isBlanketWildcard(pair.path)) {
    nodes_.clearSubscribedPaths();
    statisticsSink_.retireAll();
  } else {
    nodes_.removeSubscribedPath(NodePath(pair.path));
    statisticsSink_.retire(pair.path);
  }
}

void WqtSweeper::serveSaves() {
  if (!nodes_.immutables().devices.empty()) {
    statisticsSink_.save(*moduleSave_, deviceType());
  }
}

bool WqtSweeper::copyResultsBeside(CoreNodeTree& copy, DeviceType& device) {
  return statisticsSink_.copyForSave(copy, device);
}

void WqtSweeper::saveLookupImpl(const CoreNodeTree& tree, const std::string& fileName,
                                const FileFormatProperties& properties, const DeviceType& deviceType) {
  // The type is already known here and is merely wrapped, so the session is not needed.
  moduleSave_->saveData(tree, fileName, properties, LazyDeviceType(deviceType));
}

}  // namespace vornak::detail
