/*
 * Sets or reads the filter order and time constant of the recorded demodulators during a sweep and
 * publishes the resulting properties. Grid point indices arrive through a subscription and go to
 * the current mode object; setting and demodulator changes are stored first and then passed to the
 * same object. The mode objects hold references to the owner's demodulator set and parameter
 * record, so they see new values without being rebuilt. Grid point 0 marks the start of a sweep:
 * there the manual and fixed modes redo their whole pass, and the automatic mode rebuilds the
 * per-point tables that it needs at later indices.
 */
#include "modules/sweeper/wqt/demodulators_mastermind.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "foundation/never_destroyed.hpp"
#include "nodes/paths_and_props/node_path.hpp"
#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "modules/common/demodulator_filter.hpp"
#include "modules/sweeper/sweeper_devices.hpp"
#include "modules/sweeper/sweeper_nodes.hpp"
#include "nodes/paths_and_props/pather.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "utils/float_compare.hpp"

namespace vornak::detail {

namespace {

const auto& timeConstantNode = neverDestroyed<std::string>("/$device$/demods/$demod$/timeconstant");
const auto& orderNode = neverDestroyed<std::string>("/$device$/demods/$demod$/order");
const auto& minTimeConstantNode = neverDestroyed<std::string>("/$device$/system/properties/mintimeconstant");
const auto& maxTimeConstantNode = neverDestroyed<std::string>("/$device$/system/properties/maxtimeconstant");

// Fills the device and demodulator markers of a node template: for dev1234 and index 2, the order
// template gives "/dev1234/demods/2/order".
NodePath demodulatorPath(const DemodulatorKey& key, const std::string& node) {
  Pather pather("device", key.first.toStringLowerCase());
  pather.arg("demod", std::to_string(key.second.get()));
  return NodePath(pather.str(node));
}

NodePath devicePath(const DeviceSerial& serial, const std::string& node) {
  return NodePath(Pather("device", serial.toStringLowerCase()).str(node));
}

// The time constants a device's demodulators take.
DemodulatorsMastermind::AutoModeImpl::Limits readLimits(ClientSession& session, const DeviceSerial& serial) {
  const double minimum = session.getDouble(devicePath(serial, minTimeConstantNode));
  const double maximum = session.getDouble(devicePath(serial, maxTimeConstantNode));
  // Equal limits are refused too. Callers pass the pair to std::clamp, which requires that the
  // lower bound not exceed the upper one.
  if (minimum >= maximum) {
    QV_THROW(Exception("Device minimun time constant is greater or equal than maximum time constant."));
  }
  return {minimum, maximum};
}

// The order setting written to the demodulator, or with order 0 the demodulator's own.
std::uint64_t setDemodulatorOrder(ClientSession& session, const DemodulatorKey& key, std::int64_t order) {
  const NodePath path = demodulatorPath(key, orderNode);
  // Order 0 writes nothing and falls through to the read, so the caller computes with the order
  // that the device really uses.
  if (order != 0) {
    session.setInt(path, order);
    return static_cast<std::uint64_t>(order);
  }
  return static_cast<std::uint64_t>(session.getInt(path));
}

}  // namespace

// ---- Manual ------------------------------------------------------------------------------------

DemodulatorsMastermind::ManualModeImpl::ManualModeImpl(WqtSweeperParameters& mutables,
                                                       const DemodulatorSet& demodulators, ClientSession& session)
    : mutables_(mutables), demodulators_(demodulators), session_(session) {}

// Later grid points need no work, since this mode takes the settings to be constant over a sweep.
// A demodulator added in mid-sweep appears in the published properties at the next index 0.
void DemodulatorsMastermind::ManualModeImpl::onChangeGridNode(std::uint64_t index) {
  if (index == 0) {
    update();
  }
}

void DemodulatorsMastermind::ManualModeImpl::update() {
  DemodulatorsPropertiesMap properties;
  for (const auto& key : demodulators_) {
    const double timeConstant = session_.getDouble(demodulatorPath(key, timeConstantNode));
    const auto order = static_cast<std::uint64_t>(session_.getInt(demodulatorPath(key, orderNode)));
    // The bandwidth is not read from the device but computed from its time constant and order.
    properties[key] = {timeConstant, DemodulatorFilter(order).tc2nebw(timeConstant), order};
  }
  mutables_.setDemodulatorsProperties(properties);
}

// ---- Fixed -------------------------------------------------------------------------------------

DemodulatorsMastermind::FixedModeImpl::FixedModeImpl(WqtSweeperParameters& mutables, const Parameters& parameters,
                                                     const DemodulatorSet& demodulators, ClientSession& session)
    : mutables_(mutables), parameters_(parameters), demodulators_(demodulators), session_(session) {
  update();
}

// The pass covers the whole set, so adding one demodulator also writes the settings of the others
// again.
void DemodulatorsMastermind::FixedModeImpl::onChangeDemodulators() { update(); }

// Writing again at the sweep start restores the order and time constant if something else changed
// them on the device since the last pass.
void DemodulatorsMastermind::FixedModeImpl::onChangeGridNode(std::uint64_t index) {
  if (index == 0) {
    update();
  }
}

bool DemodulatorsMastermind::FixedModeImpl::onChangeBandwidth() {
  update();
  return true;
}

bool DemodulatorsMastermind::FixedModeImpl::onChangeOrder() {
  update();
  return true;
}

void DemodulatorsMastermind::FixedModeImpl::update() {
  DemodulatorsPropertiesMap properties;
  std::map<DeviceSerial, AutoModeImpl::Limits> limits;
  for (const auto& key : demodulators_) {
    // The order comes first because the conversion between bandwidth and time constant depends on
    // it, and with order 0 it is known only after the device was asked.
    const auto order = setDemodulatorOrder(session_, key, parameters_.order);
    const DemodulatorFilter filter(order);
    const double wanted = filter.nebw2tc(parameters_.bandwidth);
    // The limits belong to the device, so demodulators that share one cause a single pair of reads
    // per pass.
    auto [limit, added] = limits.try_emplace(key.first);
    if (added) {
      limit->second = readLimits(session_, key.first);
    }
    // As in the automatic mode, the demodulator gets a time constant it takes.
    const double timeConstant = std::clamp(wanted, limit->second.minTimeConstant, limit->second.maxTimeConstant);
    // Within the limits the requested bandwidth is published as it was set, free of rounding from
    // a conversion there and back. Only a clamped time constant makes it necessary to compute the
    // bandwidth really obtained.
    double bandwidth = parameters_.bandwidth;
    if (!utils::almostEqual(timeConstant, wanted)) {
      bandwidth = filter.tc2nebw(timeConstant);
      logging::warning() << sweeperModuleName << ": a bandwidth of " << parameters_.bandwidth
                         << " Hz needs a time constant that is not accessible to the device; the demodulator gets "
                         << timeConstant << " s, a bandwidth of " << bandwidth << " Hz.";
    }
    session_.setDouble(demodulatorPath(key, timeConstantNode), timeConstant);
    properties[key] = {timeConstant, bandwidth, order};
  }
  mutables_.setDemodulatorsProperties(properties);
}

// ---- Automatic ---------------------------------------------------------------------------------

DemodulatorsMastermind::AutoModeImpl::AutoModeImpl(const ConstWqtSweeperParameters& immutables,
                                                   WqtSweeperParameters& mutables, const Parameters& parameters,
                                                   const DemodulatorSet& demodulators, ClientSession& session)
    : immutables_(immutables),
      mutables_(mutables),
      parameters_(parameters),
      demodulators_(demodulators),
      session_(session) {}

void DemodulatorsMastermind::AutoModeImpl::onChangeGridNode(std::uint64_t index) {
  // An index past the end of the grid has no frequency or bandwidth entry and is ignored.
  if (index >= immutables_.gridPoints.size()) {
    return;
  }
  if (index == 0) {
    // The tables must be rebuilt before updateDemodulators reads them for this same index.
    // Forgetting the written time constants makes the first one of a sweep go to the device, even
    // if it equals the last one of the previous sweep; a demodulator at DC is the exception, as
    // its value has just been read.
    updateDemodulatorSettings();
    writtenTimeConstants_.clear();
  }
  updateDemodulators(index);
}

// Also replaces the huge value that stands for "no neighbour" by a usable one: with a maximum of
// 1000 Hz, an unlimited entry becomes 1000 and an entry of 50 stays 50.
std::vector<double> DemodulatorsMastermind::AutoModeImpl::clampBandwidths(std::vector<double> bandwidths) const {
  for (auto& bandwidth : bandwidths) {
    bandwidth = std::min(bandwidth, parameters_.maxBandwidth);
  }
  return bandwidths;
}

double DemodulatorsMastermind::AutoModeImpl::idealTimeConstant(double frequency, double suppressionDb,
                                                               std::uint64_t order) {
  // Order 0 stands for the device's own order elsewhere; here it counts as one stage, as it does
  // for the filter model, instead of dividing by zero.
  const double stages = static_cast<double>(std::max<std::uint64_t>(order, 1));
  // Solves the attenuation of n equal RC stages, 10 n log10(1 + (2 pi f tc)^2) dB, for tc. With 40
  // dB, order 4 and 1000 Hz: 10^(40/40) - 1 = 9, the root is 3, and 3 / 6283.2 gives about
  // 0.000477 s. The frequency must not be zero; updateDemodulators handles that case before
  // calling.
  return std::sqrt(std::pow(10.0, suppressionDb / (10.0 * stages)) - 1.0) / (2.0 * std::numbers::pi * frequency);
}

void DemodulatorsMastermind::AutoModeImpl::updateDemodulatorSettings() {
  // The member is emptied first and filled only at the end. If a read or write below throws, no
  // stale tables remain, and updateDemodulators skips every demodulator until a later rebuild
  // succeeds.
  settings_.clear();
  std::map<DeviceSerial, Limits> limits;
  // All limits are read before the loop below writes any order, so a device with unusable limits
  // stops the rebuild while the demodulators are still unchanged.
  for (const auto& [serial, index] : demodulators_) {
    if (limits.contains(serial)) {
      continue;
    }
    limits.emplace(serial, readLimits(session_, serial));
  }
  std::map<DemodulatorKey, DemodulatorSettings> settings;
  for (const auto& key : demodulators_) {
    const auto& [serial, index] = key;
    DemodulatorSettings entry;
    entry.frequencies = getDemodulatorFrequencies(serial, index, immutables_.gridSequence,
                                                  immutables_.deviceProps.type(serial), session_);
    // With overlap allowed, neighbouring points play no part and each grid point gets the same
    // cap.
    if (parameters_.bandwidthOverlap) {
      entry.maxBandwidths.assign(entry.frequencies.size(), parameters_.maxBandwidth);
    } else {
      entry.maxBandwidths = clampBandwidths(getMaxNonOverlappingBandwidths(entry.frequencies));
    }
    // The order is fixed here for the whole sweep, and later grid points use the stored value
    // without asking the device.
    entry.order = setDemodulatorOrder(session_, key, parameters_.order);
    entry.limits = limits.at(serial);
    settings.emplace(key, std::move(entry));
  }
  settings_ = std::move(settings);
}

void DemodulatorsMastermind::AutoModeImpl::updateDemodulators(std::uint64_t index) {
  DemodulatorsPropertiesMap properties;
  for (const auto& key : demodulators_) {
    const auto found = settings_.find(key);
    // A demodulator added after grid point 0 gets its settings at the next sweep start.
    if (found == settings_.end() || index >= found->second.frequencies.size()) {
      continue;
    }
    const DemodulatorSettings& settings = found->second;
    const double frequency = settings.frequencies[index].oscillatorFrequency;
    const DemodulatorFilter filter(settings.order);
    double ideal = 0.0;
    if (!utils::almostEqual(frequency, 0.0)) {
      ideal = idealTimeConstant(frequency, parameters_.omegaSuppression, settings.order);
    } else {
      // Nothing to suppress at DC: keep what the demodulator has.
      ideal = session_.getDouble(demodulatorPath(key, timeConstantNode));
      // Recording the value just read lets setDemodulatorTimeConstant skip the write when neither
      // the bandwidth cap nor the limits change it.
      writtenTimeConstants_[key] = ideal;
    }
    // A smaller bandwidth means a longer time constant, so the cap can only add suppression. If
    // the ideal filter has 80 Hz and the cap is 50 Hz, the time constant for 50 Hz is requested.
    const double bandwidth = std::min(settings.maxBandwidths[index], filter.tc2nebw(ideal));
    const double written = setDemodulatorTimeConstant(key, settings.limits, filter.nebw2tc(bandwidth));
    // The bandwidth is computed from the time constant in force, which the device limits may have
    // moved away from the requested one.
    properties[key] = {written, filter.tc2nebw(written), settings.order};
  }
  mutables_.setDemodulatorsProperties(properties);
}

double DemodulatorsMastermind::AutoModeImpl::setDemodulatorTimeConstant(const DemodulatorKey& key,
                                                                         const Limits& limits, double timeConstant) {
  const double clamped = std::clamp(timeConstant, limits.minTimeConstant, limits.maxTimeConstant);
  // This check stands before the test for an unchanged value, so the warning comes at each grid
  // point that needs clamping, even when nothing is written.
  if (!utils::almostEqual(clamped, timeConstant)) {
    logging::warning() << sweeperModuleName
                       << ": the settings (omega suppression, bandwidth overlap or maximal bandwidth) require time "
                          "constants that are not accessible to the device.";
  }
  // Saves a device write when consecutive points need practically the same time constant. The
  // earlier value is returned because that is the one the device holds.
  if (const auto last = writtenTimeConstants_.find(key);
      last != writtenTimeConstants_.end() && utils::almostEqual(last->second, clamped)) {
    return last->second;
  }
  writtenTimeConstants_[key] = clamped;
  session_.setDouble(demodulatorPath(key, timeConstantNode), clamped);
  return clamped;
}

// ---- Mastermind --------------------------------------------------------------------------------

DemodulatorsMastermind::DemodulatorsMastermind(ClientSession& session, const ConstWqtSweeperParameters& immutables,
                                               WqtSweeperParameters& mutables)
    : session_(session),
      immutables_(immutables),
      mutables_(mutables),
      parameters_{SweeperNodes::bandwidth.defaultValue, SweeperNodes::order.defaultValue,
                  SweeperNodes::omegaSuppression.defaultValue, SweeperNodes::maxBandwidth.defaultValue,
                  SweeperNodes::bandwidthOverlap.defaultValue != 0},
      gridPointSubscription_(mutables_.subscribeToGridPointIndex(
          [this](std::uint64_t index) { impl_->onChangeGridNode(index); }, EvalGroup::ordinary)) {
  // The grid point callback uses impl_ without a null check, so a mode must be in place before the
  // first index arrives.
  setMode(static_cast<Bandwidth>(SweeperNodes::bandwidthControl.defaultValue));
  mutables_.setDemodulatorsProperties({});
}

// The subscription is the last member declared and so the first destroyed: it disconnects while
// the mode object it calls still exists.
DemodulatorsMastermind::~DemodulatorsMastermind() = default;

// A new automatic mode has no tables yet, so it writes to no demodulator until grid point 0
// arrives.
void DemodulatorsMastermind::setMode(Bandwidth mode) {
  std::unique_ptr<Impl> made;
  switch (mode) {
    case Bandwidth::manual:
      made = std::make_unique<ManualModeImpl>(mutables_, demodulators_, session_);
      break;
    case Bandwidth::fixed:
      made = std::make_unique<FixedModeImpl>(mutables_, parameters_, demodulators_, session_);
      break;
    case Bandwidth::automatic:
      made = std::make_unique<AutoModeImpl>(immutables_, mutables_, parameters_, demodulators_, session_);
      break;
    default:
      QV_THROW(Exception("Unsupported bandwidth mode."));
  }
  impl_ = std::move(made);
}

bool DemodulatorsMastermind::setBandwidth(double bandwidth) {
  // Stored before the hook runs, because the fixed mode reads the value back through its reference
  // while updating. The other setters keep the same order.
  parameters_.bandwidth = bandwidth;
  return impl_->onChangeBandwidth();
}

bool DemodulatorsMastermind::setOrder(long long order) {
  parameters_.order = order;
  // The fixed mode writes the order at once; the automatic mode only asks for a restart and writes
  // it at grid point 0.
  return impl_->onChangeOrder();
}

bool DemodulatorsMastermind::setOmegaSupression(double omegaSuppression) {
  // The automatic mode reads this value afresh at each grid point, whereas overlap and maximum
  // bandwidth enter its tables only at grid point 0.
  parameters_.omegaSuppression = omegaSuppression;
  return impl_->onChangeOmegaSuppression();
}

bool DemodulatorsMastermind::setBandwidthOverlap(bool overlap) {
  parameters_.bandwidthOverlap = overlap;
  return impl_->onChangeBandwidthOverlap();
}

bool DemodulatorsMastermind::setMaxBandwidth(double maxBandwidth) {
  parameters_.maxBandwidth = maxBandwidth;
  return impl_->onChangeMaxBandwidth();
}

void DemodulatorsMastermind::addDemodulator(const DeviceSerial& serial, DemodulatorIndex index) {
  if (demodulators_.emplace(serial, index).second) {
    impl_->onChangeDemodulators();
  }
}

void DemodulatorsMastermind::removeDemodulator(const DeviceSerial& serial, DemodulatorIndex index) {
  if (demodulators_.erase(DemodulatorKey(serial, index)) > 0) {
    impl_->onChangeDemodulators();
  }
}

void DemodulatorsMastermind::clearDemodulators() {
  if (!demodulators_.empty()) {
    demodulators_.clear();
    impl_->onChangeDemodulators();
  }
}

}  // namespace vornak::detail
