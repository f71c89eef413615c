#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "modules/sweeper/wqt/relative_path.hpp"
#include "modules/sweeper/wqt/wqtli_band.hpp"

namespace vornak::detail {

// The sweep values in the order in which they are visited.
using SweeperGrid = std::vector<double>;
// The value of one node setting: an integer (alternative 0) or a double (alternative 1).
using GridNodeValue = std::variant<std::int64_t, double>;
using GridNodeSetting = std::pair<RelativePath, GridNodeValue>;
// The settings that bring a device to one grid point, applied in order.
using GridStep = std::vector<GridNodeSetting>;
// One step per grid point, in grid order.
using SweeperGridSequence = std::vector<GridStep>;

// A frequency as the centre of its band (0 in baseband) and the offset from that centre.
struct AbsoluteAndRelative {
  double absolute;
  double relative;
};

inline constexpr const char* sweepBoundsMessage =
    "The sweep start value must be smaller than the stop value, and both must be finite.";
inline constexpr const char* sweepRangeTooWideMessage =
    "The sweep range from start to stop is too wide to be divided into grid points.";

// QVAPIException "At least two samples must be recorded in a sweep." for a count below 2,
// `sweepBoundsMessage` for a start or stop that is not finite and `sweepRangeTooWideMessage`
// for a span beyond the largest double.
SweeperGrid makeLinearGrid(double start, double stop, std::size_t count);
// Also QVAPIException "For negative grid values only linear sweeps are supported." for a
// negative start or stop; a start of 0 counts as 1e-15 and a stop of 0 as 1e-12.
SweeperGrid makeLogarithmicGrid(double start, double stop, std::size_t count);
SweeperGrid makeReverseGrid(SweeperGrid grid);
// There and back, the turning point once: n points give 2n - 1.
SweeperGrid makeBidirectionalGrid(SweeperGrid grid);
// Coarse to fine: first, last, then the middles of the ranges between, breadth first.
SweeperGrid makeBinaryGrid(const SweeperGrid& grid);

// One step per point. The multiband node multiband/sigins/S/oscs/O splits each point into band
// centre and offset and switches RF paths; any other node gets one setting per step.
// QVAPIException for a negative point on an oscillator frequency.
SweeperGridSequence makeSweeperGridSequence(const SweeperGrid& points, const std::string& gridNode,
                                            const std::vector<WqtliBand>& bands);
// A point belongs to the first band whose upper limit is at least the point. QVAPIException
// "Grid value above the highest frequency band." for a point above the last band.
std::vector<AbsoluteAndRelative> splitToAbsoluteAndRelative(const SweeperGrid& points,
                                                            const std::vector<WqtliBand>& bands);
// `gridNode` is the multiband node; the points must not be empty.
SweeperGridSequence makeMultibandGridSequence(const std::vector<AbsoluteAndRelative>& points,
                                              const std::string& gridNode);

// Whether the whole path is multiband/sigins/S/oscs/O.
bool isSiginsOscsFrequencyPair(const RelativePath& path);
// Whether the whole path is an oscillator's frequency: oscs/O/freq or the multiband pair.
bool isOscillatorFrequency(const RelativePath& path);

}  // namespace vornak::detail
