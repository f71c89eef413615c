/*
 * Judges the loads and the measured traces of a calibration and adapts the trace header to them.
 * Each trace is reduced to a mean resistance and a mean capacitance or inductance, reported and,
 * if asked, compared with its target. The smoothing filter feeds the bandwidth search, which finds
 * where a load trace begins to fall off, and that frequency can lower the limits in the header.
 * Refused loads come back as false with messages, a trace out of tolerance throws, and an open
 * with little capacitance is taken out of the header's mode.
 */
#include "modules/impedance/trace_validation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "utils/numbers/si_prefix.hpp"
#include "utils/text/unit_text.hpp"

namespace vornak {

// Averages symmetrically around each point, so the result is not shifted against the input. Near
// the ends the window shrinks: with a window of 5 and 2 points after, y[1] averages 3 points, y[2]
// averages 5, and the two end points are copied. x and y must be different vectors, since inputs
// already passed are read again.
template <typename T>
void FilterZeroPhaseMovingAverage::applyInternal(const std::vector<T>& x, std::vector<T>& y) const {
  const std::size_t n = x.size();
  const std::size_t window = length_;
  const std::size_t after = after_;
  // This also protects the growing branch, which reads up to x[2 * after]: index 4 for a window of
  // 5 with 2 points after.
  if (n < window) {
    logging::error() << "Filter: Vector x is smaller than the order of Moving Average Filter.";
    y = x;
    return;
  }
  if (y.size() != n) {
    if (!y.empty()) {
      logging::warning() << "Filter: y.size != x.size. Will resize y to x.size.";
    }
    y.resize(n);
  }
  // Only a window of 0 lets an empty input get this far, and y[0] would not exist then.
  if (n == 0) {
    return;
  }
  y[0] = x[0];
  T sum = x[0];
  for (std::size_t i = 1; i < n; ++i) {
    if (i < after + 1) {
      sum += x[2 * i - 1] + x[2 * i];
      y[i] = sum / static_cast<double>(2 * i + 1);
    } else if (i + after < n) {
      // Slides the full window by one point: for i = 3 with 2 points after, x[5] enters and x[0]
      // leaves.
      sum += x[i + after] - x[i - after - 1];
      y[i] = sum / static_cast<double>(window);
    } else if (i == n - 1) {
      y[i] = x[i];
    } else {
      // Drops the two oldest points per step: with n = 10, i = 8 and a window of 5, x[5] and x[6]
      // leave, and the sum of x[7] to x[9] is divided by 3.
      sum -= x[2 * i - n - 1] + x[2 * i - n];
      y[i] = sum / static_cast<double>(2 * (n - i) - 1);
    }
  }
}

// The template body is in this file, so other files can link only against the types instantiated
// here.
template void FilterZeroPhaseMovingAverage::applyInternal<double>(const std::vector<double>&,
                                                                  std::vector<double>&) const;
template void FilterZeroPhaseMovingAverage::applyInternal<std::complex<double>>(
    const std::vector<std::complex<double>>&, std::vector<std::complex<double>>&) const;

namespace detail {

// Finds the last index at which the averaged curve still reaches the level. The flag is true when
// the curve drops once and stays below, or when it never drops. In the second case the index is
// -1, as it is for unusable input, and only the flag tells the two apart.
std::pair<bool, std::int32_t> ComputeBandwidth::computeIndex(const std::vector<double>& avgVals,
                                                             const std::vector<double>& origVals,
                                                             double compareValue, bool multiple) {
  if (avgVals.size() != origVals.size()) {
    logging::warning() << "ComputeBandwidth::computeIndex needs avgVals and origVals of same size.";
    return {false, -1};
  }
  const auto below = std::find_if(avgVals.begin(), avgVals.end(), [&](double v) { return v < compareValue; });
  if (below == avgVals.end()) {
    return {true, -1};
  }
  const auto first = static_cast<std::int64_t>(below - avgVals.begin());
  auto lastAtOrAbove = [&](double level) -> std::int64_t {
    for (auto k = static_cast<std::int64_t>(avgVals.size()) - 1; k >= 0; --k) {
      if (avgVals[static_cast<std::size_t>(k)] >= level) {
        return k;
      }
    }
    return -1;
  };
  const std::int64_t k = lastAtOrAbove(compareValue);
  if (k < 0) {
    return {false, -1};
  }
  // No value after k reaches the level, so a first drop right behind k means that there was just
  // one.
  if (k + 1 == first) {
    return {true, static_cast<std::int32_t>(k)};
  }
  if (!multiple) {
    return {false, static_cast<std::int32_t>(k)};
  }
  logging::debug() << "During bandwidth computation: found multiple points at which signal drops below compare "
                      "Value.";
  // With several drops the level is lowered to the smallest unsmoothed value before k. For {10, 8,
  // 10, 8.5, 5} as both lists and a level of 9, k is 2, the minimum is 8 and the returned index is
  // 3.
  double minimum = origVals[0];
  for (std::int64_t i = 1; i < k; ++i) {
    if (origVals[static_cast<std::size_t>(i)] < minimum) {
      minimum = origVals[static_cast<std::size_t>(i)];
    }
  }
  return {false, static_cast<std::int32_t>(lastAtOrAbove(minimum))};
}

std::pair<bool, std::int32_t> ComputeBandwidth::computeIndex(const std::vector<double>& avgVals,
                                                             const std::vector<double>& origVals,
                                                             double compareValue) {
  return computeIndex(avgVals, origVals, compareValue, true);
}

// A single list has no unsmoothed counterpart, so several drops give the last index at the level
// itself, with a false flag.
std::pair<bool, std::int32_t> ComputeBandwidth::computeIndex(const std::vector<double>& vals, double compareValue) {
  return computeIndex(vals, vals, compareValue, false);
}

}  // namespace detail

namespace {

// The message keeps the character entities of the text, while the log line gets the text converted
// by entityNumberToTxt.
void report(detail::Messages& messages, detail::ImpMessageType type, const std::string& text) {
  messages.add(type, text);
  logging::status() << entityNumberToTxt(text);
}

// The pattern must take a floating-point number first and a string second, as snprintf relies on
// that order; output beyond 127 characters is cut off.
std::string format(const char* pattern, double value, const std::string& prefix) {
  char text[128];
  std::snprintf(text, sizeof(text), pattern, value, prefix.c_str());
  return text;
}

// "<value><prefix><unit>" pieces with the prefix chosen for the value.
std::string scaled(const char* pattern, double value, const char* unit) {
  const auto [prefix, multiplier] = calculatePrefix(value, unit);
  return format(pattern, value * multiplier, prefix);
}

// An empty mean is NaN, which fails every tolerance comparison and would so pass the checks;
// callers therefore look at count first.
struct Mean {
  double sum = 0.0;
  std::size_t count = 0;
  void add(double v) {
    sum += v;
    ++count;
  }
  double value() const { return count == 0 ? std::numeric_limits<double>::quiet_NaN() : sum / count; }
};

ImpedanceCalibMode withoutOpen(ImpedanceCalibMode mode) {
  switch (mode) {
    case ImpedanceCalibMode::so:
      return ImpedanceCalibMode::s;
    case ImpedanceCalibMode::sol:
      return ImpedanceCalibMode::sl;
    case ImpedanceCalibMode::ol:
      return ImpedanceCalibMode::l;
    default:
      return mode;
  }
}

constexpr double twoPi = 6.283185307179586;

}  // namespace

// Mode lll goes to the checks of the first three loads. In other modes nothing is checked unless
// highImpedanceLoad is set; then the 4 bit without currentInputAux leads to r[3] alone, and the
// remaining combinations go on to the three loads.
bool validateLoadValues(const LoadValues& loads, detail::Messages& messages) {
  const auto mode = static_cast<std::uint32_t>(loads.mode);
  const auto info = detail::ImpMessageType::Info;
  if (loads.mode != ImpedanceCalibMode::lll) {
    if (!loads.highImpedanceLoad) {
      return true;
    }
    if ((mode & 4u) != 0 && !loads.currentInputAux) {
      // 98 kOhm leaves room for the tolerance of a nominal 100 kOhm resistor.
      if (loads.r[3] < 98000.0) {
        report(messages, info, "Second load is too small. Please use a resistor >= 100k&#8486; for second load.");
        return false;
      }
      return true;
    }
  }
  // Loads with capacitance do not follow the resistive distinctions below.
  if (loads.c[0] > 1e-10 || loads.c[1] > 1e-10 || loads.c[2] > 1e-10) {
    return true;
  }
  // Problems are collected, so the user sees all of them at once and not just the first.
  bool valid = true;
  for (int i = 0; i < 3; ++i) {
    const std::string number = std::to_string(i + 1);
    if (loads.r[i] < 0.1) {
      report(messages, info, "Load R" + number + " is too close to the Short. Please set it above 100m&#8486;.");
      valid = false;
    }
    if (loads.r[i] > 1e8) {
      report(messages, info, "Load R" + number + " is too close to the Open. Please set it below 100M&#8486;.");
      valid = false;
    }
  }
  // Either value may be the larger, hence two bounds: 100 and 500 give 0.2 and are refused, while
  // 100 and 1000 give 0.1 and just pass.
  auto tooClose = [](double a, double b) {
    const double ratio = a / b;
    return ratio > 0.1 && ratio < 10.0;
  };
  // Keeps a zero R2 out of the divisor; the loop above has already refused it as too close to the
  // short.
  if (loads.r[1] > 0.0 && tooClose(loads.r[0], loads.r[1])) {
    report(messages, info, "Load values R1 and R2 are too close to each other.");
    valid = false;
  }
  if (loads.r[2] > 0.0) {
    if (tooClose(loads.r[0], loads.r[2])) {
      report(messages, info, "Load values R1 and R3 are too close to each other.");
      valid = false;
    }
    if (tooClose(loads.r[1], loads.r[2])) {
      report(messages, info, "Load values R2 and R3 are too close to each other.");
      valid = false;
    }
  }
  return valid;
}

// Two frequency bands feed two means: the lower one the resistance, the upper one, from fmax to
// ten times fmax, the reactive part. Frequencies must rise, because each loop stops at the first
// one beyond its band.
void validateTrace(const TraceValidationContext& context, const std::vector<double>& frequency,
                   const std::vector<double>& realZ, const std::vector<double>& imagZ,
                   const std::pair<double, double>& target, const std::vector<std::uint64_t>& sampleFlags,
                   bool twoTerminal, bool validate) {
  const double r = target.first;
  // Only purely resistive references are summarised and checked.
  if (!(target.second < 1e-11)) {
    return;
  }
  if (realZ.size() < frequency.size() || imagZ.size() < frequency.size() || sampleFlags.size() < frequency.size()) {
    QV_THROW(Exception("Measured trace is incomplete."));
  }
  const bool internal = context.mode == ImpedanceCalibMode::internal;
  // Above 100 ohm the trace is read as R and C in parallel, up to there as R and L in series.
  const bool parallel = r > 100.0;
  Mean resistance;
  Mean reactive;
  bool underflow = false;
  if (parallel) {
    // Up to fmax a 10 pF parasitic capacitance does not yet shunt R.
    const double fmax = std::max(2000.0, 1.0 / (twoPi * r * 1e-11));
    for (std::size_t i = 0; i < frequency.size(); ++i) {
      const double f = frequency[i];
      const double re = realZ[i];
      const double im = imagZ[i];
      if (f >= 10.0 * fmax) {
        break;
      }
      // The resistance band also ends at 100 kHz. With 1 kOhm, fmax is about 15.9 MHz, and the
      // points between the two count for neither mean.
      if (f < fmax && f < 100000.0) {
        if (std::abs(re) >= 1e-12) {
          // Parallel resistance from the measured impedance: 300 - 400i gives 250000 / 300, about
          // 833 ohm. The test above keeps a vanishing real part out of the divisor.
          resistance.add((re * re + im * im) / std::abs(re));
        }
        if ((static_cast<std::uint32_t>(sampleFlags[i]) & 0x1000040u) != 0) {
          underflow = true;
        }
      } else if (f >= fmax && im < 0.0) {
        // Parallel capacitance from the same impedance; only capacitive points, with a negative
        // imaginary part, enter the mean.
        reactive.add(im / ((re * re + im * im) * (-twoPi * f)));
      }
    }
  } else {
    const double fmax = 2000.0;
    for (std::size_t i = 0; i < frequency.size(); ++i) {
      const double f = frequency[i];
      if (f >= 10.0 * fmax) {
        break;
      }
      if (f < fmax && f < 100000.0) {
        resistance.add(realZ[i]);
      } else if (f >= fmax && imagZ[i] > 0.0) {
        reactive.add(imagZ[i] / (twoPi * f));
      }
    }
  }

  std::string summary = internal ? std::string(twoTerminal ? "2T" : "4T") + " measurement " : "Measurement ";
  const double meanResistance = resistance.value();
  const double meanReactive = reactive.value();
  const char* rName = parallel ? "Rp" : "Rs";
  summary += resistance.count == 0 ? std::string(rName) + " = NaN "
                                   : std::string(rName) + scaled(" = %0.2f %s&#8486;, ", meanResistance, "&#8486;");
  summary += scaled("(target %0.0f %s&#8486;), ", r, "&#8486;");
  if (parallel) {
    summary += reactive.count == 0 ? "Cp = NaN" : "Cp" + scaled(" = %0.3f %sF", meanReactive, "F");
  } else {
    summary += reactive.count == 0 ? "Ls = NaN" : "Ls" + scaled(" = %0.3f %sH", meanReactive, "H");
  }
  if (internal) {
    summary += scaled(", (%0.2f%sA / ", context.currentRange, "A") + scaled("%0.2f%sV).", context.voltageRange, "V");
  }
  if (context.messages != nullptr) {
    report(*context.messages, detail::ImpMessageType::Info, summary);
  } else {
    logging::status() << entityNumberToTxt(summary);
  }

  // Without a point in the resistance band there is nothing to compare, and the trace passes.
  if (validate && resistance.count > 0) {
    if (underflow) {
      QV_THROW(Exception("Detected a voltage underflow indicating an open terminal on the DUT.Often observed if a 4T "
                         "carrier is used for open calibration by mistake."));
    }
    const double offset = twoTerminal && internal ? 100.0 : 0.0;
    if (context.mode == ImpedanceCalibMode::lll || context.step == 2 || context.step == 3) {
      // For a target of 1000 ohm the mean must lie between 950 and 1050, or between 1045 and 1155
      // when the two-terminal offset of 100 applies.
      const double reference = offset + r;
      if (meanResistance > 1.05 * reference || meanResistance < 0.95 * reference) {
        QV_THROW(Exception(std::string("Measurement value out of tolerance. ") +
                           (r < 1000.0 ? "Try to use a calibration resistor > 1k&#8486;." : "")));
      }
    } else if (r > 1e6) {
      if (meanResistance < 950000.0) {
        QV_THROW(Exception("Too small measurement value during calibration."));
      }
    } else if (meanResistance > (offset + 10.0) * 1.05) {
      QV_THROW(Exception("Too big measurement value during calibration."));
    }
  }

  const auto mode = static_cast<std::uint32_t>(context.mode);
  // The tolerance checks come first, so a trace that throws never gets to change the mode.
  if (validate && context.step == 1 && (mode & 2u) != 0 && context.mode != ImpedanceCalibMode::o) {
    if (reactive.count == 0 || !parallel) {
      logging::warning() << "Could not validate Open measurement as no Cp data available";
    } else if (meanReactive < 4e-12) {
      // An open whose parasitics match the instrument's own adds nothing but noise.
      const std::string text = scaled("Will ignore Open of User Compensation as Cp = %0.3f %sF is small.", meanReactive, "F");
      if (context.messages != nullptr) {
        context.messages->add(detail::ImpMessageType::Warning, text);
      }
      logging::warning() << "Ignore Open of User Compensation as parasitics don't differ from pure device parasitics.";
      // At 2.5 pF, for instance, sol becomes sl, while from 4 pF the mode stays. Code that reads
      // header.mode afterwards sees the reduced mode.
      if (context.calib != nullptr) {
        context.calib->header.mode = withoutOpen(context.mode);
      }
    }
  }
}

namespace {

std::string limitText(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

}  // namespace

// Lowers the limits between neighbouring current ranges to what the load traces support. The work
// is done on a copy that is written back at the very end, so each false return leaves the header
// as it was.
bool findFreqLimitsMinRange(CalibTraces& traces, bool twoTerminal, double stopFrequency) {
  const auto& header = traces.header;
  // From 10 Hz to 1 MHz, for example, five decades need at least 125 points.
  if ((std::log10(header.stop) - std::log10(header.start)) * 25.0 > static_cast<double>(header.points)) {
    logging::warning() << "Not enough points (need 25pts/decade minimum) are measured to execute "
                          "findFreqLimitsMinRange. Use standard limits in Cal Data.";
    return false;
  }
  auto limits = twoTerminal ? header.freqLimit2T : header.freqLimit4T;
  if (limits.size() < 2) {
    return false;
  }
  double limit = 1e9;
  // Calibration range lists are shorter than this, so it stands for no trace yet.
  std::size_t lastComputed = 100;
  bool changed = false;
  std::size_t searchStart = 0;
  const auto& list = traces.traces;
  // The NaN of a trace without ranges fails every comparison in the search, so such a trace is
  // never selected.
  auto traceRange = [&](std::size_t j) {
    const auto& ranges = list[j].currentRanges;
    return ranges.empty() ? std::numeric_limits<double>::quiet_NaN() : static_cast<double>(ranges.back());
  };
  auto same = [](double a, double b) { return std::abs(a - b) < 1e-9; };

  for (std::size_t i = 1; i < limits.size(); ++i) {
    const double prevF = limits[i - 1].second;
    double range = limits[i].first;
    if (range == 0.0 && prevF == 0.0) {
      break;
    }
    // A zero range is searched as 1e-7 A, because the decade below needs a logarithm, which zero
    // does not have.
    if (range == 0.0 && prevF > 0.0) {
      range = 1e-7;
    }
    if (limits[i].second >= stopFrequency) {
      logging::warning() << "Compensated range does not cover frequency range in which " << range
                         << "A is minimum range. Keep std. Limit Freq.";
      continue;
    }
    // The rounded exponent pairs neighbouring decades both ways: 1e-7 gives 7, odd, and the
    // partner 1e-6; 1e-6 gives 6, even, and the partner 1e-7.
    const auto decade = static_cast<long long>(std::abs(std::log10(range)) + 0.5);
    const double partner = decade % 2 != 0 ? range * 10.0 : range / 10.0;
    logging::status() << "Search freq limit for setting minimum current range for range = " << range
                      << " A and partnerRange = " << partner << "A.";

    std::optional<std::size_t> selected;
    // Relies on limits and traces both running from larger to smaller ranges, since the search
    // resumes at the last match and stops once a trace lies below 0.9 of the wanted range. With
    // traces at 1e-2, 1e-4 and 1e-6 A, a wanted 1e-5 A stops at the third and takes the second,
    // its partner.
    for (std::size_t j = searchStart; j < list.size(); ++j) {
      const double l = traceRange(j);
      if (same(l, range)) {
        selected = j;
        break;
      }
      if (0.9 * range > l || j + 1 == list.size()) {
        if (j > 0 && same(traceRange(j - 1), partner)) {
          selected = j - 1;
        } else if (same(l, partner)) {
          selected = j;
        }
        break;
      }
    }
    if (!selected) {
      logging::warning() << "No matching trace was found for current range " << range << "A. Keep original limit.";
      continue;
    }
    const std::size_t j = *selected;
    searchStart = j;
    // Both ranges of a pair can end up at the same trace; the limit found for the first is then
    // used again.
    if (j != lastComputed) {
      limit = computeFreqLimitsMinRange(list[j].loadData, list[j].frequency, prevF);
      lastComputed = j;
    }
    const std::string moved = "Range = " + limitText(range) + "A. Old LimitFreq = " + limitText(prevF) +
                              "Hz, new LimitFreq = " + limitText(limit) + "Hz.";
    if (limits[i].second > limit) {
      logging::warning() << "Frequency Limit for setting minimum current range for range " << range
                         << "A lays below frequency limit of next smaller minimum current range.";
      // Moving only the previous entry would put it below this one, so both move: limits of 100,
      // 10 and 1 kHz with a new value of 5 kHz become 5, 5 and 1 kHz. If the new value is also
      // below the following entry, or there is none, the search gives up and earlier changes are
      // lost with the copy.
      if (i + 1 < limits.size() && limit >= limits[i + 1].second) {
        limits[i].second = limit;
        limits[i - 1].second = limit;
        logging::debug() << moved;
        changed = true;
      } else {
        logging::warning() << "Seems like a strong low pass efffect was measured during compensation. Will not change "
                              "limit frequencies.";
        return false;
      }
    } else if (prevF > limit) {
      limits[i - 1].second = limit;
      logging::debug() << moved;
      changed = true;
    } else {
      logging::debug() << "Kept original limit (" << prevF << "Hz) for range " << range << "A.";
    }
  }
  if (!changed) {
    return false;
  }
  (twoTerminal ? traces.header.freqLimit2T : traces.header.freqLimit4T) = limits;
  logging::debug() << "Swaped Frequencylimits successfully";
  return true;
}

// Looks for the last frequency up to the given limit at which the smoothed load magnitude still
// holds its level. Whenever that cannot be told, the given limit comes back, which the caller
// treats as no change.
double computeFreqLimitsMinRange(const std::vector<std::complex<double>>& loadData,
                                 const std::vector<double>& frequency, double limit) {
  if (loadData.empty() || loadData.size() != frequency.size()) {
    logging::error() << "ImpedanceModule::computeFreqLimitsMinRange: input not usable. Return std. frequency limit.";
    return limit;
  }
  std::vector<std::complex<double>> smoothed;
  // Smoothing covers the whole trace before the cut, so points just below the limit are still
  // averaged with their neighbours above it.
  FilterZeroPhaseMovingAverage(5, 2).applyInternal(loadData, smoothed);
  std::vector<double> raw;
  std::vector<double> average;
  double maximum = 0.0;
  // Frequencies must rise, as the loop stops at the first one above the limit and raw then matches
  // the start of the trace index by index.
  for (std::size_t i = 0; i < frequency.size() && !(frequency[i] > limit); ++i) {
    raw.push_back(std::hypot(loadData[i].real(), loadData[i].imag()));
    average.push_back(std::hypot(smoothed[i].real(), smoothed[i].imag()));
    if (average.back() > maximum) {
      maximum = average.back();
    }
  }
  // Nothing at or below the limit: no coverage to judge, so the limit stays.
  if (raw.empty() || frequency[raw.size() - 1] / frequency[0] < 10.0) {
    logging::warning() << "Less than 1 decade covered for actual range. Return std. Freq Limit.";
    return limit;
  }
  // A maximum of 1000 puts the level at 999.6. The flag is not needed, because a negative index
  // alone decides that the limit is kept.
  const auto [once, index] = detail::ComputeBandwidth::computeIndex(average, raw, 0.9996 * maximum);
  (void)once;
  return index >= 0 ? frequency[static_cast<std::size_t>(index)] : limit;
}

}  // namespace vornak
