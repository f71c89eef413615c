/*
 * Keeps the named double vectors of a wave next to a sample count, and the constructors and resize
 * set both together so that they agree. Reads by name go through signalOrNull, which sizes its NaN
 * fallback from samplecount, while assign drops a write to a missing name.
 */
#include "qvInterface/qvCore/waves/CoreAdvisorWave.hpp"

#include "foundation/Exception.hpp"
#include "foundation/never_destroyed.hpp"
#include "qvInterface/qvCore/nodes/CoreTypes.hpp"

namespace vornak {

const std::vector<std::string>& advisorDoubleSignalStrings() {
  static const auto& names = neverDestroyed<std::vector<std::string>>({"grid", "x", "y"});
  return names;
}

CoreAdvisorWave::CoreAdvisorWave() {
  // The names exist from the start with no entries, so a lookup finds them without logging and a
  // later resize gives them NaN.
  detail::addSignals(signals_, advisorDoubleSignalStrings(), 0, kNaN);
}

CoreAdvisorWave::CoreAdvisorWave(AdvisorResultType_enum type, std::size_t length, std::uint8_t flags)
    : samplecount(length), flags(flags), sampleformat(type) {
  detail::addSignals(signals_, advisorDoubleSignalStrings(), length, kNaN);
}

CoreAdvisorWave::CoreAdvisorWave(AdvisorResultType_enum type, std::uint8_t flags, std::vector<double> grid,
                                 std::vector<double> x, std::vector<double> y)
    : samplecount(grid.size()), flags(flags), sampleformat(type) {
  // samplecount was read from the grid in the initialiser list, before the moves below empty the
  // parameters.
  if (x.size() != grid.size() || y.size() != grid.size()) {
    QV_THROW(QVAPIException("Illegal size of vectors in CoreAdvisorWave."));
  }
  signals_["grid"] = std::move(grid);
  signals_["x"] = std::move(x);
  signals_["y"] = std::move(y);
}

void CoreAdvisorWave::resize(std::size_t n) {
  samplecount = n;
  detail::resizeSignals(signals_, n, kNaN);
}

void CoreAdvisorWave::assign(const std::string& name, double value, std::size_t index) {
  detail::assignSignal(signals_, name, value, index);
}

const std::vector<double>& CoreAdvisorWave::doubleSignal(const std::string& name) const {
  return signalOrNull(signals_, name, samplecount);
}

std::vector<double>& CoreAdvisorWave::doubleSignal(const std::string& name) {
  return signalOrNull(signals_, name, samplecount);
}

void CoreAdvisorWave::setDoubleVectorsTestOnly(const std::string& name, double value) {
  signals_[name] = {value};
}

}  // namespace vornak
