#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "qvInterface/qvCore/waves/CoreMultiSignal.hpp"
#include "utils/statistics/node_statistics.hpp"

namespace vornak {

// The sweep parameters of one point, each stored under the signal of its name.
struct CoreSweeperWaveParameters {
  double bandwidth = 0.0;
  double tc = 0.0;
  double tcmeas = 0.0;
  double settling = 0.0;
  std::uint64_t settimestamp = 0;
  std::uint64_t nexttimestamp = 0;
  double centerfrequency = std::numeric_limits<double>::quiet_NaN();  // NaN: none
};

struct SweeperHeader {
  std::uint64_t samplecount = 0;
  std::uint8_t flags = 0;
  std::uint8_t sampleformat = 0;  // the result type
  std::uint8_t sweepmode = 0;
  std::uint8_t bandwidthmode = 0;
};

// How a wave is normalised by a reference sweep: 1 ratio, 2 real part of the complex ratio,
// 3 its imaginary part, 4 difference; any other value changes nothing.
using ReferenceType = int;

// The result of one sweep for one measured node: per sweep point a set of named signals, fixed
// by the result type. Signals are kept in name order.
class CoreSweeperWave : public CoreMultiSignal {
public:
  enum ResultType : std::uint8_t {
    DOUBLE = 0,      // plain values
    DEMOD = 1,       // demodulator samples
    IMPEDANCE = 2,   // impedance samples
    WQT_DEMOD = 3,   // demodulator vectors with centre frequency
    BASIC_DEMOD = 4  // demodulator values without frequency and auxiliary inputs
  };

  // No signal at all.
  CoreSweeperWave() = default;
  // The signals of `type`, `length` NaN (or zeros) each; QVAPIException for a type above 4.
  CoreSweeperWave(ResultType type, std::size_t length, std::uint8_t flags, std::uint8_t sweepmode,
                  std::uint8_t bandwidthmode);

  // The double (respectively uint64) signal names of a result type; the second argument only
  // selects the element type. QVAPIException for a type above 4.
  static const std::vector<std::string>& names(ResultType type, double);
  static const std::vector<std::string>& names(ResultType type, unsigned long long);

  // Names already present keep their vectors.
  void addDefaultSignals(const std::vector<std::string>& doubleNames,
                         const std::vector<std::string>& uint64Names);
  // The signal becomes a copy of `values`, whatever its length.
  void insertData(const std::string& name, const std::vector<double>& values);
  void insertData(const std::string& name, const std::vector<std::uint64_t>& values);
  // The signal takes `values` over.
  void insertData(const std::string& name, std::vector<double>&& values);
  void insertData(const std::string& name, std::vector<std::uint64_t>&& values);

  const std::map<std::string, std::vector<double>>& doubleSignals() const noexcept { return doubleSignals_; }
  const std::map<std::string, std::vector<std::uint64_t>>& uint64Signals() const noexcept {
    return uint64Signals_;
  }
  bool hasDoubleSignal(const std::string& name) const { return doubleSignals_.contains(name); }
  bool hasUint64Signal(const std::string& name) const { return uint64Signals_.contains(name); }
  // The fallback of the wave's length (logged) when the name is missing.
  const std::vector<double>& doubleSignal(const std::string& name) const;
  std::vector<double>& doubleSignal(const std::string& name);
  const std::vector<std::uint64_t>& uint64Signal(const std::string& name) const;

  // A missing name is logged and skipped; an index beyond the signal throws std::out_of_range.
  void assign(const std::string& name, double value, std::size_t index);
  void assign(const std::string& name, std::uint64_t value, std::size_t index);

  void resize(std::size_t n);
  std::size_t size() const noexcept { return header_.samplecount; }
  const SweeperHeader& header() const noexcept { return header_; }
  std::uint64_t timestamp() const noexcept { return timestamp_; }
  void updateTimestamp(std::uint64_t ts) noexcept { timestamp_ = ts; }

  // Unwraps a phase signal in place; NaN entries are skipped.
  void phaseUnwrap(const std::string& name);

  // Writes point `index` from the statistics of the point: the sweep parameters and mean,
  // spread and mean square of every measured quantity.
  void assignNodeStatistics(std::uint64_t timestamp, double grid, const detail::NodeStatistics& stats,
                            const CoreSweeperWaveParameters& params, std::size_t index);
  // Normalises the value signal (and for the complex kinds its partner) by `reference`,
  // interpolated onto this wave's grid.
  void processReference(const CoreSweeperWave& reference, const std::string& gridSignal,
                        const std::string& valueSignal, ReferenceType type);

private:
  SweeperHeader header_;
  std::uint64_t timestamp_ = 0;
  std::map<std::string, std::vector<double>> doubleSignals_;
  std::map<std::string, std::vector<std::uint64_t>> uint64Signals_;
};

// A wave whose result type fits the kind of statistics.
CoreSweeperWave makeCoreSweeperWave(const detail::NodeStatistics& stats, std::size_t length,
                                    std::uint8_t flags, std::uint8_t sweepmode,
                                    std::uint8_t bandwidthmode, bool hasCenterFrequency);

// NaN for every index: a sweep result has no scalar signal.
double selectSignal(const CoreSweeperWave& value, std::size_t index);

const std::vector<std::string>& sweepParametersSignalStrings();
const std::vector<std::string>& doubleDoubleSignalStrings();
const std::vector<std::string>& basicDemodDoubleSignalStrings();
const std::vector<std::string>& demodDoubleSignalStrings();
const std::vector<std::string>& wqtDemodDoubleSignalStrings();
const std::vector<std::string>& impedanceDoubleSignalStrings();
const std::vector<std::string>& doubleUint64SignalStrings();
const std::vector<std::string>& demodUint64SignalString();
const std::vector<std::string>& impedanceUint64SignalString();

}  // namespace vornak
