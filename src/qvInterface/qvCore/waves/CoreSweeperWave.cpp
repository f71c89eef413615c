/*
 * Holds sweep results as named vectors, with doubles and 64-bit integers in separate maps. The
 * result type selects one name list for each map, and the constructor creates those signals at the
 * length of the sweep. Data then arrives as whole vectors through insertData or entry by entry
 * through assign, and readers get a fallback for a missing name. The longer name lists are built
 * from the shorter ones, so a name added to a basic list also appears in the lists that extend it.
 */
#include "qvInterface/qvCore/waves/CoreSweeperWave.hpp"

#include <cmath>

#include "foundation/Exception.hpp"
#include "foundation/never_destroyed.hpp"
#include "qvInterface/qvCore/nodes/CoreTypes.hpp"
#include "utils/statistics/phase_unwrapper.hpp"

namespace vornak {
namespace {

// Keeps the order and any duplicates; addSignals would create a repeated name just once.
std::vector<std::string> concatenate(const std::vector<std::string>& a,
                                     const std::vector<std::string>& b) {
  std::vector<std::string> result = a;
  result.insert(result.end(), b.begin(), b.end());
  return result;
}

[[noreturn]] void throwUnknownType() { QV_THROW(QVAPIException("Unknown type for sweeper wave.")); }

}  // namespace

// These five names open the demodulator and impedance lists, but not the list for DOUBLE.
const std::vector<std::string>& sweepParametersSignalStrings() {
  static const auto& names =
      neverDestroyed<std::vector<std::string>>({"grid", "bandwidth", "tc", "tcmeas", "settling"});
  return names;
}

const std::vector<std::string>& doubleDoubleSignalStrings() {
  static const auto& names =
      neverDestroyed<std::vector<std::string>>({"grid", "bandwidth", "value", "stddev", "pwr"});
  return names;
}

const std::vector<std::string>& basicDemodDoubleSignalStrings() {
  // The static is built on the first call, and that call builds the list it extends, so no
  // initialisation order has to be kept. The result has 5 + 12 = 17 names.
  static const auto& names = neverDestroyed<std::vector<std::string>>(concatenate(
      sweepParametersSignalStrings(),
      {"x", "xstddev", "xpwr", "y", "ystddev", "ypwr", "r", "rstddev", "rpwr", "phase",
       "phasestddev", "phasepwr"}));
  return names;
}

const std::vector<std::string>& demodDoubleSignalStrings() {
  // Extends the 17 basic names by 9 to 26.
  static const auto& names = neverDestroyed<std::vector<std::string>>(concatenate(
      basicDemodDoubleSignalStrings(),
      {"frequency", "frequencystddev", "frequencypwr", "auxin0", "auxin0stddev", "auxin0pwr",
       "auxin1", "auxin1stddev", "auxin1pwr"}));
  return names;
}

const std::vector<std::string>& wqtDemodDoubleSignalStrings() {
  static const auto& names =
      neverDestroyed<std::vector<std::string>>(concatenate(basicDemodDoubleSignalStrings(),
                                                           {"centerfrequency"}));
  return names;
}

const std::vector<std::string>& impedanceDoubleSignalStrings() {
  // Extends the sweep parameters directly, without the x, y, r and phase signals of the
  // demodulator lists: 5 + 27 = 32 names.
  static const auto& names = neverDestroyed<std::vector<std::string>>(concatenate(
      sweepParametersSignalStrings(),
      {"realz",  "realzstddev",  "realzpwr",  "imagz",     "imagzstddev",     "imagzpwr",
       "absz",   "abszstddev",   "abszpwr",   "phasez",    "phasezstddev",    "phasezpwr",
       "frequency", "frequencystddev", "frequencypwr", "param0", "param0stddev", "param0pwr",
       "param1", "param1stddev", "param1pwr", "drive",     "drivestddev",     "drivepwr",
       "bias",   "biasstddev",   "biaspwr"}));
  return names;
}

const std::vector<std::string>& doubleUint64SignalStrings() {
  static const auto& names = neverDestroyed<std::vector<std::string>>({"count"});
  return names;
}

const std::vector<std::string>& demodUint64SignalString() {
  static const auto& names =
      neverDestroyed<std::vector<std::string>>({"count", "settimestamp", "nexttimestamp"});
  return names;
}

const std::vector<std::string>& impedanceUint64SignalString() {
  static const auto& names =
      neverDestroyed<std::vector<std::string>>({"count", "settimestamp", "nexttimestamp", "flags"});
  return names;
}

CoreSweeperWave::CoreSweeperWave(ResultType type, std::size_t length, std::uint8_t flags,
                                 std::uint8_t sweepmode, std::uint8_t bandwidthmode)
    : header_{length, flags, type, sweepmode, bandwidthmode} {
  // The values 0.0 and 0ULL only select the overload of names. header_ is already set here, which
  // matters because addDefaultSignals reads samplecount from it. An unknown type throws before any
  // signal is added.
  addDefaultSignals(names(type, 0.0), names(type, 0ULL));
}

const std::vector<std::string>& CoreSweeperWave::names(ResultType type, double) {
  switch (type) {
    case DOUBLE: return doubleDoubleSignalStrings();
    case DEMOD: return demodDoubleSignalStrings();
    case IMPEDANCE: return impedanceDoubleSignalStrings();
    case WQT_DEMOD: return wqtDemodDoubleSignalStrings();
    case BASIC_DEMOD: return basicDemodDoubleSignalStrings();
  }
  // Reached when type holds a value that is none of the enumerators, for example after a cast from
  // a raw byte.
  throwUnknownType();
}

const std::vector<std::string>& CoreSweeperWave::names(ResultType type, unsigned long long) {
  switch (type) {
    case DOUBLE: return doubleUint64SignalStrings();
    // The three demodulator types differ in their double signals but share the integer ones.
    case DEMOD:
    case WQT_DEMOD:
    case BASIC_DEMOD: return demodUint64SignalString();
    case IMPEDANCE: return impedanceUint64SignalString();
  }
  throwUnknownType();
}

void CoreSweeperWave::addDefaultSignals(const std::vector<std::string>& doubleNames,
                                        const std::vector<std::string>& uint64Names) {
  detail::addSignals(doubleSignals_, doubleNames, header_.samplecount, kNaN);
  // Integers have no NaN, so an entry not yet written reads as 0 and looks the same as a real 0.
  detail::addSignals(uint64Signals_, uint64Names, header_.samplecount, std::uint64_t{0});
}

// Replaces the signal or adds a new name. samplecount is neither checked nor changed, so the
// caller has to pass vectors of the wave's length.
void CoreSweeperWave::insertData(const std::string& name, const std::vector<double>& values) {
  doubleSignals_[name] = values;
}

void CoreSweeperWave::insertData(const std::string& name, const std::vector<std::uint64_t>& values) {
  uint64Signals_[name] = values;
}

// Takes over the caller's buffer instead of copying the elements; the caller should not rely on
// the contents of its vector afterwards.
void CoreSweeperWave::insertData(const std::string& name, std::vector<double>&& values) {
  doubleSignals_[name] = std::move(values);
}

void CoreSweeperWave::insertData(const std::string& name, std::vector<std::uint64_t>&& values) {
  uint64Signals_[name] = std::move(values);
}

const std::vector<double>& CoreSweeperWave::doubleSignal(const std::string& name) const {
  return signalOrNull(doubleSignals_, name, header_.samplecount);
}

// For a missing name, writes land in the scratch fallback and are lost at the next miss; they do
// not create the signal.
std::vector<double>& CoreSweeperWave::doubleSignal(const std::string& name) {
  return signalOrNull(doubleSignals_, name, header_.samplecount);
}

const std::vector<std::uint64_t>& CoreSweeperWave::uint64Signal(const std::string& name) const {
  return signalOrNull(uint64Signals_, name, header_.samplecount);
}

// The type of the value decides which map is searched: a double for "count" is logged as missing
// although the integer map has it. A plain int literal fits both overloads equally well and does
// not compile.
void CoreSweeperWave::assign(const std::string& name, double value, std::size_t index) {
  detail::assignSignal(doubleSignals_, name, value, index);
}

void CoreSweeperWave::assign(const std::string& name, std::uint64_t value, std::size_t index) {
  detail::assignSignal(uint64Signals_, name, value, index);
}

void CoreSweeperWave::resize(std::size_t n) {
  // Must change together with the vectors, since the fallback for a missing name takes its length
  // from here.
  header_.samplecount = n;
  detail::resizeSignals(doubleSignals_, n, kNaN);
  detail::resizeSignals(uint64Signals_, n, std::uint64_t{0});
}

// Rewrites the signal in place, in radians. It uses findSignal rather than doubleSignal, so a
// missing name ends the call instead of unwrapping the fallback.
void CoreSweeperWave::phaseUnwrap(const std::string& name) {
  auto* signal = detail::findSignal(doubleSignals_, name);
  if (signal == nullptr) {
    return;
  }
  constexpr double twoPi = 6.283185307179586;
  // One unwrapper serves the whole signal, so the entries must be passed in sweep order; a new one
  // per call keeps signals independent of each other.
  detail::PhaseUnwrapper unwrap;
  for (double& value : *signal) {
    // A NaN stays where it is and is not passed to the unwrapper, so a gap in the sweep does not
    // affect the values after it.
    if (!std::isnan(value)) {
      // remainder first brings the value into -pi to pi: 4.0 enters the unwrapper as about -2.283.
      value = unwrap(std::remainder(value, twoPi));
    }
  }
}

// Neither argument is read, so an index beyond the sweep is accepted too.
double selectSignal(const CoreSweeperWave&, std::size_t) { return kNaN; }

}  // namespace vornak
