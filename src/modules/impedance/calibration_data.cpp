#include "modules/impedance/calibration_data.hpp"

#include <cmath>

#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"

namespace vornak {

std::string impedanceCalibrationModeToString(ImpedanceCalibMode mode) {
  switch (mode) {
    case ImpedanceCalibMode::none:
      return "NONE";
    case ImpedanceCalibMode::s:
      return "S";
    case ImpedanceCalibMode::o:
      return "O";
    case ImpedanceCalibMode::so:
      return "SO";
    case ImpedanceCalibMode::l:
      return "L";
    case ImpedanceCalibMode::sl:
      return "SL";
    case ImpedanceCalibMode::ol:
      return "OL";
    case ImpedanceCalibMode::sol:
      return "SOL";
    case ImpedanceCalibMode::lll:
      return "LLL";
    case ImpedanceCalibMode::internal:
      return "INTERNAL";
  }
  QV_THROW(Exception("Unknown compensation mode."));
}

namespace {

std::string inputNumberToString(long long input, const char* firstInput) {
  switch (input) {
    case 0:
      return firstInput;
    case 8:
      return "AUXIN1";
    case 9:
      return "AUXIN2";
    default:
      QV_THROW(Exception("Invalid number for impedance input."));
  }
}

}  // namespace

std::string impedanceCurrentInputNumberToString(long long input) {
  return inputNumberToString(input, "CURRENTINPUT1");
}

std::string impedanceVoltageInputNumberToString(long long input) {
  return inputNumberToString(input, "VOLTAGEINPUT1");
}

std::string impedanceStep2String(ImpedanceCalibMode mode, ImpedanceCalibrationData slot) {
  const bool threeLoads = mode == ImpedanceCalibMode::lll;
  switch (slot) {
    case ImpedanceCalibrationData::shortData:
      return threeLoads ? "LOAD0" : "SHORT";
    case ImpedanceCalibrationData::openData:
      return threeLoads ? "LOAD1" : "OPEN";
    case ImpedanceCalibrationData::loadData:
      return threeLoads ? "LOAD2" : "LOAD";
    case ImpedanceCalibrationData::load1:
      return "LOAD1";
    case ImpedanceCalibrationData::load2:
      return "LOAD2";
    case ImpedanceCalibrationData::commonMode:
      return "COMMONMODE";
    case ImpedanceCalibrationData::short2T:
      return "SHORT2PT";
    case ImpedanceCalibrationData::load2T:
      return "LOAD2PT";
  }
  QV_THROW(Exception("Unhandled zIndex when making POINTS XY identifier."));
}

bool isUsableLoadResistance(double resistance) { return std::isfinite(resistance) && resistance > 0.0; }

CalibTraces::CalibTrace::CalibTrace(std::string name, std::size_t n)
    : name(std::move(name)),
      extVoltageGain(1.0f),
      extCurrentGain(1.0f),
      frequency(n, std::numeric_limits<double>::quiet_NaN()),
      shortData(n, cNaN),
      openData(n, cNaN),
      loadData(n, cNaN),
      commonModeData(n, cNaN),
      short2TData(n, cNaN),
      load2TData(n, cNaN) {}

void CalibTraces::CalibTrace::precalc() {
  shortInterpolator.precalc(frequency, shortData);
  openInterpolator.precalc(frequency, openData);
  loadInterpolator.precalc(frequency, loadData);
  short2TInterpolator.precalc(frequency, short2TData);
  load2TInterpolator.precalc(frequency, load2TData);
}

void CalibTraces::resize(std::size_t n) { traces.resize(n); }

bool CalibTraces::isOpenModel() const {
  if (traces.empty()) {
    return true;
  }
  const auto& open = traces.front().openData;
  // No open values at all means no open was measured either.
  return open.empty() || std::isnan(open.front().real());
}

namespace {

using Trace = CalibTraces::CalibTrace;
using ComplexList = std::vector<CalibTraces::Complex>;

// One quantity's calculation: which reference pair, which lists travel with it, which list is
// computed and which flag bits record how.
struct Rule {
  CalibTraces::Pair Trace::*reference;
  bool copiesFrequency;
  ComplexList Trace::*computed;
  ComplexList Trace::*alsoCopied;  // nullptr when only the computed list travels
  std::uint32_t threeEntryBit;
  std::uint32_t oneEntryBit;
};

void applyRule(std::vector<Trace>& traces, std::uint64_t row, const std::vector<std::uint64_t>& rule,
               const Rule& how) {
  if (rule.empty()) {
    return;
  }
  // A rule naming a trace that is not there would read outside the list.
  if (row >= traces.size()) {
    QV_THROW(Exception("Illegal calculation rule for impedance trace."));
  }
  for (const auto index : rule) {
    if (index >= traces.size()) {
      QV_THROW(Exception("Illegal calculation rule for impedance trace."));
    }
  }
  Trace& target = traces[row];
  const Trace& source = traces[rule[0]];
  target.*how.reference = source.*how.reference;
  if (row != rule[0]) {
    if (how.copiesFrequency) {
      target.frequency = source.frequency;
    }
    target.*how.computed = source.*how.computed;
    if (how.alsoCopied != nullptr) {
      target.*how.alsoCopied = source.*how.alsoCopied;
    }
  }
  if (rule.size() == 3) {
    target.flags |= how.threeEntryBit;
    ComplexList& values = target.*how.computed;
    const ComplexList& b = traces[rule[1]].*how.computed;
    const ComplexList& c = traces[rule[2]].*how.computed;
    for (std::size_t i = 0; i < values.size(); ++i) {
      // A shorter reference list has no value here; the point is unknown rather than read past the end.
      if (i >= b.size() || i >= c.size()) {
        values[i] = cNaN;
        continue;
      }
      values[i] = values[i] * (b[i] / c[i]);
    }
  } else if (rule.size() == 1) {
    target.flags |= how.oneEntryBit;
  } else {
    QV_THROW(Exception("Illegal calculation rule for impedance trace."));
  }
}

}  // namespace

void CalibTraces::calculateShort4T(std::uint64_t row, const std::vector<std::uint64_t>& rule) {
  applyRule(traces, row, rule,
            {&Trace::shortRL, true, &Trace::shortData, &Trace::commonModeData, flagShortComputed, flagShortTaken});
}

void CalibTraces::calculateOpen4T(std::uint64_t row, const std::vector<std::uint64_t>& rule) {
  applyRule(traces, row, rule, {&Trace::openRC, true, &Trace::openData, nullptr, flagOpenComputed, flagOpenTaken});
}

void CalibTraces::calculateLoad4T(std::uint64_t row, const std::vector<std::uint64_t>& rule) {
  applyRule(traces, row, rule, {&Trace::loadRC, true, &Trace::loadData, nullptr, flagLoadComputed, flagLoadTaken});
}

void CalibTraces::calculateShort2T(std::uint64_t row, const std::vector<std::uint64_t>& rule) {
  applyRule(traces, row, rule,
            {&Trace::short2TRL, false, &Trace::short2TData, nullptr, flagShort2TComputed, flag2TTaken});
}

void CalibTraces::calculateLoad2T(std::uint64_t row, const std::vector<std::uint64_t>& rule) {
  applyRule(traces, row, rule, {&Trace::load2TRC, false, &Trace::load2TData, nullptr, flagLoad2TComputed, flag2TTaken});
}

void CalibTraces::writeDefaultFreqLimitsMinimumCurrentRange() {
  header.freqLimit4T = {{0.01, 1e7}, {0.001, 1e6}, {1e-5, 1000.0}, {0.0, 0.0},
                        {0.0, 0.0},  {0.0, 0.0},   {0.0, 0.0},     {0.0, 0.0}};
  header.freqLimit2T = {{0.01, 1e7}, {0.001, 1e6}, {1e-4, 50000.0}, {1e-5, 1000.0},
                        {0.0, 0.0},  {0.0, 0.0},   {0.0, 0.0},      {0.0, 0.0}};
  logging::debug() << "Wrote default frequency limits for setting min current range to calib data.";
}

bool CalibTraces::checkCalibTrace(CalibTrace& trace) {
  const std::size_t n = trace.frequency.size();
  if (n == 0) {
    return false;
  }
  for (auto* list : {&trace.shortData, &trace.openData, &trace.loadData, &trace.short2TData, &trace.load2TData,
                     &trace.commonModeData}) {
    if (list->size() != n) {
      list->assign(n, cNaN);
    }
  }
  if (trace.voltageRanges.empty() || trace.currentRanges.empty()) {
    logging::status() << "Calib trace is invalid as some data is missing.";
    return false;
  }
  return true;
}

}  // namespace vornak
