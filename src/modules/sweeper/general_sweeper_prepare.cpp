// The general sweeper's preparation: checks, device inventory and set mode, filters and
// bandwidths, the per-point plan, impedance ranges and the scan order. It runs on the module
// thread when a sweep is executed and whenever a parameter change restarts a running sweep.

#include <algorithm>
#include <cmath>
#include <limits>

#include <boost/regex.hpp>

#include "device/common/hw_time_constant.hpp"
#include "foundation/Exception.hpp"
#include "foundation/never_destroyed.hpp"
#include "logging/log_record.hpp"
#include "modules/common/demodulator_filter.hpp"
#include "modules/sweeper/general_sweeper.hpp"
#include "modules/sweeper/general_sweeper_paths.hpp"
#include "modules/sweeper/sweeper_nodes.hpp"
#include "nodes/paths_and_props/pather.hpp"
#include "qvInterface/qvCore/nodes/CoreEvent.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "utils/scope_exit.hpp"

namespace vornak::detail {

using sweeper::BoxcarInfo;
using sweeper::DemodInfo;
using sweeper::DeviceProp;
using sweeper::ImpedanceInfo;
using sweeper::StreamBuffer;
using sweeper::demodPath;
using sweeper::devicePath;
using sweeper::impPath;
using sweeper::used;

namespace {

// The index is a single digit and regex_match has to consume the whole string, so "oscs/3/freq" in
// any letter case matches with capture "3", while "oscs/10/freq" or a path with a device prefix
// does not and decideSetMode then picks the slow mode.
const auto& oscillatorGrid = neverDestroyed<boost::regex>(R"(oscs/([0-9])/freq)", boost::regex::icase);

// Below this sampling rate a demodulator is raised to `forcedRate`.
constexpr double smallestRate = 0.01;
// Applied in planFilters in fast mode without manual bandwidth control, and there only when no
// used demodulator samples faster than smallestRate; one fast enough demodulator leaves the slower
// ones as they are.
constexpr double forcedRate = 200.0;

// The oscillator a demodulator runs on when the device has no oscillator selection.
std::uint64_t defaultOscillator(bool kt5, std::size_t demod) {
  // Indexed by demodulator: demodulator 3 runs on oscillator 1 on a KT5 and on oscillator 0
  // elsewhere, and demodulator 6 the other way round.
  static constexpr std::uint64_t kt5Table[] = {0, 0, 0, 1, 1, 1, 0, 1};
  static constexpr std::uint64_t otherTable[] = {0, 0, 0, 0, 1, 1, 1, 1};
  // Both tables have eight entries, so this check keeps a larger demodulator index from reading
  // past them.
  if (demod >= 8) {
    return 0;
  }
  return kt5 ? kt5Table[demod] : otherTable[demod];
}

// Counts the names listed directly under the branch. The callers size their vectors with the
// result and use the vector index as the node number in paths, so the nodes are taken to be
// numbered from 0 without gaps. Empty names are not counted, since each would add a unit that no
// path reaches.
std::size_t nodeCount(ClientSession& session, const std::string& device, const std::string& branch) {
  const auto names = session.listNodes(NodePaths(Pather("device", device).str("/$device$/") + branch + "/"), 0);
  return static_cast<std::size_t>(
      std::count_if(names.begin(), names.end(), [](const std::string& name) { return !name.empty(); }));
}

// The omega factor: how far below the grid frequency the filter's 3 dB point lies so that
// the omega component is suppressed by `suppression` dB.
double omegaFactor(double suppression, std::uint64_t order) {
  if (suppression > 0.0) {
    // A filter of n equal stages attenuates by 10·n·log10(1 + (f/fc)²) dB; this is that formula
    // solved for fc/f. With 40 dB and order 4 the exponent is 1, so the result is 1/sqrt(10 - 1) =
    // 1/3: at 300 Hz each stage has its corner at 100 Hz. Callers multiply by factor3dB() to get
    // from the stage corner to the 3 dB point of the whole filter.
    return 1.0 / std::sqrt(std::pow(10.0, suppression / (10.0 * static_cast<double>(order))) - 1.0);
  }
  // With no suppression requested the factor is so large that the omega component sets no
  // practical limit, and the other bandwidth limits decide.
  return 1e9;
}

template <class V>
void reverseAppend(V& values) {
  values.insert(values.end(), values.rbegin(), values.rend());
}

}  // namespace

// Converting a double that does not fit into an unsigned integer is undefined behaviour in C++, so
// out-of-range values are clamped before the cast.
std::uint64_t saturatingTicks(double ticks) {
  // Written as a negated comparison so that NaN takes this branch as well as zero and negative
  // values.
  if (!(ticks > 0.0)) {
    return 0;
  }
  // The literal is 2^64 - 1, which a double cannot hold; it rounds to 2^64. Whatever passes this
  // test is therefore below 2^64 and fits the cast.
  if (ticks >= 18446744073709551615.0) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(ticks);
}

// Spaces count values evenly from start to stop, in log10 when mapping is 1. From 1 to 1000 with 4
// points the logarithmic step is 1 and the values are 1, 10, 100, 1000. The step divides by count
// - 1, so count must be at least 2, which checkParameters ensures before a sweep.
std::vector<double> makeGridValues(double start, double stop, std::size_t count, long long mapping) {
  const bool logarithmic = mapping == 1;
  // The logarithm needs positive bounds. The floor for stop lies above the one for start, so the
  // grid still rises when both are clamped: -1 to 0 becomes 1e-15 to 1e-12.
  const double a = logarithmic ? std::log10(std::max(start, 1e-15)) : start;
  const double b = logarithmic ? std::log10(std::max(stop, 1e-12)) : stop;
  const double step = (b - a) / static_cast<double>(count - 1);
  std::vector<double> values;
  values.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double value = static_cast<double>(i) * step + a;
    values.push_back(logarithmic ? std::pow(10.0, value) : value);
  }
  return values;
}

// Returns the order in which the m grid indices are visited. Every scan value but 1 gives 0, 1, 2
// and so on; 1 gives a coarse-to-fine order that spreads the early points over the range and fills
// the gaps later.
std::vector<std::uint64_t> makeSweepSequence(long long scan, std::size_t m) {
  std::vector<std::uint64_t> sequence;
  sequence.reserve(m);
  if (scan != 1) {
    for (std::size_t i = 0; i < m; ++i) {
      sequence.push_back(i);
    }
    return sequence;
  }
  // Builds a run of one bits larger than m. For m = 5 it goes 1, 3, 7 and stops at 7.
  std::uint64_t mask = 1;
  while (mask <= m) {
    mask = (mask << 1) | 1;
  }
  std::vector<bool> taken(m, false);
  while (sequence.size() < m) {
    for (std::size_t i = 0; i < m; ++i) {
      // Picks the indices whose low bits are all ones under the current mask. For m = 5, mask 7
      // finds nothing, mask 3 finds 3, mask 1 finds 1, and mask 0 takes the rest, giving 3, 1, 0,
      // 2, 4. `taken` is needed because an index that matches a wide mask also matches the
      // narrower ones.
      if (!taken[i] && (i & mask) == mask) {
        taken[i] = true;
        sequence.push_back(i);
      }
    }
    // The mask ends at 0, which every index matches, so the loop is sure to reach m entries.
    mask >>= 1;
  }
  return sequence;
}

// Converts seconds to device ticks, with timebase as seconds per tick, and rounds up so that the
// wait is not cut short: 0.0105 s at 0.001 s per tick becomes 11 ticks, not 10.
std::uint64_t GeneralSweeper::settledAfter(std::uint64_t timestamp, double settling, double timebase) const {
  return timestamp + saturatingTicks(std::ceil(settling / timebase));
}

// Prepares a sweep from scratch, and the order of the calls matters. The inventory sizes the unit
// lists that decideSetMode fills, the set mode and the active flags steer planFilters, and its
// result feeds planPoints. The scan order comes last because it rearranges the finished plan.
void GeneralSweeper::resetState() {
  logging::debug() << "Sweep execute, averaging " << averagingSample_ << " samples " << averagingTime_ << " s or "
                   << averagingTc_ << " x tc, settling " << settlingTime_ << "s or " << settlingTc_ << " x tc ("
                   << settlingInaccuracy_ << ")";
  // Comes before the inventory and the writes, so that a refused parameter throws while the
  // devices still have their settings.
  checkParameters();
  requested_.checkRecordable(subscriptions_);
  takeInventory();
  subscribeGridNodes();
  decideSetMode();
  // Besides returning the plan this sets effectiveOrder_ and may change bandwidth_, both of which
  // planPoints reads.
  const FilterPlan filters = planFilters();
  planPoints(filters);
  handleImpedanceRanges();
  logging::debug() << "Used settlingTimeFactor " << filters.settleFactor;
  arrangeScan();
  // Taken after arrangeScan, which can lengthen the grid; the arrays below need one slot for every
  // point in the final grid.
  const std::size_t n = gridValues_.size();
  switchTimestamps_.assign(n, 0);
  settledTimestamps_.assign(n, 0);
  skippedPoints_.assign(n, 0);
  loopsCompleted_ = 0;
  pointState_ = 0;
  completedPoints_ = 0;
  gridPointCount_ = n;
  // A grid index, not a position in the scan: with scan 1 and five points the sweep starts at
  // index 3. The fallback 0 avoids calling front() on an empty sequence.
  currentPoint_ = sequence_.empty() ? 0 : sequence_.front();
  pointsSwitched_ = 0;
  previousTriggerWord_ = 0;
  lastAwgTimestamp_ = 0;
  // NaN compares unequal to every number, so no time constant can be mistaken for the last one.
  lastTimeConstant_ = std::numeric_limits<double>::quiet_NaN();
  if (fastMode_) {
    for (auto& device : devices_) {
      if (!device.imps.empty()) {
        suppressAutoRange(device, 0);
      }
    }
    for (auto& device : devices_) {
      const NodePath grid(devicePath(device, gridNode_));
      previousGridValue_ = session().getDouble(grid);
      const double first = gridValues_.empty() ? 0.0 : gridValues_[currentPoint_];
      // The first set of the sweep must change the value by a detectable amount.
      if (device.frequencyResolution > std::fabs(first - previousGridValue_)) {
        // checkFrequencyChange recognises a switch by its value. If the oscillator already stood
        // at the first grid value of 1000 Hz, samples taken before the set would look like the
        // switch; moving it to 1010 Hz first makes the later step to 1000 Hz visible.
        session().setDouble(grid, first * 1.01);
      }
    }
  }
  echoAllDevices();
  if (recordings_.containsEmptyNodes() || recordings_.containsOnlyValidNodes()) {
    recordings_.startNewRecording();
  }
  recordings_.keepOnlyLastRecordings(historyLength_);
  statisticsList_.clear();
  // In slow mode the streams that are already delivering data get their statistics entries here,
  // before the first point is set.
  if (!fastMode_) {
    registerStreamsBeforeFirstPoint();
  }
  // Done after pointsSwitched_, previousTriggerWord_ and lastAwgTimestamp_ were reset, because
  // findAwgIndex counts the marks of the restarted AWG from those values.
  if (awgControl_) {
    restartAwg();
  }
  // planPoints summed averaging and settling, and arrangeScan doubled that sum for a two-way scan.
  // The overhead is added afterwards with n, which already counts both passes, so it enters once
  // for each visited point.
  sweepTime_ += static_cast<double>(n) * pointOverhead_;
  remainingTimeEstimate_ = sweepTime_;
  // Until the first point is measured, the plan's estimate stands.
  remainingTimeParam_->set(sweepTime_);
  // With AWG control the clock for the remaining time is not started here.
  if (!awgControl_) {
    remainingTimeFactor_ = 1.0;
    sweepStartTime_ = std::chrono::steady_clock::now();
    lastRemainingUpdate_ = sweepStartTime_.time_since_epoch().count();
  }
}

void GeneralSweeper::checkParameters() {
  if (device_.empty()) {
    QV_THROW(QVAPIException("Device has not been set. The parameter 'device' must be set to a device ID in order for "
                            "the sweeper module to work."));
  }
  // Also refuses a NaN or infinite bound, which would make every grid value meaningless.
  if (!(start_ < stop_) || !std::isfinite(start_) || !std::isfinite(stop_)) {
    QV_THROW(QVAPIException("The sweep start value must be smaller than the stop value, and both must be finite."));
  }
  // Two finite bounds can still have an infinite difference: from -1e308 to 1e308 the span is
  // 2e308, beyond the largest double of about 1.8e308.
  if (!std::isfinite(stop_ - start_)) {
    // The step between grid points would be infinite and every point but the first NaN.
    QV_THROW(QVAPIException("The sweep range from start to stop is too wide to be divided into grid points."));
  }
  // makeGridValues divides by the count minus one, so a single sample would divide by zero.
  if (sampleCount_ < 2) {
    QV_THROW(QVAPIException("At least two samples must be recorded in a sweep."));
  }
  if (settlingTime_ < 0.0) {
    QV_THROW(QVAPIException("Sweep settling time must be equal or larger zero."));
  }
}

void GeneralSweeper::echoAllDevices() {
  for (const auto& device : devices_) {
    session().echoDevice(device.name);
  }
}

// Polls what is already waiting and makes a statistics entry for each new path. The loop ends at
// the first invalid event, which here means that nothing more is pending.
void GeneralSweeper::registerStreamsBeforeFirstPoint() {
  // The limit keeps a device that streams without pause from holding up the start of the sweep.
  for (int poll = 0; poll < 10; ++poll) {
    pollEvent_.poll(session());
    const QVEvent& event = pollEvent_.buffer();
    if (!isValid(event)) {
      return;
    }
    const std::string path = getPathLower(event);
    // The path is in lower case, so spellings that differ only in case share one entry.
    if (!statisticsList_.contains(path)) {
      std::shared_ptr<EventStatistics> entry;
      updateStatsList(path, entry);
    }
  }
}

// ---- Device inventory and set mode ----------------------------------------------------------

void GeneralSweeper::takeInventory() {
  // A time base refused when the device was set is refused by every execute after it: the
  // records of such a device were left unfinished.
  for (const auto& device : devices_) {
    // The result is not needed; the call is made for its exception. Its own loop checks every
    // device before the first record is changed.
    deviceTimeBase(Pather("device", device.name).str("/$device$/"));
  }
  for (auto& device : devices_) {
    device.demods.resize(nodeCount(session(), device.name, "demods"));
    for (auto& demod : device.demods) {
      reset(demod);
    }
    // resize keeps the existing entries, and the loop below leaves `subscribed` alone, so
    // subscriptions made before the sweep survive while the fields read from the device start
    // afresh.
    device.imps.resize(nodeCount(session(), device.name, "imps"));
    for (auto& imp : device.imps) {
      imp.enabled = false;
      imp.controlled = false;
      // NaN stands for a rate not yet read; decideSetMode fills it in for subscribed units.
      imp.sampleRate = std::numeric_limits<double>::quiet_NaN();
      imp.currentDemod = 0;
    }
    device.boxcars.resize(nodeCount(session(), device.name, "boxcars"));
    for (auto& boxcar : device.boxcars) {
      boxcar.enabled = false;
    }
  }
}

// Subscribes to the swept node itself so that checkFrequencyChange can see its value change. That
// is done for a PBAWG when the node is an oscillator, and for every device when the sinc filter is
// enabled; the others are passed over.
void GeneralSweeper::subscribeGridNodes() {
  for (auto& device : devices_) {
    if (gridNodeIsOscillator_ && device.family == DeviceFamily::PBAWG) {
      logging::status() << "Device is an PBAWG.";
    } else if (!sincFilter_) {
      continue;
    }
    if (gridNode_.empty()) {
      logging::warning() << "Tried to subscribe to an empty grid node.";
      // Returns rather than continues, because gridNode_ is the same for all devices and would be
      // empty for the next one too.
      return;
    }
    // Kept on the device because checkFrequencyChange compares the path of incoming values with
    // it.
    device.gridPath = devicePath(device, gridNode_);
    subscribeSignal(device.gridPath, true);
  }
}

// Chooses between fast mode, where the demodulators follow the swept oscillator and their samples
// show the switch, and the slower synchronous mode. On the way it marks each demodulator that runs
// on the swept oscillator as active, which the filter and switch logic rely on.
void GeneralSweeper::decideSetMode() {
  boost::smatch oscillator;
  fastMode_ = boost::regex_match(gridNode_, oscillator, oscillatorGrid);
  for (auto& device : devices_) {
    device.hasControlledDemod = false;
    if (fastMode_) {
      // Cannot fail, since the capture is exactly one digit. The match object is filled only if
      // the match succeeded, hence the fastMode_ test.
      sweptOscillator_ = std::stoull(oscillator[1].str());
      logging::debug() << "Oscillator index " << sweptOscillator_ << " for path " << gridNode_;
    }
    std::size_t d = 0;
    try {
      for (; d < device.demods.size(); ++d) {
        auto& demod = device.demods[d];
        demod.oscillator = static_cast<std::uint64_t>(session().getInt(NodePath(demodPath(device, d, "oscselect"))));
        demod.active = fastMode_ && demod.oscillator == sweptOscillator_;
        device.hasControlledDemod = device.hasControlledDemod || (demod.active && demod.subscribed);
      }
    } catch (const QVAPIException&) {
      if (!device.isKt5) {
        logging::error() << "All newer devices should have a valid oscselect node for the demodulators.";
      }
      // Starts again at 0 rather than at the demodulator that failed, so that all of them take
      // their oscillator from one source, the table, and not a mixture.
      for (std::size_t k = 0; k < device.demods.size(); ++k) {
        auto& demod = device.demods[k];
        demod.oscillator = defaultOscillator(device.isKt5, k);
        demod.active = fastMode_ && demod.oscillator == sweptOscillator_;
        device.hasControlledDemod = device.hasControlledDemod || (demod.active && demod.subscribed);
      }
    }
    twoTerminal_ = false;
    // One unreadable register ends the loop for this device. Units after it stay as takeInventory
    // left them: disabled, not controlled and without a rate.
    try {
      for (std::size_t i = 0; i < device.imps.size(); ++i) {
        auto& imp = device.imps[i];
        imp.enabled = session().getInt(NodePath(impPath(device, i, "enable"))) == 1;
        // The enable state is recorded for every unit, but the remaining registers matter just for
        // those whose data is wanted.
        if (!imp.subscribed) {
          continue;
        }
        const auto o = static_cast<std::uint64_t>(session().getInt(NodePath(impPath(device, i, "demod/oscselect"))));
        const auto v =
            static_cast<std::uint64_t>(session().getInt(NodePath(impPath(device, i, "voltage/demodselect"))));
        const auto c =
            static_cast<std::uint64_t>(session().getInt(NodePath(impPath(device, i, "current/demodselect"))));
        const auto m = static_cast<std::int32_t>(session().getInt(NodePath(impPath(device, i, "mode"))));
        twoTerminal_ = twoTerminal_ || m == 1;
        bool voltageControlled = false;
        // Mode 0 also takes a voltage demodulator into account; the other modes depend on the
        // current demodulator alone. The index comes from the device, so it is checked before use.
        if (m == 0 && v < device.demods.size()) {
          voltageControlled = fastMode_ && o == device.demods[v].oscillator;
          device.demods[v].active = device.demods[v].active || voltageControlled;
          device.demods[v].usedByImpedance = true;
          device.hasControlledDemod = true;
        }
        if (c >= device.demods.size()) {
          logging::warning() << "Impedance unit " << i << " of device " << device.name
                             << " selects current demodulator " << c << ", which the device does not have.";
          // Leaves `controlled` at the false set by takeInventory and goes on with the next unit
          // instead of indexing past the demodulators.
          continue;
        }
        bool currentControlled = false;
        {
          currentControlled = fastMode_ && o == device.demods[c].oscillator;
          device.demods[c].active = device.demods[c].active || currentControlled;
          device.demods[c].usedByImpedance = true;
          device.hasControlledDemod = true;
        }
        // A unit follows the sweep only if the demodulators it needs share its oscillator. In mode
        // 0, with the unit and its current demodulator on oscillator 0 but the voltage demodulator
        // on 1, it is not controlled.
        imp.controlled = fastMode_ && currentControlled && (m != 0 || voltageControlled);
        imp.sampleRate = session().getDouble(NodePath(impPath(device, i, "demod/rate")));
        imp.currentDemod = c;
      }
    } catch (const QVAPIException&) {
      logging::warning() << "Cannot access impedance registers.";
    }
  }
  if (!fastMode_) {
    logging::status() << "Sweeper will run in slower synchronous set mode "
                      << "as sweep parameter is not a oscillator frequency.";
  } else if (std::none_of(devices_.begin(), devices_.end(),
                          [](const DeviceProp& device) { return device.hasControlledDemod; })) {
    // This has to wait until all devices were examined, because one device with a controlled
    // demodulator is enough to keep fast mode.
    fastMode_ = false;
    logging::warning() << "Sweeper will run in slower synchronous set mode. "
                       << "Enable controlled demodulators to get fast mode.";
  }
}

// ---- Filters and bandwidths -----------------------------------------------------------------

double GeneralSweeper::detectMinTc(std::size_t demod) {
  double largest = 0.0;
  for (auto& device : devices_) {
    const NodePath path(demodPath(device, demod, "timeconstant"));
    // With an order set, the value put back is worked out from bandwidth_ and that order;
    // otherwise it is the one read from the device.
    const double saved = order_ != 0 ? DemodulatorFilter(static_cast<std::uint64_t>(order_)).nebw2tc(bandwidth_)
                                     : session().getDouble(path);
    // The value is read back right after the write, so the write must have reached the device: a
    // KT5 gets a plain set followed by an echo, the others a synchronous set.
    auto write = [&](double value) {
      if (device.isKt5) {
        session().setDouble(path, value);
        session().echoDevice(device.name);
      } else {
        session().syncSetDouble(path, value);
      }
    };
    // Whatever fails after the probe, a live demodulator must not stay at its shortest time
    // constant: the guard puts the saved one back unless the probe ended normally.
    bool restored = false;
    const utils::ScopeExit restore([&] {
      if (restored) {
        return;
      }
      // The guard may run while another exception unwinds the stack, and one escaping from it
      // would end the program. So a failed restore is logged instead.
      try {
        write(saved);
      } catch (const std::exception& e) {
        logging::error() << "Could not restore the time constant of " << path.string() << " to " << saved
                         << " s: " << e.what();
      }
    });
    write(1e-12);
    const double shortest = session().getDouble(path);
    write(saved);
    // Set after the write has returned. If that write throws, the flag is still false and the
    // guard tries once more.
    restored = true;
    if (!std::isnan(shortest)) {
      largest = std::max(shortest, largest);
    }
  }
  return largest;
}

// Raises tc to the shortest value found by the probe and then clamps it to the range of the first
// device's family, or of VRX if there is no device.
double GeneralSweeper::reachableTimeConstant(double tc) const {
  const HwTimeConstant hardware(devices_.empty() ? DeviceFamily::VRX : devices_.front().family);
  return hardware.clamp(std::max(tc, minTimeConstant_));
}

// With order 0 the order is read from a device when the sweep is prepared, so no factor can be
// given yet and the parameter stays as it is.
void GeneralSweeper::calculateSettlingTc() {
  if (order_ != 0) {
    settlingTc_ = DemodulatorFilter(static_cast<std::uint64_t>(order_)).inaccuracy2tc(settlingInaccuracy_);
    settlingTcParam_->set(settlingTc_);
  }
}

// Fixes the filter order, then settles the bandwidth along one of three paths: fast mode leaves it
// to planPoints, manual control takes it from the devices, and the rest computes one value and
// writes it. Finally it reads back what the demodulators really use and collects the lowest rate,
// the lowest harmonic and the bandwidth limits for the point plan.
GeneralSweeper::FilterPlan GeneralSweeper::planFilters() {
  FilterPlan plan;
  for (auto& device : devices_) {
    const auto first = std::find_if(device.demods.begin(), device.demods.end(), used);
    const bool hasUsed = first != device.demods.end();
    // The probe disturbs a live demodulator, so it runs only while the minimum is unknown, and not
    // under manual control, where time constants are left alone.
    if (hasUsed && minTimeConstant_ == 0.0 && bandwidthControl_ != manualBandwidth) {
      minTimeConstant_ = detectMinTc(static_cast<std::size_t>(first - device.demods.begin()));
    }
    plan.anyUsedDemod = plan.anyUsedDemod || hasUsed;
  }
  std::uint64_t order = 4;
  if (order_ != 0) {
    // The cast below would turn a negative order into a huge unsigned one.
    if (order_ < 0) {
      QV_THROW(QVAPIException("Order must be larger than zero."));
    }
    order = static_cast<std::uint64_t>(order_);
  } else {
    for (auto& device : devices_) {
      // With no order set, the first used demodulator of the first device that has one decides for
      // all; an order of 0 read there falls back to 4.
      const auto first = std::find_if(device.demods.begin(), device.demods.end(), used);
      if (first == device.demods.end()) {
        continue;
      }
      const auto read = session().getInt(
          NodePath(demodPath(device, static_cast<std::size_t>(first - device.demods.begin()), "order")));
      if (read < 0) {
        QV_THROW(QVAPIException("Order must be larger than zero."));
      }
      order = read > 0 ? static_cast<std::uint64_t>(read) : 4;
      break;
    }
  }
  if (fastMode_) {
    for (auto& device : devices_) {
      if (!device.imps.empty()) {
        suppressAutoRange(device, 0);
      }
    }
  }
  effectiveOrder_ = order;
  const DemodulatorFilter filter(effectiveOrder_);
  plan.settleFactor = filter.inaccuracy2tc(settlingInaccuracy_);
  const double k = omegaFactor(omegaSuppression_, effectiveOrder_);

  // Writes the common order to the used demodulators but reads the rate of every demodulator.
  auto readRates = [&] {
    for (auto& device : devices_) {
      for (std::size_t d = 0; d < device.demods.size(); ++d) {
        auto& demod = device.demods[d];
        if (used(demod)) {
          session().setInt(NodePath(demodPath(device, d, "order")), static_cast<long long>(effectiveOrder_));
        }
        demod.sampleRate = session().getDouble(NodePath(demodPath(device, d, "rate")));
        demod.filterOrder = effectiveOrder_;
      }
    }
  };

  // In fast mode the bandwidth depends on the frequency of each point, so nothing but order and
  // sampling rate is settled here.
  if (fastMode_ && bandwidthControl_ != manualBandwidth) {
    readRates();
    bool fastEnough = false;
    for (const auto& device : devices_) {
      for (const auto& demod : device.demods) {
        fastEnough = fastEnough || (used(demod) && demod.sampleRate > smallestRate);
      }
    }
    if (!fastEnough) {
      logging::warning() << "All subscribed demodulator sampling rates are smaller than 10mHz. "
                         << "Will force higher value.";
      for (auto& device : devices_) {
        for (std::size_t d = 0; d < device.demods.size(); ++d) {
          if (used(device.demods[d])) {
            session().setDouble(NodePath(demodPath(device, d, "rate")), forcedRate);
            device.demods[d].sampleRate = forcedRate;
          }
        }
      }
    }
  } else if (bandwidthControl_ == manualBandwidth) {
    // Under manual control the devices are not written to. The demodulator with the longest time
    // constant sets the bandwidth of the plan, and the one that takes longest to settle sets the
    // factor.
    double maxTc = minTimeConstant_;
    std::uint64_t orderUsed = effectiveOrder_;
    double maxSettle = 0.0;
    double factor = plan.settleFactor;
    for (auto& device : devices_) {
      for (std::size_t d = 0; d < device.demods.size(); ++d) {
        auto& demod = device.demods[d];
        if (!used(demod)) {
          continue;
        }
        const double tc = session().getDouble(NodePath(demodPath(device, d, "timeconstant")));
        const double rate = session().getDouble(NodePath(demodPath(device, d, "rate")));
        const auto o = static_cast<std::uint64_t>(session().getInt(NodePath(demodPath(device, d, "order"))));
        const double f = DemodulatorFilter(o).inaccuracy2tc(settlingInaccuracy_);
        if (tc > maxTc) {
          orderUsed = o;
        }
        // These can be different demodulators: 1 s with factor 5 settles in 5 s, but 0.6 s with
        // factor 10 needs 6 s, so the first gives the order and the second the factor. Both tests
        // must come before the maxima are updated below.
        if (f * tc > maxSettle) {
          factor = f;
        }
        maxSettle = std::max(f * tc, maxSettle);
        maxTc = std::max(tc, maxTc);
        demod.sampleRate = rate;
      }
    }
    if (settlingTc_ != factor) {
      settlingTc_ = factor;
      settlingTcParam_->set(factor);
    }
    plan.settleFactor = factor;
    if (maxTc == 0.0) {
      logging::error() << "Timeconstant is zero. This condition is illegal and could "
                       << "only be triggered if no demodulator is subscribed.";
    }
    bandwidth_ = DemodulatorFilter(orderUsed).tc2nebw(maxTc);
  } else {
    // A fixed bandwidth of zero or less cannot be turned into a filter setting, so it is treated
    // as automatic.
    const bool automatic = bandwidthControl_ == automaticBandwidth || bandwidth_ <= 0.0;
    if (automatic || bandwidthControl_ == fixedBandwidth) {
      if (automatic) {
        // The starting value is an upper bound; each used demodulator with a running oscillator
        // can only lower it.
        bandwidth_ = 2000.0;
      }
      for (auto& device : devices_) {
        for (std::size_t d = 0; d < device.demods.size(); ++d) {
          auto& demod = device.demods[d];
          if (!used(demod)) {
            continue;
          }
          const double f =
              session().getDouble(NodePath(devicePath(device, "oscs/" + std::to_string(demod.oscillator) + "/freq")));
          // The negated test also skips NaN. An oscillator at zero has no omega component from
          // which a limit could be derived.
          if (!(f > 0.0)) {
            continue;
          }
          // The widest noise bandwidth that still gives the requested omega suppression at f.
          const double b = filter.bw3dB2nebw(k * f * filter.factor3dB());
          // The sinc setting of a demodulator used by an impedance unit is read and respected, not
          // changed.
          if (demod.usedByImpedance) {
            demod.sincOn = session().getInt(NodePath(demodPath(device, d, "sinc"))) == 1;
            if (automatic) {
              bandwidth_ = std::min(demod.sincOn ? std::min(50.0, f) : b, bandwidth_);
            }
            continue;
          }
          // In automatic mode sinc is used below 50 Hz, where the filter alone would have to be
          // very slow. With a fixed bandwidth it is used where that bandwidth is too wide to
          // suppress omega by itself.
          const bool sinc = automatic ? (sincFilter_ && f < 50.0) : (sincFilter_ && bandwidth_ > b);
          demod.sincOn = sinc;
          session().setInt(NodePath(demodPath(device, d, "sinc")), sinc ? 1 : 0);
          if (automatic) {
            bandwidth_ = std::min(sinc ? std::min(f, 50.0) : b, bandwidth_);
          }
        }
      }
    }
    const double wanted = filter.nebw2tc(bandwidth_);
    const double tc = reachableTimeConstant(wanted);
    if (tc != wanted) {
      logging::warning() << "A bandwidth of " << bandwidth_
                         << " Hz needs a time constant that the demodulators do not take; they get " << tc
                         << " s, a bandwidth of " << filter.tc2nebw(tc) << " Hz.";
      // bandwidth_ is set to what the demodulators get, so that the plan is not built on a value
      // they cannot reach.
      bandwidth_ = filter.tc2nebw(tc);
    }
    for (auto& device : devices_) {
      for (std::size_t d = 0; d < device.demods.size(); ++d) {
        if (used(device.demods[d])) {
          session().setInt(NodePath(demodPath(device, d, "order")), static_cast<long long>(effectiveOrder_));
          session().setDouble(NodePath(demodPath(device, d, "timeconstant")), tc);
        }
      }
    }
    for (auto& device : devices_) {
      for (std::size_t d = 0; d < device.demods.size(); ++d) {
        device.demods[d].sampleRate = session().getDouble(NodePath(demodPath(device, d, "rate")));
        device.demods[d].filterOrder = effectiveOrder_;
      }
    }
  }
  logging::debug() << "Sweep fast: " << fastMode_ << ", bandwidth control: " << bandwidthControl_
                   << ", bw: " << bandwidth_;

  sincActive_ = false;
  for (auto& device : devices_) {
    for (std::size_t d = 0; d < device.demods.size(); ++d) {
      auto& demod = device.demods[d];
      if (used(demod)) {
        // The values are read back rather than taken from what was written, because a device may
        // round them and the settling times must match the real filter.
        const double tc = session().getDouble(NodePath(demodPath(device, d, "timeconstant")));
        const auto o = static_cast<std::uint64_t>(session().getInt(NodePath(demodPath(device, d, "order"))));
        const auto h = static_cast<std::uint64_t>(session().getInt(NodePath(demodPath(device, d, "harmonic"))));
        const auto s = session().getInt(NodePath(demodPath(device, d, "sinc")));
        demod.timeConstant = tc;
        demod.noiseBandwidth = DemodulatorFilter(o).tc2nebw(tc);
        demod.sincOn = s == 1;
        demod.harmonic = h;
        demod.filterOrder = o;
        // In this case planPoints decides about sinc for each point, so the sweep starts with it
        // switched off.
        if (fastMode_ && bandwidthControl_ != manualBandwidth) {
          session().setInt(NodePath(demodPath(device, d, "sinc")), 0);
          demod.sincOn = false;
        } else {
          plan.anySinc = plan.anySinc || s != 0;
          if (demod.active) {
            sincActive_ = sincActive_ || plan.anySinc;
          }
        }
        // The slowest stream dictates how long a point waits for its samples.
        plan.minRate = std::min(demod.sampleRate, plan.minRate);
        // Grid frequency times the lowest harmonic is the lowest frequency being demodulated, and
        // with it the longest period to wait for.
        if (h < plan.minHarmonic) {
          plan.minHarmonic = h;
          plan.harmonicFound = true;
        }
      }
      logging::debug() << "D" << d << " " << device.name << ": subscribed=" << demod.subscribed
                       << ", active=" << demod.active << ", sinc=" << demod.sincOn << ", harm=" << demod.harmonic
                       << ", order=" << demod.filterOrder << ", rate=" << demod.sampleRate
                       << ", tc=" << demod.timeConstant;
    }
  }
  // One limit per filter order, stored at order - 1, because the same shortest time constant means
  // a different bandwidth for each order. In automatic mode the user's maximum applies too.
  for (std::uint64_t o = 1; o <= 8; ++o) {
    const double limit = DemodulatorFilter(o).tc2nebw(minTimeConstant_);
    plan.bandwidthLimits[o - 1] = bandwidthControl_ == automaticBandwidth ? std::min(maxBandwidth_, limit) : limit;
  }
  return plan;
}

// ---- Point plan -----------------------------------------------------------------------------

void GeneralSweeper::planPoints(const FilterPlan& filters) {
  pointBandwidths_.clear();
  pointTimeConstants_.clear();
  pointSettlingTimes_.clear();
  pointSinc_.clear();
  pointOnePeriod_.clear();
  pointEffectiveTc_.clear();
  preStepBeforeTcChange_ = xMapping_ == 1 && bandwidthControl_ == automaticBandwidth;
  gridValues_ = makeGridValues(start_, stop_, sampleCount_, xMapping_);
  const double k = omegaFactor(omegaSuppression_, effectiveOrder_);

  double boxcarTime = 0.0;
  bool boxcarControlled = false;
  std::uint64_t boxcarPeriods = 0;
  try {
    for (auto& device : devices_) {
      for (std::size_t b = 0; b < device.boxcars.size(); ++b) {
        auto& boxcar = device.boxcars[b];
        if (!boxcar.subscribed) {
          continue;
        }
        const std::string base = devicePath(device, "boxcars/" + std::to_string(b) + "/");
        boxcar.enabled = session().getInt(NodePath(base + "enable")) == 1;
        const auto p = static_cast<std::uint64_t>(session().getInt(NodePath(base + "periods")));
        const auto o = static_cast<std::uint64_t>(session().getInt(NodePath(base + "oscselect")));
        const double f = session().getDouble(NodePath(devicePath(device, "oscs/" + std::to_string(o) + "/freq")));
        // The window of a boxcar on the swept oscillator lasts a different time at each point, so
        // its period count is kept and converted to time in the point loop.
        if (fastMode_ && o == sweptOscillator_) {
          boxcarControlled = true;
          boxcarPeriods = p;
        } else if (f > 0.0) {
          // On another oscillator the window is constant, and two full windows are allowed for:
          // 100 periods at 1000 Hz give 0.2 s. The longest one counts.
          boxcarTime = std::max(2.0 * static_cast<double>(p) / f, boxcarTime);
        }
        if (!boxcar.enabled) {
          logging::warning() << "Boxcar " << b << " is subscribed but not enabled.";
        }
      }
    }
  } catch (const QVAPIException&) {
    logging::warning() << "Cannot access boxcar registers.";
  }

  sweepTime_ = 0.0;
  demodsAverage_ = filters.anyUsedDemod;
  if (filters.anyUsedDemod) {
    // Time for the requested samples at the slowest rate: 10 samples at 100 per second add 0.1 s a
    // point. Without used demodulators fixed estimates take its place.
    pointOverhead_ = static_cast<double>(averagingSample_) / filters.minRate;
  } else {
    pointOverhead_ = fastMode_ ? 0.015 : 0.1;
    if (bandwidthControl_ == manualBandwidth) {
      pointOverhead_ += 0.005;
    } else if (bandwidthControl_ == fixedBandwidth) {
      pointOverhead_ += 0.006;
    } else if (bandwidthControl_ == automaticBandwidth) {
      pointOverhead_ += 0.007;
    }
  }
  const HwTimeConstant hardware(devices_.empty() ? DeviceFamily::VRX : devices_.front().family);

  // In slow mode the oscillators do not move during the sweep, so one period, the longest among
  // the demodulators with sinc, holds for all points.
  double sincPeriod = 0.0;
  if (!fastMode_) {
    for (auto& device : devices_) {
      for (std::size_t d = 0; d < device.demods.size(); ++d) {
        if (!device.demods[d].subscribed || !device.demods[d].sincOn) {
          continue;
        }
        const auto o = session().getInt(NodePath(demodPath(device, d, "oscselect")));
        const auto h = session().getInt(NodePath(demodPath(device, d, "harmonic")));
        const double f = session().getDouble(NodePath(devicePath(device, "oscs/" + std::to_string(o) + "/freq")));
        if (f > 0.0) {
          sincPeriod = std::max(1.0 / (f * static_cast<double>(h)), sincPeriod);
        }
      }
    }
  }

  const DemodulatorFilter filter(effectiveOrder_);
  const double harmonic = static_cast<double>(filters.minHarmonic);
  for (std::size_t i = 0; i < gridValues_.size(); ++i) {
    bool sincFlag = filters.anySinc && fastMode_;
    // In slow mode every point keeps this common bandwidth.
    double bw = bandwidth_;
    const double f = gridValues_[i] * (filters.harmonicFound ? harmonic : 1.0);
    if (fastMode_) {
      if (bandwidthControl_ == fixedBandwidth) {
        if (sincFilter_ && f != 0.0) {
          sincFlag = sincFlag || bw > filter.bw3dB2nebw(k * f * filter.factor3dB());
        }
      } else if (bandwidthControl_ == automaticBandwidth) {
        bw = filter.bw3dB2nebw(k * f * filter.factor3dB());
        if (sincFilter_ && f < 50.0) {
          bw = std::min(50.0, f);
          sincFlag = true;
        } else if (!bandwidthOverlap_ && gridValues_.size() > 1) {
          // Without overlap a point may use no more than half the distance to its neighbour, so at
          // harmonic 1 and 10 Hz spacing the limit is 5 Hz. The first point has no predecessor and
          // uses the distance to the second.
          const double d = i == 0 ? gridValues_[1] - gridValues_[0] : gridValues_[i] - gridValues_[i - 1];
          bw = std::min(bw, 0.5 * d * harmonic);
        }
      }
    }
    double tc = filter.nebw2tc(std::min(filters.bandwidthLimits[effectiveOrder_ - 1], bw));
    // Converting to the hardware's coefficient and back yields the time constant the device can
    // really hold; the bandwidth recorded below follows from that value.
    tc = hardware.eps2tc(hardware.tc2eps(tc));
    pointBandwidths_.push_back(filter.tc2nebw(tc));
    pointTimeConstants_.push_back(tc);
    // A grid value of zero has no period; 0 keeps infinity out of the settling time.
    const double period = f == 0.0 ? 0.0 : 1.0 / f;
    const double s = sincFlag ? period : sincPeriod;
    const double effectiveTc = filters.anyUsedDemod ? std::max(s, tc) : 0.0;
    pointEffectiveTc_.push_back(effectiveTc);
    double settle = std::max({boxcarControlled ? 2.0 * static_cast<double>(boxcarPeriods) * period : 0.0, boxcarTime,
                              settlingTime_});
    if (filters.anyUsedDemod) {
      // The filter settles for its factor of time constants, plus two sinc periods: 0.01 s with
      // factor 10 at 10 Hz gives 0.1 + 0.2 = 0.3 s. The boxcar and user times act as lower bounds.
      settle = std::max(settle, tc * filters.settleFactor + 2.0 * s);
    }
    pointSettlingTimes_.push_back(settle);
    pointSinc_.push_back(sincFlag ? 1 : 0);
    pointOnePeriod_.push_back(0);
    sweepTime_ += pointAveragingTime(i) + settle;
  }
}

// Scan 3 turns the finished plan round, while scan 1 leaves the vectors alone and changes just the
// visiting order. All seven vectors must be rearranged in the same way, or a frequency would be
// measured with the filter and settling time of another point.
void GeneralSweeper::arrangeScan() {
  if (scan_ == 3) {
    std::reverse(gridValues_.begin(), gridValues_.end());
    std::reverse(pointBandwidths_.begin(), pointBandwidths_.end());
    std::reverse(pointTimeConstants_.begin(), pointTimeConstants_.end());
    std::reverse(pointSettlingTimes_.begin(), pointSettlingTimes_.end());
    std::reverse(pointSinc_.begin(), pointSinc_.end());
    std::reverse(pointOnePeriod_.begin(), pointOnePeriod_.end());
    std::reverse(pointEffectiveTc_.begin(), pointEffectiveTc_.end());
  } else if (scan_ == 2) {
    reverseAppend(gridValues_);
    reverseAppend(pointBandwidths_);
    reverseAppend(pointTimeConstants_);
    reverseAppend(pointSettlingTimes_);
    reverseAppend(pointSinc_);
    reverseAppend(pointOnePeriod_);
    reverseAppend(pointEffectiveTc_);
    sweepTime_ *= 2.0;
  }
  // Built last, since it needs the final number of points.
  sequence_ = makeSweepSequence(scan_, gridValues_.size());
}

}  // namespace vornak::detail
