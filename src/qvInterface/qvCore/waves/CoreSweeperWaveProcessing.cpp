// Filling sweeper waves from the statistics of each sweep point, and normalising them by a
// reference sweep.

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <variant>
#include <vector>

#include "qvInterface/qvCore/waves/Interpolate.hpp"
#include "qvInterface/qvCore/nodes/CoreTypes.hpp"
#include "qvInterface/qvCore/waves/CoreSweeperWave.hpp"
#include "utils/exception_or.hpp"
#include "utils/float_compare.hpp"

namespace vornak {
namespace {

class PointWriter {
public:
  PointWriter(CoreSweeperWave& wave, std::size_t index) : wave_(wave), index_(index) {}

  void set(const std::string& name, double value) { wave_.assign(name, value, index_); }
  void set(const std::string& name, std::uint64_t value) { wave_.assign(name, value, index_); }

  // Mean, spread and mean square under the name and its "stddev" and "pwr" twins.
  void triple(const std::string& name, const Statistics& s) {
    set(name, s.mean());
    set(name + "stddev", s.rms());
    set(name + "pwr", s.power());
  }

  void plain(double grid, const CoreSweeperWaveParameters& params, const Statistics& s) {
    set("grid", grid);
    set("bandwidth", params.bandwidth);
    set("count", static_cast<std::uint64_t>(s.size()));
    set("value", s.mean());
    set("stddev", s.rms());
    set("pwr", s.power());
  }

  void sweepParameters(double grid, const CoreSweeperWaveParameters& params, std::size_t count) {
    set("grid", grid);
    set("bandwidth", params.bandwidth);
    set("count", static_cast<std::uint64_t>(count));
    set("tc", params.tc);
    set("tcmeas", params.tcmeas);
    set("settling", params.settling);
    set("settimestamp", params.settimestamp);
    set("nexttimestamp", params.nexttimestamp);
  }

private:
  CoreSweeperWave& wave_;
  std::size_t index_;
};

bool isZero(double value) { return utils::almostEqual(value, 0.0); }

}  // namespace

CoreSweeperWave makeCoreSweeperWave(const detail::NodeStatistics& stats, std::size_t length,
                                    std::uint8_t flags, std::uint8_t sweepmode,
                                    std::uint8_t bandwidthmode, bool hasCenterFrequency) {
  using W = CoreSweeperWave;
  const W::ResultType type = std::visit(
      utils::ts::overloaded{
          [](const Statistics&) { return W::DOUBLE; },
          [](const detail::DemodStatistics&) { return W::DEMOD; },
          [&](const detail::WqtDemodStatistics&) {
            return hasCenterFrequency ? W::WQT_DEMOD : W::BASIC_DEMOD;
          },
          [](const detail::AuxInStatistics&) { return W::DOUBLE; },
          [](const detail::ImpedanceStatistics&) { return W::IMPEDANCE; }},
      stats);
  return CoreSweeperWave(type, length, flags, sweepmode, bandwidthmode);
}

void CoreSweeperWave::assignNodeStatistics(std::uint64_t timestamp, double grid,
                                           const detail::NodeStatistics& stats,
                                           const CoreSweeperWaveParameters& params,
                                           std::size_t index) {
  updateTimestamp(timestamp);
  PointWriter point(*this, index);
  std::visit(utils::ts::overloaded{
                 [&](const Statistics& s) { point.plain(grid, params, s); },
                 [&](const detail::AuxInStatistics& a) { point.plain(grid, params, a.ch0()); },
                 [&](const detail::DemodStatistics& d) {
                   point.sweepParameters(grid, params, d.size());
                   point.triple("x", d.x());
                   point.triple("y", d.y());
                   point.triple("r", d.r());
                   point.triple("phase", d.atan());
                   point.triple("frequency", d.frequency());
                   point.triple("auxin0", d.auxIn0());
                   point.triple("auxin1", d.auxIn1());
                 },
                 [&](const detail::WqtDemodStatistics& w) {
                   point.sweepParameters(grid, params, w.size());
                   point.triple("x", w.x());
                   point.triple("y", w.y());
                   point.triple("r", w.r());
                   point.triple("phase", w.atan());
                   if (!std::isnan(params.centerfrequency)) {
                     point.set("centerfrequency", params.centerfrequency);
                   }
                 },
                 [&](const detail::ImpedanceStatistics& i) {
                   point.sweepParameters(grid, params, i.size());
                   point.triple("realz", i.realz());
                   point.triple("imagz", i.imagz());
                   point.triple("absz", i.absz());
                   point.triple("phasez", i.atanz());
                   point.triple("frequency", i.frequency());
                   point.triple("param0", i.param0());
                   point.triple("param1", i.param1());
                   point.triple("drive", i.drive());
                   point.triple("bias", i.bias());
                   point.set("flags", i.flags());
                 }},
             stats);
}

void CoreSweeperWave::processReference(const CoreSweeperWave& reference, const std::string& gridSignal,
                                       const std::string& valueSignal, ReferenceType type) {
  if (type < 1 || type > 4) {
    return;
  }
  // Copies: a missing name answers with scratch storage that the next lookup refills.
  const std::vector<double> grid = doubleSignal(gridSignal);
  const std::vector<double> refGrid = reference.doubleSignal(gridSignal);
  const std::vector<double> refValue = reference.doubleSignal(valueSignal);
  const bool descending = refGrid.size() >= 2 && refGrid[0] > refGrid[1];
  auto interp = [&](const std::vector<double>& y, double xi) {
    return descending ? interpolateReverse(refGrid, y, xi) : interpolate(refGrid, y, xi);
  };

  std::vector<double>& value = doubleSignal(valueSignal);
  if (type == 1 || type == 4) {
    const std::size_t n = std::min(value.size(), grid.size());
    for (std::size_t i = 0; i < n; ++i) {
      const double r = interp(refValue, grid[i]);
      if (type == 4) {
        value[i] -= r;
      } else {
        value[i] = isZero(r) ? kNaN : value[i] / r;
      }
    }
    return;
  }

  // The complex kinds divide by the reference's complex value; the partner signal holds the
  // other part of both.
  const bool realPart = type == 2;
  const std::string partner = realPart ? (valueSignal == "realz" ? "imagz" : "y")
                                       : (valueSignal == "imagz" ? "realz" : "x");
  const std::vector<double> refPartner = reference.doubleSignal(partner);
  std::vector<double>& partnerValue = doubleSignal(partner);
  const std::size_t n = std::min({value.size(), partnerValue.size(), grid.size()});
  for (std::size_t i = 0; i < n; ++i) {
    const double refMain = interp(refValue, grid[i]);
    const double refOther = interp(refPartner, grid[i]);
    const double re = realPart ? refMain : refOther;
    const double im = realPart ? refOther : refMain;
    if (isZero(re) && isZero(im)) {
      value[i] = kNaN;
      partnerValue[i] = kNaN;
      continue;
    }
    const std::complex<double> own =
        realPart ? std::complex<double>(value[i], partnerValue[i])
                 : std::complex<double>(partnerValue[i], value[i]);
    const std::complex<double> quotient = own / std::complex<double>(re, im);
    value[i] = realPart ? quotient.real() : quotient.imag();
  }
}

}  // namespace vornak
