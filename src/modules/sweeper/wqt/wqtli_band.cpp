#include "modules/sweeper/wqt/wqtli_band.hpp"

#include "foundation/never_destroyed.hpp"
#include <algorithm>
#include <cmath>

namespace vornak::detail {

namespace {

// Below this edge the signal is mixed down from a synthesizer above it, beyond it from one below.
constexpr double highSideEdge = 2200000000.0;
// The top of the last band lies a little above 8.5 GHz, so that 8.5 GHz itself is still served.
constexpr double topEdge = 8500000000.001;
constexpr double lastCentre = 8000000000.0;
constexpr double bandStep = 100000000.0;

std::vector<WqtliBand> makeBands() {
  std::vector<WqtliBand> bands{{0.0, 800000000.0, 0.0}};
  while (bands.back().upperLimit < highSideEdge) {
    const double edge = bands.back().upperLimit;
    const double centre = std::floor((edge + 200000000.0) / bandStep) * bandStep;
    bands.push_back({edge, std::min(centre - 10000000.0, highSideEdge), centre});
  }
  while (bands.back().upperLimit <= lastCentre) {
    const double edge = bands.back().upperLimit;
    const double centre = std::floor((edge - 10000000.0) / bandStep) * bandStep;
    bands.push_back({edge, std::min(centre + 200000000.0, topEdge), centre});
  }
  if (bands.back().upperLimit < topEdge) {
    bands.push_back({bands.back().upperLimit, topEdge, lastCentre});
  }
  return bands;
}

}  // namespace

const std::vector<WqtliBand>& getWqtliBands() {
  static const auto& bands = neverDestroyed<std::vector<WqtliBand>>(makeBands());
  return bands;
}

}  // namespace vornak::detail
