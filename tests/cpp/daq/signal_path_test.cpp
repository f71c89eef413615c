/*
 * Covers the translation of subscriptions such as path.signal.operation into signal numbers and
 * processing flags, the demodulator number in a path, and the filter formulas used with them.
 * analysePathSignal() answers an unusable subscription with an empty result and a log line, while
 * a demodulator number that is too large and an illegal filter order raise exceptions. Paths are
 * matched regardless of letter case, but signal and operation names are not. The filter tests
 * compare stored factors, conversions between time constant and bandwidth, and settling times.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "foundation/Exception.hpp"
#include "modules/common/demodulator_filter.hpp"
#include "modules/daq/signal_path.hpp"
#include "support/console_log_capture.hpp"

namespace vornak {
namespace {

// One expected result. The imaginary index matters for complex sources, which need two signals; in
// the table below it is 0 for the rest. The four flags follow in the order fft, pwr, avg, std.
struct Accepted {
  const char* subscription;
  std::uint64_t signalIndex;
  std::uint64_t imagSignalIndex;
  SourceSel_enum sourceSel;
  ComplexSel_enum complexSel;
  bool fft, pwr, avg, std;
};

TEST(AnalysePathSignal, accepted_signals_get_their_index_source_and_operations) {
  // Signal numbers are not unique: theta and df both use 3 and differ in their source selector. A
  // trailing filter replaces the abs before it as complex selector. For a plain value node an
  // unknown name such as 'anything' is accepted as signal 0, while a known operation such as avg
  // still sets its flag.
  const std::vector<Accepted> cases = {
      {"/dev1/demods/0/sample.x", 0, 0, SOURCE_SEL_REAL, COMPLEX_SEL_NONE, false, false, false, false},
      {"/dev1/demods/0/sample.xiy.fft.abs.filter", 0, 1, SOURCE_SEL_COMPLEX, COMPLEX_SEL_FILTER, true, false, false,
       false},
      {"/dev1/demods/0/sample.x.fft.abs.pwr.avg", 0, 0, SOURCE_SEL_REAL, COMPLEX_SEL_ABS, true, true, true, false},
      {"/dev1/demods/0/sample.theta.fft.real", 3, 0, SOURCE_SEL_PHASE, COMPLEX_SEL_REAL, true, false, false, false},
      {"/dev1/demods/0/sample.df.std", 3, 0, SOURCE_SEL_DELTA_FREQ, COMPLEX_SEL_NONE, false, false, false, true},
      {"/DEV1/DEMODS/0/SAMPLE.r", 2, 0, SOURCE_SEL_REAL, COMPLEX_SEL_NONE, false, false, false, false},
      {"/dev1/demods/0/sample.trigout3", 104, 0, SOURCE_SEL_REAL, COMPLEX_SEL_NONE, false, false, false, false},
      {"/dev1/demods/0/sample.trigout4", 105, 0, SOURCE_SEL_REAL, COMPLEX_SEL_NONE, false, false, false, false},
      {"/dev1/imps/0/sample.trigout3", 104, 0, SOURCE_SEL_REAL, COMPLEX_SEL_NONE, false, false, false, false},
      {"/dev1/imps/0/sample.trigout4", 105, 0, SOURCE_SEL_REAL, COMPLEX_SEL_NONE, false, false, false, false},
      {"/dev1/imps/0/sample.z.fft.imag", 0, 1, SOURCE_SEL_COMPLEX, COMPLEX_SEL_IMAG, true, false, false, false},
      {"/dev1/imps/0/sample.bias", 11, 0, SOURCE_SEL_REAL, COMPLEX_SEL_NONE, false, false, false, false},
      {"/dev1/auxins/0/sample.auxin1", 1, 0, SOURCE_SEL_REAL, COMPLEX_SEL_NONE, false, false, false, false},
      {"/dev1/cnts/2/sample.triginhd8", 107, 0, SOURCE_SEL_REAL, COMPLEX_SEL_NONE, false, false, false, false},
      {"/dev1/triggers/streams/0/sample.trigmiss8", 127, 0, SOURCE_SEL_REAL, COMPLEX_SEL_NONE, false, false, false,
       false},
      {"/dev1/pids/0/stream/value.anything", 0, 0, SOURCE_SEL_REAL, COMPLEX_SEL_NONE, false, false, false, false},
      {"/dev1/pids/0/stream/value.avg", 0, 0, SOURCE_SEL_REAL, COMPLEX_SEL_NONE, false, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subscription);
    const auto info = analysePathSignal(PathSignalPair(std::string(c.subscription)));
    ASSERT_TRUE(info.has_value());
    // The result is an optional that holds a pointer, hence the two dereferences; the assertion
    // above makes the first one valid.
    const auto& record = **info;
    EXPECT_EQ(record.signalIndex, c.signalIndex);
    EXPECT_EQ(record.imagSignalIndex, c.imagSignalIndex);
    EXPECT_EQ(record.sourceSel, c.sourceSel);
    EXPECT_EQ(record.complexSel, c.complexSel);
    EXPECT_EQ(record.fft, c.fft);
    EXPECT_EQ(record.pwr, c.pwr);
    EXPECT_EQ(record.avg, c.avg);
    EXPECT_EQ(record.std, c.std);
  }
}

TEST(AnalysePathSignal, refusals_log_their_reason_and_give_nothing) {
  // Shared by two cases: fft at the end of the subscription, and fft followed by REAL, which is
  // not recognised because of its capitals.
  const std::string fftMessage =
      "The signal selector 'fft' must be followed by a complex selector, one of 'real', 'imag', 'abs', or 'phase'. "
      "Signal ignored.";
  // The filter needs three things at once: the complex signal xiy, an fft, and a selector other
  // than phase. The three cases with this message each break one of them.
  const std::string filterMessage =
      "The signal selector 'filter' can only be applied to 'abs', 'real', or 'imag' complex selector of demodulator "
      "FFT(X+iY). Signal ignored.";
  // Operations have a fixed order: pwr may precede avg, as accepted above, but after avg it is
  // left over and refused. Where a node kind requires a signal name, the bare path is refused as
  // well, with wording that depends on the kind.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/dev1/demods/0/sample.xiy.fft.abs.filter.avg",
       "No further operations can be applied to the filter output. Signal ignored."},
      {"/dev1/demods/0/sample.x.avg.pwr", "Unsupported signal extensions 'pwr'. Signal ignored."},
      {"/dev1/demods/0/sample.x.fft", fftMessage},
      {"/dev1/demods/0/sample.x.fft.REAL", fftMessage},
      {"/dev1/demods/0/sample.x.fft.abs.filter", filterMessage},
      {"/dev1/demods/0/sample.xiy.fft.phase.filter", filterMessage},
      {"/dev1/demods/0/sample.xiy.filter", filterMessage},
      {"/DEV1/DEMODS/0/SAMPLE.X", "Unknown or not supported demod signal 'X'. Ignored."},
      {"/dev1/demods/0/sample", "Unknown or not supported demod signal ''. Ignored."},
      {"/dev1/imps/0/sample", "Node level subscription is not supported for impedance. Ignored."},
      {"/dev1/imps/0/sample.x", "Unknown or not supported impedance signal 'x'. Ignored."},
      {"/dev1/auxins/0/sample", "Node level subscription is not supported for auxins. Ignored."},
      {"/dev1/auxins/0/sample.auxin2", "Unknown or not supported auxin signal 'auxin2'. Ignored."},
      {"/dev1/cnts/0/sample.x", "Unknown or not supported counter signal 'x'. Ignored."},
      {"/dev1/triggers/streams/0/sample.trigout1", "Unknown or not supported trigger signal 'trigout1'. Ignored."},
  };
  for (const auto& [subscription, message] : cases) {
    SCOPED_TRACE(subscription);
    // A new capture per case ensures that a message from an earlier case cannot satisfy the check.
    test::LogCapture log;
    EXPECT_FALSE(analysePathSignal(PathSignalPair(subscription)).has_value());
    EXPECT_TRUE(log.contains(message)) << log.text();
  }
}

TEST(AnalysePathSignal, the_record_lists_its_signals_once_each) {
  const auto info = analysePathSignal(PathSignalPair(std::string("/dev1/demods/0/sample.xiy")));
  ASSERT_TRUE(info.has_value());
  // Signal 1 is already listed, so the complex signal adds just 0. Existing entries keep their
  // position, on which indices into the list may depend.
  std::vector<std::uint64_t> signals{1};
  (*info)->appendSignals(signals);
  EXPECT_EQ(signals, (std::vector<std::uint64_t>{1, 0}));
  // The record is stored through its base type and get() recovers the derived one. It is the same
  // object and not a copy; a null pointer raises an exception instead of coming back as null.
  std::shared_ptr<ModuleSigInfo> stored = *info;
  EXPECT_EQ(DataAcquisitionModuleSigInfo::get(stored), info->get());
  EXPECT_THROW(DataAcquisitionModuleSigInfo::get(nullptr), Exception);
}

TEST(DemodIndexFromPath, only_demodulator_sample_paths_have_one) {
  EXPECT_EQ(demodIndexFromPath("/dev8/demods/12/sample"), 12u);
  EXPECT_EQ(demodIndexFromPath("/DEV8/DEMODS/3/SAMPLE"), 3u);
  // The whole path has to match, so a further component after sample gives no number, just as a
  // non-numeric one does.
  EXPECT_FALSE(demodIndexFromPath("/dev8/demods/12/sample/x").has_value());
  EXPECT_FALSE(demodIndexFromPath("/dev8/demods/x/sample").has_value());
  // The digits fit the pattern but the number exceeds 64 bits. This is reported as an error, not
  // as a path without a demodulator.
  EXPECT_THROW(demodIndexFromPath("/dev8/demods/99999999999999999999999/sample"), QVAPIException);
  EXPECT_EQ(parseComplexSelector("phase"), COMPLEX_SEL_PHASE);
  // The comparison respects letter case, so 'Abs' yields the same NONE as an absent selector.
  EXPECT_EQ(parseComplexSelector("Abs"), COMPLEX_SEL_NONE);
}

TEST(DemodulatorFilter, factors_follow_the_tables_and_order_0_acts_as_one) {
  // Pairs of the 3 dB factor and the noise bandwidth factor; filter order n is at index n - 1.
  const std::vector<std::pair<double, double>> factors = {
      {1.0, 1.570796326794897},
      {0.643594252905583, 0.785398163397448},
      {0.509824528533959, 0.589048622548086},
      {0.434979442046082, 0.490873852123405},
      {0.385614256734674, 0.429512264413489},
      {0.349945779099238, 0.386562922927733},
      {0.322629065141088, 0.354349660176354},
      {0.300845030979835, 0.329039104803442},
  };
  for (std::uint64_t order = 1; order <= 8; ++order) {
    const DemodulatorFilter filter(order);
    // Compared for exact equality because the factors are stored constants. The formula below can
    // agree only within rounding: for order 2 it gives sqrt(1.414214 - 1) = 0.643594.
    EXPECT_EQ(filter.factor3dB(), factors[order - 1].first) << order;
    EXPECT_EQ(filter.factorNebw(), factors[order - 1].second) << order;
    // The table's 3 dB factors are sqrt(2^(1/n) - 1).
    EXPECT_NEAR(filter.factor3dB(), std::sqrt(std::pow(2.0, 1.0 / static_cast<double>(order)) - 1.0), 1e-14);
  }
  // Order 0 has 1.0 for both factors, so its noise bandwidth differs from that of order 1, whose
  // factor is 1.5708. Its settling time is the plain logarithm: an inaccuracy of exp(-4) takes 4
  // time constants.
  const DemodulatorFilter zero(0);
  EXPECT_EQ(zero.factor3dB(), 1.0);
  EXPECT_EQ(zero.factorNebw(), 1.0);
  EXPECT_DOUBLE_EQ(zero.tc2nebw(0.01), 1.0 / (2 * M_PI * 0.01));
  EXPECT_DOUBLE_EQ(zero.inaccuracy2tc(std::exp(-4.0)), 4.0);
}

TEST(DemodulatorFilter, conversions_and_settling_times) {
  const DemodulatorFilter second(2);
  const double bw = second.tc2bw3dB(1e-3);
  // The bandwidth is factor / (2 * pi * tc), here 0.643594 / (2 * pi * 0.001) = 102.4312 Hz.
  EXPECT_NEAR(bw, 102.4312, 1e-4);
  EXPECT_NEAR(second.bw3dB2tc(bw), 1e-3, 1e-15);
  EXPECT_NEAR(second.nebw2bw3dB(second.bw3dB2nebw(bw)), bw, 1e-9);
  // Zero and negative arguments count as 1e-15.
  EXPECT_EQ(second.tc2bw3dB(0.0), second.tc2bw3dB(1e-15));
  EXPECT_EQ(second.nebw2tc(-1.0), second.nebw2tc(1e-15));

  const DemodulatorFilter fourth(4);
  EXPECT_NEAR(fourth.inaccuracy2tc(1e-3), 13.0041, 1e-4);
  // The settling time stays finite at the extremes: an inaccuracy of 1 still gives 3.182 time
  // constants, and 1e-20 gives the same 39.31 as 0.
  EXPECT_EQ(fourth.inaccuracy2tc(1.0), 3.182);
  EXPECT_EQ(fourth.inaccuracy2tc(1e-20), 39.31);
  EXPECT_EQ(fourth.inaccuracy2tc(0.0), 39.31);
  // Order 1 follows the closed form -ln(inaccuracy), about 6.908 time constants for 1e-3.
  EXPECT_NEAR(DemodulatorFilter(1).inaccuracy2tc(1e-3), -std::log(1e-3), 1e-12);

  // The inner handler checks the message and throws again, so that the outer macro can still check
  // the type of the exception.
  EXPECT_THROW(
      {
        try {
          DemodulatorFilter(9).tc2bw3dB(1e-3);
        } catch (const QVAPIException& e) {
          EXPECT_STREQ(e.what(), "Illegal order for demodulator.");
          throw;
        }
      },
      QVAPIException);
}

TEST(DemodulatorFilter, sample_counts) {
  EXPECT_EQ(useNthSamples(2500000), 3u);
  // Taking every third of 2500000 samples leaves 833333, rounded down.
  EXPECT_EQ(getAdjustedNumberOfSamples(2500000), 833333u);
  EXPECT_EQ(useNthSamples(1000000), 2u);
  EXPECT_EQ(getAdjustedNumberOfSamples(1000000), 1000000u);
  EXPECT_EQ(getSamplesPerPeriod(1000, 10), 1u);
  EXPECT_EQ(getSamplesPerPeriod(1e-7, 1e6), 1000u);
  EXPECT_TRUE(allowsOnePeriod(1, 1000));
  EXPECT_FALSE(allowsOnePeriod(2, 1000));
  // The form with one argument takes a count of samples, and 1000 is the smallest count it allows.
  EXPECT_TRUE(allowsOnePeriod(1000u));
  EXPECT_FALSE(allowsOnePeriod(999u));
}

}  // namespace
}  // namespace vornak
