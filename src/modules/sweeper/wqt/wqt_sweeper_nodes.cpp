/*
 * Declares the sweep's parameters and turns their changes into the settings the running sweep
 * reads. Some parameters write straight into bound variables, others are read through their
 * handles in a change callback, which updates the grid, the device set, the settling or the
 * demodulators and then usually asks for a restart through notifyRestart. Related parameters
 * correct one another, with setWithoutCallback where a callback would run in a circle. The grid
 * points and the sequence derived from them must match, so both are built before either is stored.
 */
#include "modules/sweeper/wqt/wqt_sweeper_nodes.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include <boost/regex.hpp>

#include "foundation/never_destroyed.hpp"
#include "nodes/paths_and_props/path_signal_components.hpp"
#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "modules/common/demodulator_filter.hpp"
#include "modules/sweeper/settling.hpp"
#include "modules/sweeper/sweeper_devices.hpp"
#include "modules/sweeper/sweeper_nodes.hpp"
#include "modules/sweeper/wqt/sweep_grids.hpp"
#include "modules/sweeper/wqt/wqtli_band.hpp"
#include "nodes/paths_and_props/node_path_strings.hpp"
#include "utils/float_compare.hpp"

namespace vornak::detail {

namespace {

// NaN tells readers of the remaining time that there is no estimate.
constexpr double noEstimate = std::numeric_limits<double>::quiet_NaN();

// The graphical front end names the multiband node "/devN/multiband/siginsS/oscsO".
std::string correctGuiPath(const std::string& text) {
  // Compiled once and matched against the whole text: "/dev12/multiband/sigins0/oscs3" becomes
  // "/dev12/multiband/sigins/0/oscs/3". Indices of more than one digit or longer paths do not
  // match and are returned unchanged.
  static const auto& guiPath =
      neverDestroyed<boost::regex>("(/dev[0-9]+).multiband/sigins([0-9])/oscs([0-9])",
                                   boost::regex::perl);
  boost::smatch match;
  if (boost::regex_match(text, match, guiPath) && match[1].matched && match[2].matched && match[3].matched) {
    return match[1].str() + "/multiband/sigins/" + match[2].str() + "/oscs/" + match[3].str();
  }
  return text;
}

// Kept as a parameter so that scripts written for other instruments still run; a change is
// only reported.
void makeUnsupportedParam(ModuleParamFactory& factory, const ModuleNode<long long>& node) {
  std::shared_ptr<ModuleParamInt> param;
  // Copied, because the callback outlives this function and the node reference.
  const std::string name = node.name;
  factory.doMake(
      param, node.name, node.limits, node.defaultValue, std::make_unique<ModuleValueRefVoid<long long>>(),
      [name] {
        logging::warning() << "Ignored node setting in the " << "sweep" << ": " << name
                           << ", the node is not supported for this device";
      },
      node.traits);
}

// Narrower than the family check of the module: another model of a supported family is still
// refused here.
bool isServedModel(const DeviceType& type) {
  return type.code() == DeviceTypeCode::WQTLI || type.code() == DeviceTypeCode::YTGLI;
}

}  // namespace

// The setting variables get their defaults before parameters are bound to them. The remaining-time
// subscription exists before its parameter does, which is why updateRemainingTime checks the
// handle.
WqtSweeperNodes::WqtSweeperNodes(ModuleParamFactory factory, std::string moduleName, ClientSession& session,
                                 std::function<void()> restartCallback)
    : immutables_(session),
      restartCallback_(std::move(restartCallback)),
      moduleName_(std::move(moduleName)),
      sweepStartTime_(std::chrono::steady_clock::now()),
      loopCountSetting_(static_cast<std::uint64_t>(SweeperNodes::loopCount.defaultValue)),
      historyLengthSetting_(static_cast<std::uint64_t>(SweeperNodes::historyLength.defaultValue)),
      endlessSetting_(SweeperNodes::endless.defaultValue != 0),
      appliedBandwidthControl_(SweeperNodes::bandwidthControl.defaultValue),
      demodulators_(session, immutables_, mutables_),
      settling_(mutables_),
      remainingTimeSubscription_(mutables_.subscribeToGridPointIndex(
          [this](std::uint64_t index) { updateRemainingTime(index); }, EvalGroup::ordinary)) {
  using S = SweeperNodes;
  using Self = WqtSweeperNodes;
  auto& self = *this;
  // Handles are kept for parameters that are read or set later; the others reach the code through
  // their bound variable alone.
  deviceParam_ = factory.make(S::device).onChange(self, &Self::onChangeDevice).makeAndRegister();
  factory.make(S::gridNode).bindReference(gridNode_).onChange(self, &Self::onChangeGridNode).makeAndRegister();
  startParam_ = factory.make(S::start).onChange(self, &Self::onChangeGridPoints).makeAndRegister();
  stopParam_ = factory.make(S::stop).onChange(self, &Self::onChangeGridPoints).makeAndRegister();
  factory.make(S::loopCount).bindReference(loopCountSetting_).onChange(self, &Self::notifyRestart).makeAndRegister();
  // Has no callback: a change leaves the running sweep alone and counts at the end of the loop.
  factory.make(S::endless).bindReference(endlessSetting_).makeAndRegister();
  sampleCountParam_ = factory.make(S::sampleCount).onChange(self, &Self::onChangeGridPoints).makeAndRegister();
  settlingTimeParam_ = factory.make(S::settlingTime).onChange(self, &Self::onChangeSettlingTime).makeAndRegister();
  settlingTcParam_ = factory.make(S::settlingTc).onChange(self, &Self::onChangeSettlingTc).makeAndRegister();
  settlingInaccuracyParam_ =
      factory.make(S::settlingInaccuracy).onChange(self, &Self::onChangeSettlingInaccuracy).makeAndRegister();
  // Bound and also kept as a handle, since the mode has to be set from here when the bandwidth
  // does not fit it.
  bandwidthControlParam_ = factory.make(S::bandwidthControl)
                               .bindReference(immutables_.bandwidthControl)
                               .onChange(self, &Self::onChangeBandwidthControl)
                               .makeAndRegister();
  xMappingParam_ = factory.make(S::xMapping).onChange(self, &Self::onChangeGridPoints).makeAndRegister();
  phaseUnwrapParam_ = factory.make(S::phaseUnwrap).onChange(self, &Self::onChangeUnwrapPhase).makeAndRegister();
  factory.make(S::scan).bindReference(immutables_.scan).onChange(self, &Self::onChangeGridPoints).makeAndRegister();
  orderParam_ = factory.make(S::order).onChange(self, &Self::onChangeOrder).makeAndRegister();
  bandwidthParam_ = factory.make(S::bandwidth).onChange(self, &Self::onChangeBandwidth).makeAndRegister();
  maxBandwidthParam_ = factory.make(S::maxBandwidth).onChange(self, &Self::onChangeMaxBandwidth).makeAndRegister();
  bandwidthOverlapParam_ =
      factory.make(S::bandwidthOverlap).onChange(self, &Self::onChangeBandwidthOverlap).makeAndRegister();
  omegaSuppressionParam_ =
      factory.make(S::omegaSuppression).onChange(self, &Self::onChangeOmegaSuppression).makeAndRegister();
  factory.make(S::averagingTc).bindReference(immutables_.averagingTc).onChange(self, &Self::notifyRestart)
      .makeAndRegister();
  factory.make(S::averagingSample).bindReference(immutables_.averagingSamples).onChange(self, &Self::notifyRestart)
      .makeAndRegister();
  factory.make(S::averagingTime).bindReference(immutables_.averagingTime).onChange(self, &Self::notifyRestart)
      .makeAndRegister();
  makeUnsupportedParam(factory, S::sincFilter);
  clearHistoryParam_ = factory.make(S::clearHistory).onChange(self, &Self::notifyRestart).makeAndRegister();
  // Has no callback either; the new length applies when the recordings are next trimmed, at a
  // restart or a read.
  factory.make(S::historyLength).bindReference(historyLengthSetting_).makeAndRegister();
  remainingTimeParam_ = factory.make(S::remainingTime).makeAndRegister();
  makeUnsupportedParam(factory, S::awgControl);
  makeUnsupportedParam(factory, S::filterMode);

  // Builds the grid from the default values. It has to come last: it reads the grid parameters
  // and, through notifyRestart, writes the remaining time without checking that handle.
  onChangeGridPoints();
}

// Reads and resets the request, so a caller sees true once per request.
bool WqtSweeperNodes::clearHistory() {
  if (clearHistoryParam_->getInt() == 0) {
    return false;
  }
  clearHistoryParam_->set(0LL);
  return true;
}

// Goes through the parameter, so the change callback replaces the whole device list and the
// visible value agrees with it.
void WqtSweeperNodes::setDevice(const DeviceSerial& serial) { deviceParam_->set(serial.toStringLowerCase()); }

// True only for a serial that was not yet in the sweep. A known one returns early, without
// checking its model again.
bool WqtSweeperNodes::addDevice(const DeviceSerial& serial) {
  if (!immutables_.devices.insert(serial).second) {
    return false;
  }
  // A serial whose model is refused or cannot be read must not stay in the sweep.
  try {
    const DeviceType& type = immutables_.deviceProps.type(serial);
    if (!isServedModel(type)) {
      QV_THROW(QVAPIException("The " + moduleName_ + " does not support the device type: " + toString(type) + "."));
    }
  } catch (...) {
    immutables_.devices.erase(serial);
    throw;
  }
  return true;
}

void WqtSweeperNodes::addSubscribedPath(const NodePath& path) {
  // Remembers whether this call inserted the path, so that a failure below does not remove an
  // earlier subscription to the same path.
  const bool newPath = immutables_.subscribedPaths.insert(path).second;
  try {
    const auto serial = DeviceSerial::fromPath(path.string());
    if (addDevice(serial)) {
      logAddSubscriptionDevice(path, serial);
    }
    // A path that is not a demodulator node still counts as subscribed but adds no demodulator.
    if (const auto index = getDemodulatorIndex(path)) {
      demodulators_.addDemodulator(serial, *index);
    }
  } catch (...) {
    if (newPath) {
      immutables_.subscribedPaths.erase(path);
    }
    throw;
  }
}

// The device stays in the sweep even when its last path goes; the device set changes through the
// device parameter or a new subscription.
void WqtSweeperNodes::removeSubscribedPath(const NodePath& path) {
  immutables_.subscribedPaths.erase(path);
  if (const auto index = getDemodulatorIndex(path)) {
    demodulators_.removeDemodulator(DeviceSerial(extractDeviceFromPath(path.string())), *index);
  }
}

void WqtSweeperNodes::clearSubscribedPaths() {
  immutables_.subscribedPaths.clear();
  demodulators_.clearDemodulators();
}

// Produces the points as the mapping spaces them between start and stop, before the scan order is
// applied.
std::vector<double> WqtSweeperNodes::makeRawGridPoints() const {
  const double start = startParam_->getDouble();
  const double stop = stopParam_->getDouble();
  const auto count = static_cast<std::size_t>(sampleCountParam_->getInt());
  switch (xMappingParam_->getInt()) {
    case 0:
      return makeLinearGrid(start, stop, count);
    case 1:
      return makeLogarithmicGrid(start, stop, count);
    default:
      QV_THROW(QVAPIException("Unknown " + SweeperNodes::xMapping.name + "."));
  }
}

// The grid-point index walks the returned vector from front to back, so the scan type takes effect
// purely through the order made here.
std::vector<double> WqtSweeperNodes::makeGridPoints() const {
  auto points = makeRawGridPoints();
  switch (immutables_.scan) {
    case 0:
      return points;
    case 1:
      return makeBinaryGrid(points);
    case 2:
      return makeBidirectionalGrid(std::move(points));
    case 3:
      return makeReverseGrid(std::move(points));
    default:
      QV_THROW(QVAPIException("Unknown " + SweeperNodes::scan.name + "."));
  }
}

void WqtSweeperNodes::updateSettlingTc() {
  const auto order = orderParam_->getInt();
  // With order 0 there is no filter to convert with, and the parameter keeps its value.
  if (order != 0) {
    // Without the callback, as onChangeSettlingTc would convert back and overwrite the inaccuracy
    // this value came from.
    settlingTcParam_->setWithoutCallback(
        DemodulatorFilter(static_cast<std::uint64_t>(order)).inaccuracy2tc(settlingInaccuracyParam_->getDouble()));
  }
}

void WqtSweeperNodes::updateRemainingTime(std::uint64_t index) {
  const auto count = static_cast<double>(immutables_.gridPoints.size());
  const auto now = std::chrono::steady_clock::now();
  double remaining = noEstimate;
  // After the first point the pace so far is extrapolated: with 20 points and index 5 reached
  // after 10 s, 15 points at 2 s each leave 30 s. At the closing index the result is 0.
  if (index > 0) {
    const double elapsed =
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - sweepStartTime_).count()) / 1e9;
    remaining = (count - static_cast<double>(index)) * elapsed / static_cast<double>(index);
  } else {
    // Index 0 starts the clock of this loop; without it the elapsed time would include earlier
    // loops.
    sweepStartTime_ = now;
    double longestTc = 0.0;
    for (const auto& [key, properties] : mutables_.demodulatorsProperties()) {
      longestTc = std::max(longestTc, properties.timeConstant);
    }
    // The slowest demodulator sets the pace. A time constant of 0.1 s, 5 averaging constants, 0.2
    // s averaging time and 0.3 s settling give max(0.5, 0.2) + 0.3 = 0.8 s per point, so 16 s for
    // 20 points.
    const double perPoint =
        std::max(longestTc * immutables_.averagingTc, immutables_.averagingTime) + mutables_.settlingTime();
    remaining = count * perPoint;
    // A sum of zero means that nothing is known about the duration, not that the sweep is done.
    if (utils::floatEqual(remaining, 0.0)) {
      remaining = noEstimate;
    }
  }
  if (remainingTimeParam_) {
    remainingTimeParam_->set(remaining);
  }
}

void WqtSweeperNodes::onChangeDevice() {
  try {
    tryOnChangeDevice();
  } catch (...) {
    // A failure in the middle of the list leaves no devices at all rather than the part added so
    // far.
    if (!immutables_.devices.empty()) {
      immutables_.devices.clear();
    }
    throw;
  }
}

void WqtSweeperNodes::tryOnChangeDevice() {
  // The set is rebuilt from the text, so devices that came in through subscriptions go too unless
  // they are listed.
  immutables_.devices.clear();
  // An empty list takes every device out of the sweep, which then idles; it is no error.
  const std::string list = deviceParam_->getString();
  // Text of nothing but blanks, tabs and commas counts as an empty list.
  if (list.find_first_not_of(" \t,") != std::string::npos) {
    for (const auto& text : splitDevices(list)) {
      addDevice(DeviceSerial(text));
    }
  }
  notifyRestart();
}

void WqtSweeperNodes::onChangeGridNode() {
  gridNode_ = correctGuiPath(gridNode_);
  if (const auto device = extractDeviceFromPath(gridNode_); !device.empty()) {
    // A device named in the path replaces the whole device list, and only the part relative to the
    // device is kept. The same grid node then applies to whichever devices are set later.
    deviceParam_->set(DeviceSerial(device).toStringLowerCase());
    gridNode_ = getRelativePath(gridNode_);
  } else if (!gridNode_.empty() && gridNode_.front() == '/') {
    // Without a device just the leading slash goes, which leaves the relative form as well.
    gridNode_.erase(0, 1);
  }
  // The points do not depend on the node, so only the sequence is made again.
  immutables_.gridSequence = makeSweeperGridSequence(immutables_.gridPoints, gridNode_, getWqtliBands());
  notifyRestart();
}

// Computes from the current parameters without storing anything. The module calls it before a
// start to find out whether the settings can form a grid; it throws if they cannot.
SweeperGridSequence WqtSweeperNodes::makeGridSequence() const {
  return makeSweeperGridSequence(makeGridPoints(), gridNode_, getWqtliBands());
}

void WqtSweeperNodes::onChangeGridPoints() {
  // A logarithmic grid needs positive ends, so the mapping falls back to linear. This happens
  // without the callback, which would enter this method again.
  if (startParam_->getDouble() <= 0.0 || stopParam_->getDouble() <= 0.0) {
    xMappingParam_->setWithoutCallback(0LL);
  }
  // Both are built in local variables first: if either throws, the stored points and sequence stay
  // as they were and still match.
  auto points = makeGridPoints();
  auto sequence = makeSweeperGridSequence(points, gridNode_, getWqtliBands());
  immutables_.gridPoints = std::move(points);
  immutables_.gridSequence = std::move(sequence);
  notifyRestart();
}

// The old estimate is void once a setting changes. The callback only marks the restart; the sweep
// itself restarts in a later pass of the module.
void WqtSweeperNodes::notifyRestart() {
  remainingTimeParam_->set(noEstimate);
  restartCallback_();
}

void WqtSweeperNodes::onChangeSettlingTime() {
  settling_.setMinSettlingTime(settlingTimeParam_->getDouble());
  notifyRestart();
}

void WqtSweeperNodes::onChangeSettlingTc() {
  // The time-constant count and the inaccuracy describe the same setting, so each updates the
  // other, without the callback to avoid a circle.
  settlingInaccuracyParam_->setWithoutCallback(settlingTcToInaccuracy(settlingTcParam_->getDouble()));
  // The parameter's limits may have clamped the conversion.
  settling_.setMaxSettlingInaccuracy(settlingInaccuracyParam_->getDouble());
  notifyRestart();
}

void WqtSweeperNodes::onChangeSettlingInaccuracy() {
  // Updates the displayed time-constant count; the settling itself works with the inaccuracy.
  updateSettlingTc();
  settling_.setMaxSettlingInaccuracy(settlingInaccuracyParam_->getDouble());
  notifyRestart();
}

void WqtSweeperNodes::onChangeBandwidthControl() {
  // The binding has already overwritten the mode when this runs, so the previous one is known only
  // from appliedBandwidthControl_.
  const auto previous = std::exchange(appliedBandwidthControl_, immutables_.bandwidthControl);
  const bool automatic = immutables_.bandwidthControl == static_cast<std::int64_t>(Bandwidth::automatic);
  // Modes other than automatic need a positive bandwidth. Coming from automatic, the user has just
  // asked for such a mode, so the bandwidth is raised to a usable value; between two other modes
  // the sweep goes to automatic instead.
  if (!automatic && bandwidthParam_->getDouble() <= 0.0) {
    if (previous != static_cast<std::int64_t>(Bandwidth::automatic)) {
      switchToAutomaticBandwidth();
      // Setting the mode parameter runs this method again for the automatic mode, which applies it
      // and asks for the restart.
      return;
    }
    // Before setMode, so that the new mode does not start with the unusable bandwidth.
    bandwidthParam_->set(forcedBandwidth);
  }
  demodulators_.setMode(static_cast<Bandwidth>(immutables_.bandwidthControl));
  notifyRestart();
}

void WqtSweeperNodes::switchToAutomaticBandwidth() {
  logging::warning() << nonPositiveBandwidthWarning;
  bandwidthControlParam_->set(static_cast<long long>(Bandwidth::automatic));
}

void WqtSweeperNodes::onChangeUnwrapPhase() {
  immutables_.phaseUnwrap = phaseUnwrapParam_->getInt() != 0;
  notifyRestart();
}

void WqtSweeperNodes::onChangeOrder() {
  // The inaccuracy is what stays fixed when the order changes; the matching number of time
  // constants depends on the order and is computed again.
  updateSettlingTc();
  if (demodulators_.setOrder(orderParam_->getInt())) {
    notifyRestart();
  }
}

void WqtSweeperNodes::onChangeBandwidth() {
  // Before the fixed mode would write the time constant of such a bandwidth.
  if (bandwidthParam_->getDouble() <= 0.0 &&
      immutables_.bandwidthControl != static_cast<std::int64_t>(Bandwidth::automatic)) {
    switchToAutomaticBandwidth();
  }
  // The value is stored in either mode. The setter's result decides on the restart, so a change it
  // reports as irrelevant leaves the running sweep undisturbed; the setters below follow the same
  // rule.
  if (demodulators_.setBandwidth(bandwidthParam_->getDouble())) {
    notifyRestart();
  }
}

void WqtSweeperNodes::onChangeMaxBandwidth() {
  if (demodulators_.setMaxBandwidth(maxBandwidthParam_->getDouble())) {
    notifyRestart();
  }
}

void WqtSweeperNodes::onChangeBandwidthOverlap() {
  // The parameter is an integer switch: any value other than 0 turns the overlap on.
  if (demodulators_.setBandwidthOverlap(bandwidthOverlapParam_->getInt() != 0)) {
    notifyRestart();
  }
}

void WqtSweeperNodes::onChangeOmegaSuppression() {
  // Passed on as set; whether the sweep has to start again is for the demodulators to report.
  if (demodulators_.setOmegaSupression(omegaSuppressionParam_->getDouble())) {
    notifyRestart();
  }
}

}  // namespace vornak::detail
