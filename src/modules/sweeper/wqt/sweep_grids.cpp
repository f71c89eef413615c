/*
 * Turns a sweep's range and point count into an ordered list of values, and that list into the
 * settings to write at each grid point. The grid makers produce or reorder plain numbers.
 * makeSweeperGridSequence then maps them to a node: most nodes get one double per step, while the
 * multiband pair is first split into band centre and offset and then passed to a builder that
 * compares neighbouring points. Bad input is reported by exception before any sequence is
 * returned.
 */
#include "modules/sweeper/wqt/sweep_grids.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <variant>

#include <boost/regex.hpp>

#include "foundation/Exception.hpp"
#include "foundation/never_destroyed.hpp"
#include "utils/float_compare.hpp"

namespace vornak::detail {

namespace {

void checkValidNumPoints(std::size_t count) {
  // Also keeps the divisor count - 1 of the grid makers from being 0.
  if (count < 2) {
    QV_THROW(QVAPIException("At least two samples must be recorded in a sweep."));
  }
}

// Writes the steps of a multiband sequence. In baseband the RF paths are off and only the
// oscillator moves; in an RF band they are on and the synthesizer sits at the band's centre.
// Switches and centre are written only where they change, so a sweep within one band moves
// nothing but the oscillator.
class MultibandSweeperGridBuilder {
public:
  // Keeps a reference to the sequence and appends to it, so the sequence must outlive the builder.
  MultibandSweeperGridBuilder(SweeperGridSequence& sequence, const std::string& input, const std::string& oscillator)
      : sequence_(sequence),
        centerFrequency_(CenterFrequencyPath::make(input)),
        oscillatorFrequency_(OscillatorFrequencyPath::make(oscillator)),
        // The output switch follows the input's digit: the two paths are switched as a pair.
        outputSwitch_(RfModePath::make(RfModePath::output, input)),
        inputSwitch_(RfModePath::make(RfModePath::input, input)) {}

  // Must come before addNext: it writes the switches whatever their present setting and puts
  // state_ in line with them, which addNext relies on.
  void addFirst(const AbsoluteAndRelative& point) {
    sequence_.emplace_back();
    enter(!utils::almostEqual(point.absolute, 0.0));
    setAbsolute(point.absolute);
    setRelative(point.relative);
  }

  // Example: after {0, 10e3} the point {1e9, -5e6} writes both switches as 1, the centre 1e9 and
  // the offset -5e6. A following {1e9, -4e6} writes the offset alone.
  void addNext(const AbsoluteAndRelative& previous, const AbsoluteAndRelative& point) {
    sequence_.emplace_back();
    if (!utils::floatEqual(point.absolute, previous.absolute)) {
      const bool rf = !utils::almostEqual(point.absolute, 0.0);
      // Going from one RF band to another changes the centre but leaves the switches as they are.
      if (rf != std::holds_alternative<RfState>(state_)) {
        enter(rf);
      }
      setAbsolute(point.absolute);
    }
    setRelative(point.relative);
  }

private:
  struct BbState {};
  struct RfState {};

  void enter(bool rf) {
    if (rf) {
      state_ = RfState{};
    } else {
      state_ = BbState{};
    }
    // The 64-bit integer type selects the integer alternative of GridNodeValue, which the executor
    // writes with setInt and CenterFrequencyTracker reads back with std::get.
    const std::int64_t on = rf ? 1 : 0;
    step().emplace_back(outputSwitch_, on);
    step().emplace_back(inputSwitch_, on);
  }
  void setAbsolute(double centre) {
    // No centre is written in baseband; the switches at 0 already tell CenterFrequencyTracker that
    // the centre is 0.
    if (std::holds_alternative<RfState>(state_)) {
      step().emplace_back(centerFrequency_, centre);
    }
  }
  void setRelative(double offset) { step().emplace_back(oscillatorFrequency_, offset); }
  GridStep& step() { return sequence_.back(); }

  SweeperGridSequence& sequence_;
  const RelativePath centerFrequency_;
  const RelativePath oscillatorFrequency_;
  const RelativePath outputSwitch_;
  const RelativePath inputSwitch_;
  std::variant<BbState, RfState> state_;
};

// The character after the first occurrence of `marker`; empty when there is none.
std::string digitAfter(const std::string& text, const std::string& marker) {
  // For multiband/sigins/0/oscs/1 the marker "sigins/" gives "0" and "oscs/" gives "1". One
  // character is enough because the multiband pattern admits single digits only.
  const auto at = text.find(marker);
  if (at == std::string::npos || at + marker.size() >= text.size()) {
    return {};
  }
  return text.substr(at + marker.size(), 1);
}

// A grid value that is not a number would be written to the device as its setting.
void checkFiniteBounds(double start, double stop) {
  if (!std::isfinite(start) || !std::isfinite(stop)) {
    QV_THROW(QVAPIException(sweepBoundsMessage));
  }
}

}  // namespace

SweeperGrid makeLinearGrid(double start, double stop, std::size_t count) {
  checkValidNumPoints(count);
  checkFiniteBounds(start, stop);
  const double step = (stop - start) / static_cast<double>(count - 1);
  // Finite bounds can still overflow here: from -1e308 to 1e308 the difference is infinite.
  if (!std::isfinite(step)) {
    QV_THROW(QVAPIException(sweepRangeTooWideMessage));
  }
  SweeperGrid grid(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Each value is computed from its index, so rounding errors do not add up. From 0 to 10 with 5
    // points the step is 2.5 and the grid 0, 2.5, 5, 7.5, 10.
    grid[i] = static_cast<double>(i) * step + start;
  }
  return grid;
}

SweeperGrid makeLogarithmicGrid(double start, double stop, std::size_t count) {
  checkValidNumPoints(count);
  checkFiniteBounds(start, stop);
  if (start < 0.0 || stop < 0.0) {
    QV_THROW(QVAPIException("For negative grid values only linear sweeps are supported."));
  }
  // The lower limits keep log10 away from minus infinity. From 0 to 1 with 4 points the exponents
  // run from -15 to 0 in steps of 5, giving about 1e-15, 1e-10, 1e-5 and 1.
  const double a = std::log10(std::max(start, 1e-15));
  const double b = std::log10(std::max(stop, 1e-12));
  const double step = (b - a) / static_cast<double>(count - 1);
  SweeperGrid grid(count);
  for (std::size_t i = 0; i < count; ++i) {
    grid[i] = std::pow(10.0, static_cast<double>(i) * step + a);
  }
  return grid;
}

SweeperGrid makeReverseGrid(SweeperGrid grid) {
  std::reverse(grid.begin(), grid.end());
  return grid;
}

SweeperGrid makeBidirectionalGrid(SweeperGrid grid) {
  // For an empty grid the unsigned size arithmetic below would wrap around.
  if (grid.size() < 2) {
    return grid;
  }
  grid.reserve(2 * grid.size() - 1);
  // The first index used is size - 2, which leaves out the turning point: 1, 2, 3 becomes 1, 2, 3,
  // 2, 1.
  for (std::size_t i = grid.size() - 1; i-- > 0;) {
    grid.push_back(grid[i]);
  }
  return grid;
}

SweeperGrid makeBinaryGrid(const SweeperGrid& grid) {
  if (grid.size() <= 2) {
    return grid;
  }
  SweeperGrid result{grid.front(), grid.back()};
  result.reserve(grid.size());
  struct Range {
    std::size_t first;
    std::size_t count;
  };
  // Holds index ranges of inner points not yet emitted. No range in the queue is empty, so count -
  // 1 below cannot wrap. Taking from the front and adding at the back finishes one level of
  // refinement before the next.
  std::deque<Range> ranges{{1, grid.size() - 2}};
  while (!ranges.empty()) {
    const Range range = ranges.front();
    ranges.pop_front();
    // An even count takes the lower middle. With 5 points, {1, 3} emits index 2 and queues {1, 1}
    // and {3, 1}, so the order of indices is 0, 4, 2, 1, 3.
    const std::size_t middle = (range.count - 1) / 2;
    result.push_back(grid[range.first + middle]);
    // With a count of 1 or 2 the middle is the first element and nothing lies to its left.
    if (range.count >= 3) {
      ranges.push_back({range.first, middle});
    }
    if (middle + 1 < range.count) {
      ranges.push_back({range.first + middle + 1, range.count - middle - 1});
    }
  }
  return result;
}

bool isSiginsOscsFrequencyPair(const RelativePath& path) {
  static const auto& pattern =
      neverDestroyed<boost::regex>("multiband/sigins/[0-9]/oscs/[0-9]", boost::regex::perl);
  return boost::regex_match(path.toString(), pattern);
}

std::vector<AbsoluteAndRelative> splitToAbsoluteAndRelative(const SweeperGrid& points,
                                                            const std::vector<WqtliBand>& bands) {
  std::vector<AbsoluteAndRelative> result;
  result.reserve(points.size());
  // The binary search needs the bands sorted by ascending upper limit. With limits 5e6 (centre 0)
  // and 2e9 (centre 1e9), 5e6 becomes {0, 5e6} and 6e6 becomes {1e9, -994e6}.
  for (const double value : points) {
    // A value on an upper limit belongs to the lower band.
    const auto band = std::lower_bound(bands.begin(), bands.end(), value,
                                       [](const WqtliBand& b, double v) { return b.upperLimit < v; });
    if (band == bands.end()) {
      QV_THROW(QVAPIException("Grid value above the highest frequency band."));
    }
    result.push_back({band->centerFrequency, value - band->centerFrequency});
  }
  return result;
}

SweeperGridSequence makeMultibandGridSequence(const std::vector<AbsoluteAndRelative>& points,
                                              const std::string& gridNode) {
  SweeperGridSequence sequence;
  if (points.empty()) {
    return sequence;
  }
  const std::string path = RelativePath(gridNode).toString();
  sequence.reserve(points.size());
  MultibandSweeperGridBuilder builder(sequence, digitAfter(path, "sigins/"), digitAfter(path, "oscs/"));
  builder.addFirst(points.front());
  for (std::size_t i = 1; i < points.size(); ++i) {
    builder.addNext(points[i - 1], points[i]);
  }
  return sequence;
}

// The plain form takes an oscillator index of any length, the multiband form a single digit.
bool isOscillatorFrequency(const RelativePath& path) {
  static const auto& pattern = neverDestroyed<boost::regex>("oscs/[0-9]+/freq", boost::regex::perl);
  return boost::regex_match(path.toString(), pattern) || isSiginsOscsFrequencyPair(path);
}

SweeperGridSequence makeSweeperGridSequence(const SweeperGrid& points, const std::string& gridNode,
                                            const std::vector<WqtliBand>& bands) {
  const RelativePath node(gridNode);
  // The lock-ins' oscillators run at positive frequencies only; a negative one would be written
  // as it is, or fall into the lowest band as an offset below its centre.
  if (isOscillatorFrequency(node) && std::any_of(points.begin(), points.end(), [](double v) { return v < 0.0; })) {
    QV_THROW(QVAPIException("An oscillator frequency cannot be negative: a sweep of " + node.toString() +
                            " must start and stop at 0 or above."));
  }
  if (isSiginsOscsFrequencyPair(node)) {
    return makeMultibandGridSequence(splitToAbsoluteAndRelative(points, bands), node.toString());
  }
  SweeperGridSequence sequence;
  sequence.reserve(points.size());
  for (const double value : points) {
    // The double alternative makes the executor write the value with setDouble.
    sequence.push_back(GridStep{{node, value}});
  }
  return sequence;
}

}  // namespace vornak::detail
