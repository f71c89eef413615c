#pragma once

#include <complex>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "modules/impedance/pchip_interpolator.hpp"

// The in-memory model of an impedance compensation: a header and one trace per calibration
// range, the rules that derive a range's trace from other ranges, and the JSON and blob forms.
namespace vornak {

// For 1 to 7 the bits name the reference loads measured: bit 0 short, bit 1 open, bit 2 load.
enum class ImpedanceCalibMode : std::uint32_t {
  none = 0,
  s = 1,
  o = 2,
  so = 3,
  l = 4,
  sl = 5,
  ol = 6,
  sol = 7,
  lll = 8,
  internal = 16,
};

// A compensation step (0 to 3) or a complex list of a trace.
enum class ImpedanceCalibrationData : std::uint32_t {
  shortData = 0,
  openData = 1,
  loadData = 2,
  load1 = 3,
  load2 = 4,
  commonMode = 8,
  short2T = 9,
  load2T = 10,
};

// Throw Exception "Unknown compensation mode." for a value without text.
std::string impedanceCalibrationModeToString(ImpedanceCalibMode mode);
// Input numbers above 7 are auxiliary inputs. Throw "Invalid number for impedance input.".
std::string impedanceCurrentInputNumberToString(long long input);
std::string impedanceVoltageInputNumberToString(long long input);
// In mode 8 (three loads) the three load lists take the names of the loads. Throws
// "Unhandled zIndex when making POINTS XY identifier." for a slot without text.
std::string impedanceStep2String(ImpedanceCalibMode mode, ImpedanceCalibrationData slot);

// A value that was not measured.
inline const std::complex<double> cNaN{std::numeric_limits<double>::quiet_NaN(),
                                       std::numeric_limits<double>::quiet_NaN()};

// The compensation divides by a load resistance; one that is zero, negative or not finite
// would turn every value into infinity or NaN.
bool isUsableLoadResistance(double resistance);

class CalibTraces {
public:
  using Complex = std::complex<double>;
  using Pair = std::pair<double, double>;

  struct CalibHeader {
    std::uint32_t version = 1;
    std::string device;
    std::string time;
    std::string comment;
    std::string preamp;
    std::string lastInternalCalib;
    ImpedanceCalibMode mode = ImpedanceCalibMode::none;
    double start = 1000.0;
    double stop = 10000.0;
    std::int64_t points = 2;
    std::vector<double> compDelay;
    // Pairs (current range in A, frequency limit in Hz) of the minimum current range.
    std::vector<Pair> freqLimit4T;
    std::vector<Pair> freqLimit2T;
    std::int64_t currentInput = 0;
    std::int64_t voltageInput = 0;
  };

  // Bits of CalibTrace::flags: how the trace's data came about.
  static constexpr std::uint32_t flagShortComputed = 0x1;
  static constexpr std::uint32_t flagOpenComputed = 0x2;
  static constexpr std::uint32_t flagLoadComputed = 0x4;
  static constexpr std::uint32_t flagShortTaken = 0x10;
  static constexpr std::uint32_t flagOpenTaken = 0x20;
  static constexpr std::uint32_t flagLoadTaken = 0x40;
  static constexpr std::uint32_t flagShort2TComputed = 0x100;
  static constexpr std::uint32_t flagLoad2TComputed = 0x400;
  static constexpr std::uint32_t flag2TTaken = 0x4000;

  struct CalibTrace {
    // Every number 0 (gains included) and every list empty.
    CalibTrace() = default;
    // Gains 1, `frequency` n NaN values and every complex list n values cNaN.
    CalibTrace(std::string name, std::size_t n);

    // Prepares the five interpolators over `frequency`.
    void precalc();

    std::string name;
    std::uint32_t flags = 0;
    std::uint32_t voltageChannel = 0;
    std::uint32_t currentChannel = 0;
    std::uint32_t outputChannel = 0;
    std::vector<float> voltageRanges;
    // The last entry is the trace's current range.
    std::vector<float> currentRanges;
    float extVoltageGain = 0.0f;
    float extCurrentGain = 0.0f;
    Pair shortRL{0.0, 0.0};
    Pair openRC{0.0, 0.0};
    Pair loadRC{0.0, 0.0};
    Pair short2TRL{0.0, 0.0};
    Pair open2TRC{0.0, 0.0};
    Pair load2TRC{0.0, 0.0};
    std::vector<double> frequency;
    std::vector<Complex> shortData;
    std::vector<Complex> openData;
    std::vector<Complex> loadData;
    std::vector<Complex> commonModeData;
    std::vector<Complex> short2TData;
    std::vector<Complex> load2TData;
    double voltageOffset = 0.0;
    double currentOffset = 0.0;
    ComplexPchip shortInterpolator;
    ComplexPchip openInterpolator;
    ComplexPchip loadInterpolator;
    ComplexPchip short2TInterpolator;
    ComplexPchip load2TInterpolator;
  };

  // Surplus traces are dropped, missing ones appended value-initialised.
  void resize(std::size_t n);
  // True without traces or when the first open value of the first trace is NaN (no open measured).
  bool isOpenModel() const;

  // Complete trace `row` from the traces that `rule` names: one entry takes that trace's data,
  // three entries (a, b, c) give a x b / c. Throw "Illegal calculation rule for impedance trace."
  // for other lengths, and for a position outside the trace list.
  void calculateShort4T(std::uint64_t row, const std::vector<std::uint64_t>& rule);
  void calculateOpen4T(std::uint64_t row, const std::vector<std::uint64_t>& rule);
  void calculateLoad4T(std::uint64_t row, const std::vector<std::uint64_t>& rule);
  void calculateShort2T(std::uint64_t row, const std::vector<std::uint64_t>& rule);
  void calculateLoad2T(std::uint64_t row, const std::vector<std::uint64_t>& rule);

  void writeDefaultFreqLimitsMinimumCurrentRange();

  // Pads lists of the wrong length with cNaN; false when the trace has no frequencies or no
  // range lists.
  static bool checkCalibTrace(CalibTrace& trace);

  // The JSON text (calibration_json.cpp). The vector holds exactly the text afterwards.
  void calibTracesToJson(std::vector<std::uint8_t>& out) const;
  // Replaces the traces (and the header, when the text has one). A syntax error is logged and
  // leaves the object as it was; an INTERNAL compensation of another device throws.
  void parseCalibTraceJSON(const std::vector<std::uint8_t>& in, const std::string& device);

  // The binary blob (calibration_blob.cpp), appended to `out`; nothing without traces.
  void calibTracesToBlob(std::vector<std::uint8_t>& out) const;
  // Reads a blob, appending traces to those present; throws Exception on a malformed blob.
  void parseCalibTraceBlob(const std::vector<std::uint8_t>& blob);

  CalibHeader header;
  std::vector<CalibTrace> traces;
};

// The 2-terminal short of the lowest current ranges of internal compensation data.
inline const std::complex<double> lowCurrentRangeSeriesImp{800.0, 0.0};

}  // namespace vornak
