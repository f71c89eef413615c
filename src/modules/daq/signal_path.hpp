#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/common/module_subscription.hpp"
#include "qvInterface/qvCore/grids/PathSignalPair.hpp"

// How the data acquisition module records a subscribed signal: which value of the node's
// samples it takes and which processing ("fft", "filter", "pwr", "avg", "std") follows.
namespace vornak {

// The kind of the source signal of a spectrum.
enum SourceSel_enum : std::uint32_t {
  SOURCE_SEL_REAL = 0,
  SOURCE_SEL_COMPLEX = 1,     // demodulator x + iy, impedance realz + i imagz
  SOURCE_SEL_PHASE = 2,       // demodulator theta, impedance phasez
  SOURCE_SEL_DELTA_FREQ = 3,  // demodulator df
};

// What a spectrum shows of the complex transform; `filter` gives the demodulator filter's
// transfer function on the spectrum's frequency grid instead.
enum ComplexSel_enum : std::uint32_t {
  COMPLEX_SEL_NONE = 0,
  COMPLEX_SEL_REAL = 1,
  COMPLEX_SEL_IMAG = 2,
  COMPLEX_SEL_ABS = 3,
  COMPLEX_SEL_PHASE = 4,
  COMPLEX_SEL_FILTER = 5,
};

// The module's record of one accepted signal.
class DataAcquisitionModuleSigInfo : public ModuleSigInfo {
public:
  // The module's record behind a stored owner; null when the owner holds another kind of
  // record. Exception "Signal info missing - check subscription." for an empty owner.
  static DataAcquisitionModuleSigInfo* get(const std::shared_ptr<ModuleSigInfo>& info);

  // Adds the signal index and, for a complex source, the imaginary index, each only once.
  void appendSignals(std::vector<std::uint64_t>& signals) const override;

  std::string signal;
  bool fft = false;
  bool avg = false;
  bool pwr = false;
  bool std = false;
  std::uint64_t signalIndex = 0;
  std::uint64_t imagSignalIndex = 0;
  SourceSel_enum sourceSel = SOURCE_SEL_REAL;
  ComplexSel_enum complexSel = COMPLEX_SEL_NONE;
};

// The record for a subscribed signal, or nothing when the module cannot record it; the reason
// of a refusal is logged (never thrown) and, when `refusal` is given, written there.
std::optional<std::shared_ptr<DataAcquisitionModuleSigInfo>> analysePathSignal(const PathSignalPair& pair,
                                                                               std::string* refusal = nullptr);

// The demodulator index of a demodulator sample path ("/dev8/demods/12/sample" gives 12).
std::optional<std::uint64_t> demodIndexFromPath(const std::string& path);

// "real", "imag", "abs", "phase"; none for any other word (letter case counts).
ComplexSel_enum parseComplexSelector(const std::string& word);

}  // namespace vornak
