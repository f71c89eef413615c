/*
 * Works out at which frequency a demodulator measures in the steps of a sweep, and how wide its
 * filter may be without reaching into neighbouring points. `getDemodulatorFrequencies` reads the
 * present settings from the server and replays the sweep sequence on top of them.
 * `getMaxNonOverlappingBandwidths` takes such a list, shares the gaps between sorted frequencies
 * among their two ends and returns the limits in the order of the input.
 */
#include "modules/sweeper/wqt/demodulator_frequencies.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <variant>

#include "nodes/paths_and_props/node_path.hpp"
#include "nodes/paths_and_props/node_path_strings.hpp"
#include "nodes/paths_and_props/pather.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "utils/float_compare.hpp"

namespace vornak::detail {

namespace {

// Finite, yet so large that a real limit wins in `std::min`, and that a gap minus this value is
// negative and loses to half the gap in `std::max`.
constexpr double noLimit = std::numeric_limits<double>::max();

// `index` is the position in the input, which sorting would otherwise lose.
struct Point {
  double frequency;
  double leftLimit;
  double rightLimit;
  std::size_t index;
};

struct UniquePoint {
  double frequency;
  double leftLimit;
  double rightLimit;
  std::vector<std::size_t> indices;
};

// `lower` and `upper` are positions among the merged points, not in the input.
struct Interval {
  double width;
  std::size_t lower;
  std::size_t upper;
};

// Points of (almost) the same frequency merged, ascending by frequency, with the limits each may
// use towards its neighbours.
std::vector<UniquePoint> fillLeftAndRightLimits(const std::vector<DemodulatorFrequencies>& frequencies) {
  std::vector<Point> points;
  points.reserve(frequencies.size());
  for (std::size_t i = 0; i < frequencies.size(); ++i) {
    points.push_back({frequencies[i].demodulationFrequency, noLimit, noLimit, i});
  }
  std::stable_sort(points.begin(), points.end(),
                   [](const Point& a, const Point& b) { return a.frequency < b.frequency; });

  std::vector<UniquePoint> unique;
  for (const auto& point : points) {
    // Compared with the group's first frequency, so that a slow drift does not chain.
    if (!unique.empty() && utils::almostEqual(point.frequency, unique.back().frequency)) {
      unique.back().indices.push_back(point.index);
    } else {
      unique.push_back({point.frequency, noLimit, noLimit, {point.index}});
    }
  }

  std::vector<Interval> intervals;
  intervals.reserve(unique.size());
  // Written as `k + 1 < size` because `size - 1` would wrap around for an empty list.
  for (std::size_t k = 0; k + 1 < unique.size(); ++k) {
    intervals.push_back({unique[k + 1].frequency - unique[k].frequency, k, k + 1});
  }
  std::sort(intervals.begin(), intervals.end(), [](const Interval& a, const Interval& b) { return a.width < b.width; });
  // Narrowest gap first: a point already bounded by a narrower gap on its other side needs only
  // that much of this gap, so its neighbour may take the rest, but never less than half.
  for (const auto& interval : intervals) {
    auto& lower = unique[interval.lower];
    auto& upper = unique[interval.upper];
    const double w = interval.width;
    // For 0, 10 and 14 the gap of 4 comes first and gives 10 and 14 a limit of 2 each. In the gap
    // of 10, the point at 10 needs only those 2, so the point at 0 gets max(5, 10 - 2) = 8. Both
    // lines read only the outer limits of the pair, so their order does not matter.
    lower.rightLimit = std::max(w / 2, w - upper.rightLimit);
    upper.leftLimit = std::max(w / 2, w - lower.leftLimit);
  }
  return unique;
}

}  // namespace

std::vector<DemodulatorFrequencies> getDemodulatorFrequencies(const DeviceSerial& device, DemodulatorIndex demodulator,
                                                              const SweeperGridSequence& sequence,
                                                              const DeviceType& type, ClientSession& session) {
  const std::string serial = device.toStringLowerCase();
  Pather pather("device", serial);
  pather.arg("demod", std::to_string(demodulator.get()));
  // Harmonic, oscillator and input are read once and taken as fixed for the whole sequence.
  const auto harmonic = session.getInt(NodePath(pather.str("/$device$/demods/$demod$/harmonic")));
  const auto oscillator = session.getInt(NodePath(pather.str("/$device$/demods/$demod$/oscselect")));
  const auto input = session.getInt(NodePath(pather.str("/$device$/demods/$demod$/adcselect")));

  double oscillatorFrequency = session.getDouble(
      NodePath(makeAbsolutePath(serial, OscillatorFrequencyPath::make(std::to_string(oscillator)).toString())));
  // Stays 0 without a synthesizer, unless a step sets a center frequency for this input.
  double centerFrequency = 0.0;
  // Only a WQT lock-in's first two inputs have a synthesizer in front of them.
  if (type.code() == DeviceTypeCode::WQTLI && (input == 0 || input == 1)) {
    centerFrequency = session.getDouble(
        NodePath(makeAbsolutePath(serial, CenterFrequencyPath::make(std::to_string(input)).toString())));
  }

  std::vector<DemodulatorFrequencies> result;
  result.reserve(sequence.size());
  // Both frequencies carry over from step to step, so a step that sets neither repeats the
  // previous result. Paths of other oscillators or inputs are passed over.
  for (const auto& step : sequence) {
    for (const auto& [path, value] : step) {
      if (const auto index = OscillatorFrequencyPath::match(path); index && *index == oscillator) {
        // `std::get` throws if the step holds something other than a double for this path.
        oscillatorFrequency = std::get<double>(value);
      }
      if (const auto index = CenterFrequencyPath::match(path); index && *index == input) {
        centerFrequency = std::get<double>(value);
      }
    }
    // Computed once the whole step is applied, so the order of its entries for the two frequencies
    // does not matter. An oscillator at 1 MHz with harmonic 2 and a center of 5 MHz gives 7 MHz.
    result.push_back(
        {oscillatorFrequency, oscillatorFrequency * static_cast<double>(harmonic) + centerFrequency});
  }
  return result;
}

std::vector<double> getMaxNonOverlappingBandwidths(const std::vector<DemodulatorFrequencies>& frequencies) {
  std::vector<double> result(frequencies.size(), noLimit);
  // A single point has no neighbour and stays unlimited, which the caller sees as the largest
  // double.
  if (frequencies.size() < 2) {
    return result;
  }
  for (const auto& point : fillLeftAndRightLimits(frequencies)) {
    for (const auto index : point.indices) {
      // A band reaches equally far to both sides, so the tighter side decides. Merged points share
      // one limit and do not restrict each other.
      result[index] = std::min(point.leftLimit, point.rightLimit);
    }
  }
  return result;
}

}  // namespace vornak::detail
