/*
 * Checks waves that hold sweep, spectrum and advisor results as named columns, and the nodes that
 * store such waves in chunks. Statistics gathered from samples choose a sweeper wave's type and
 * fill one point of it; later steps unwrap its phase or set it against a reference wave by
 * interpolation on the grid. Errors take two routes: unknown types, illegal vector sizes and
 * out-of-range indexes throw, while an unknown signal name is logged and answered with a fallback
 * column. A CapturedLog therefore has to exist before the call whose message a test reads. The
 * node tests show which kinds take their data from events and which ignore them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qvcore_nodes/event_builder.hpp"
#include "waves/captured_log.hpp"
#include "qvInterface/qvCore/waves/Interpolate.hpp"
#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"

namespace vornak {
namespace {

using test::messageOf;

// A std::map iterates in ascending key order, so the lists compared with this result have to be
// written alphabetically.
std::vector<std::string> keys(const std::map<std::string, std::vector<double>>& m) {
  std::vector<std::string> k;
  for (const auto& [name, v] : m) {
    k.push_back(name);
  }
  return k;
}

// The result type alone fixes which columns exist. Double columns start as NaN and integer columns
// as 0, so a point that was never written can be told from a measured zero in the doubles but not
// in the integers.
TEST(SweeperWave, result_types_fix_their_signals_in_name_order) {
  const CoreSweeperWave demod(CoreSweeperWave::DEMOD, 3, 1, 2, 3);
  EXPECT_EQ(demod.doubleSignals().size(), 26u);
  EXPECT_EQ(demod.doubleSignals().begin()->first, "auxin0");
  for (const auto& [name, values] : demod.doubleSignals()) {
    ASSERT_EQ(values.size(), 3u) << name;
    EXPECT_TRUE(std::isnan(values[0])) << name;
  }
  EXPECT_EQ(demod.uint64Signals().size(), 3u);
  EXPECT_EQ(demod.uint64Signals().begin()->first, "count");
  EXPECT_EQ(std::next(demod.uint64Signals().begin())->first, "nexttimestamp");
  EXPECT_EQ(demod.uint64Signal("settimestamp"), (std::vector<std::uint64_t>{0, 0, 0}));
  // The arguments after the type are 3, 1, 2, 3; reading 2 here ties sweepmode to the fourth
  // constructor argument.
  EXPECT_EQ(demod.header().sweepmode, 2);

  const CoreSweeperWave wqt(CoreSweeperWave::WQT_DEMOD, 1, 0, 0, 0);
  const CoreSweeperWave basic(CoreSweeperWave::BASIC_DEMOD, 1, 0, 0, 0);
  EXPECT_TRUE(wqt.hasDoubleSignal("centerfrequency"));
  EXPECT_FALSE(basic.hasDoubleSignal("centerfrequency") || basic.hasDoubleSignal("frequency"));
  EXPECT_EQ(CoreSweeperWave(CoreSweeperWave::IMPEDANCE, 1, 0, 0, 0).doubleSignals().size(), 32u);
  EXPECT_EQ(keys(CoreSweeperWave(CoreSweeperWave::DOUBLE, 1, 0, 0, 0).doubleSignals()),
            (std::vector<std::string>{"bandwidth", "grid", "pwr", "stddev", "value"}));

  // A type value outside the enum has to throw instead of giving a wave without columns. The name
  // lookup is checked separately below because it can be called without building a wave.
  EXPECT_EQ(messageOf<QVAPIException>([] {
              CoreSweeperWave(static_cast<CoreSweeperWave::ResultType>(5), 1, 0, 0, 0);
            }),
            "Unknown type for sweeper wave.");
  EXPECT_THROW(CoreSweeperWave::names(static_cast<CoreSweeperWave::ResultType>(9), 0.0), QVAPIException);
}

TEST(SweeperWave, resize_insert_and_assign) {
  CoreSweeperWave wave(CoreSweeperWave::DEMOD, 3, 0, 0, 0);
  // Index 2 is the last of three points, so after growing to five the old value must still be at
  // 2, with NaN in the new double entries and 0 in the new counts.
  wave.assign("x", 1.0, 2);
  wave.resize(5);
  EXPECT_EQ(wave.doubleSignal("x").size(), 5u);
  EXPECT_EQ(wave.doubleSignal("x")[2], 1.0);
  EXPECT_TRUE(std::isnan(wave.doubleSignal("x")[4]));
  EXPECT_EQ(wave.uint64Signal("count"), (std::vector<std::uint64_t>(5, 0)));
  wave.resize(1);
  EXPECT_EQ(wave.doubleSignal("x").size(), 1u);

  // insertData replaces one column whole and leaves the wave's own size alone: x now has 5 entries
  // while size() is still 1. Code that loops over a column must therefore use that column's
  // length.
  wave.insertData("x", std::vector<double>{1, 2, 3, 4, 5});
  EXPECT_EQ(wave.doubleSignal("x").size(), 5u);
  EXPECT_EQ(wave.size(), 1u);
  // Column y was cut to one entry by resize(1), so index 1 is already past its end, although the
  // same index would fit x.
  EXPECT_THROW(wave.assign("y", 1.0, 1), std::out_of_range);
  test::CapturedLog log;
  wave.assign("nothing", 1.0, 0);
  EXPECT_EQ(log.errors(), std::vector<std::string>{"Signal 'nothing' not found."});
}

TEST(SweeperWave, missing_signals_answer_with_a_fresh_fallback_every_time) {
  test::CapturedLog log;
  // A default-constructed wave has size 0, so its fallback is empty; the wave of size 8 below
  // gives a fallback of eight NaN entries.
  CoreSweeperWave empty;
  EXPECT_TRUE(empty.doubleSignal("x").empty());
  CoreSweeperWave wave(CoreSweeperWave::DOUBLE, 8, 0, 0, 0);
  std::vector<double>& fallback = wave.doubleSignal("missing");
  ASSERT_EQ(fallback.size(), 8u);
  // The fallback is handed out as a mutable reference, so a caller can write into it. The next
  // lookup of a missing name has to be NaN again, or results would leak between unrelated signals.
  fallback[0] = 1.0;
  const std::vector<double>& other = wave.doubleSignal("other");
  EXPECT_TRUE(std::isnan(other[0])) << "a value written into one missing signal never shows in another";
  // Three lookups failed, "x", "missing" and "other", and each one logs, including the one on the
  // empty wave.
  EXPECT_EQ(log.errors().size(), 3u);
}

TEST(SweeperWave, phase_unwrap_continues_across_nan_entries) {
  CoreSweeperWave wave(CoreSweeperWave::DOUBLE, 0, 0, 0, 0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A step larger than pi is corrected by 2 pi against the last valid entry. From 3.0 to -3.0 is
  // -6, so 2 pi is added: 3.2832. The NaN stays and is skipped as a reference, so 3.0 is compared
  // with 3.2832 and kept. From 3.0 to 7.0 is +4, so 2 pi is subtracted: 0.7168.
  wave.insertData("phase", std::vector<double>{3.0, -3.0, nan, 3.0, 7.0});
  wave.phaseUnwrap("phase");
  const auto& p = wave.doubleSignal("phase");
  EXPECT_DOUBLE_EQ(p[0], 3.0);
  EXPECT_DOUBLE_EQ(p[1], 3.283185307179586);
  EXPECT_TRUE(std::isnan(p[2]));
  EXPECT_DOUBLE_EQ(p[3], 3.0);
  EXPECT_NEAR(p[4], 0.7168146928204138, 1e-15);

  // The first entry has no predecessor but is reduced as well: 7.0 - 2 pi = 0.7168.
  CoreSweeperWave first(CoreSweeperWave::DOUBLE, 0, 0, 0, 0);
  first.insertData("phase", std::vector<double>{7.0});
  first.phaseUnwrap("phase");
  EXPECT_NEAR(first.doubleSignal("phase")[0], 0.7168146928204138, 1e-15);
}

TEST(SweeperWave, demodulator_statistics_fill_one_point) {
  // The variant is built in place as demodulator statistics. The reference d points into it, so it
  // stays valid only while stats keeps holding that alternative.
  detail::NodeStatistics stats{std::in_place_type<detail::DemodStatistics>, false};
  auto& d = std::get<detail::DemodStatistics>(stats);
  for (int i = 0; i < 10; ++i) {
    QVDemodSample s{};
    // x runs from 1 to 10, which gives the mean of 5.5 expected below, while y and frequency stay
    // constant.
    s.x = 1.0 + i;
    s.y = 1.0;
    s.frequency = 100.0;
    d.addSample(s);
  }
  // The factory reads the sample format from the alternative held by stats; only the size and
  // header values come from the caller.
  CoreSweeperWave wave = makeCoreSweeperWave(stats, 4, 0, 0, 0, false);
  ASSERT_EQ(wave.header().sampleformat, CoreSweeperWave::DEMOD);
  CoreSweeperWaveParameters params;
  params.bandwidth = 5.0;
  params.settimestamp = 11;
  params.nexttimestamp = 12;
  // Only point 2 of the four is filled, which is why x at point 1 is still NaN at the end. The 777
  // is stamped on the whole wave, whereas settimestamp and nexttimestamp are stored per point.
  wave.assignNodeStatistics(777, 1.5, stats, params, 2);
  EXPECT_EQ(wave.timestamp(), 777u);
  EXPECT_EQ(wave.uint64Signal("count")[2], 10u);
  EXPECT_EQ(wave.uint64Signal("settimestamp")[2], 11u);
  EXPECT_EQ(wave.uint64Signal("nexttimestamp")[2], 12u);
  EXPECT_EQ(wave.doubleSignal("grid")[2], 1.5);
  EXPECT_EQ(wave.doubleSignal("bandwidth")[2], 5.0);
  EXPECT_DOUBLE_EQ(wave.doubleSignal("x")[2], 5.5);
  // The expected phase comes from the accumulator's own angle statistics, because an average of
  // angles generally differs from the angle of the averaged x and y.
  EXPECT_DOUBLE_EQ(wave.doubleSignal("phase")[2], d.atan().mean());
  EXPECT_DOUBLE_EQ(wave.doubleSignal("frequency")[2], 100.0);
  EXPECT_TRUE(std::isnan(wave.doubleSignal("x")[1]));

  detail::NodeStatistics one{std::in_place_type<detail::DemodStatistics>, false};
  QVDemodSample s{};
  s.x = s.y = 1.0;
  std::get<detail::DemodStatistics>(one).addSample(s);
  wave.assignNodeStatistics(778, 2.0, one, params, 3);
  // A single sample gives no estimate of spread, so the deviations must be NaN; a 0 would read as
  // a perfectly steady signal.
  for (const char* name : {"xstddev", "ystddev", "rstddev", "phasestddev", "frequencystddev"}) {
    EXPECT_TRUE(std::isnan(wave.doubleSignal(name)[3])) << name;
  }
}

TEST(SweeperWave, statistics_kinds_choose_result_types_and_signals) {
  detail::NodeStatistics aux{std::in_place_type<detail::AuxInStatistics>};
  // Of the sample's two readings, 2.0 and 9.0, only the first may show: value is 2.0 and pwr is
  // its square, 4.0.
  std::get<detail::AuxInStatistics>(aux).addSample(QVAuxInSample{0, 2.0, 9.0});
  CoreSweeperWave plain = makeCoreSweeperWave(aux, 1, 0, 0, 0, false);
  EXPECT_EQ(plain.header().sampleformat, CoreSweeperWave::DOUBLE);
  plain.assignNodeStatistics(1, 0.0, aux, {}, 0);
  EXPECT_EQ(plain.doubleSignal("value")[0], 2.0);
  EXPECT_EQ(plain.doubleSignal("pwr")[0], 4.0);

  detail::NodeStatistics wqt{std::in_place_type<detail::WqtDemodStatistics>, false};
  std::get<detail::WqtDemodStatistics>(wqt).addPair(2, 0, 1.0);
  // For the same statistics the last factory argument decides the type: true gives WQT_DEMOD with
  // a centerfrequency column, false gives BASIC_DEMOD without it.
  EXPECT_EQ(makeCoreSweeperWave(wqt, 1, 0, 0, 0, true).header().sampleformat, CoreSweeperWave::WQT_DEMOD);
  CoreSweeperWave basic = makeCoreSweeperWave(wqt, 1, 0, 0, 0, false);
  EXPECT_EQ(basic.header().sampleformat, CoreSweeperWave::BASIC_DEMOD);
  CoreSweeperWaveParameters params;
  params.centerfrequency = 1e6;
  test::CapturedLog log;
  // The parameters carry a center frequency that this wave has no column for. The assignment logs
  // that one error and does not throw.
  basic.assignNodeStatistics(1, 0.0, wqt, params, 0);
  EXPECT_EQ(log.errors(), std::vector<std::string>{"Signal 'centerfrequency' not found."});
  CoreSweeperWave withCenter = makeCoreSweeperWave(wqt, 1, 0, 0, 0, true);
  withCenter.assignNodeStatistics(1, 0.0, wqt, params, 0);
  EXPECT_EQ(withCenter.doubleSignal("centerfrequency")[0], 1e6);
  EXPECT_EQ(withCenter.doubleSignal("x")[0], 2.0);

  detail::NodeStatistics impedance{std::in_place_type<detail::ImpedanceStatistics>, false};
  QVImpedanceSample z{};
  z.realz = 3.0;
  z.imagz = 4.0;
  // Flags are combined with OR over the samples, 0x5 | 0x8 = 0xD, so a bit set by one sample is
  // not lost. Both samples have the same impedance 3 + 4j, so the mean magnitude stays sqrt(9 +
  // 16) = 5.
  z.flags = 0x5;
  std::get<detail::ImpedanceStatistics>(impedance).addSample(z);
  z.flags = 0x8;
  std::get<detail::ImpedanceStatistics>(impedance).addSample(z);
  CoreSweeperWave zWave = makeCoreSweeperWave(impedance, 1, 0, 0, 0, false);
  zWave.assignNodeStatistics(1, 0.0, impedance, {}, 0);
  EXPECT_EQ(zWave.uint64Signal("flags")[0], 0xDu);
  EXPECT_EQ(zWave.doubleSignal("absz")[0], 5.0);
  EXPECT_EQ(zWave.uint64Signal("count")[0], 2u);
}

TEST(Interpolation, ascending_and_descending_grids) {
  const std::vector<double> up{1, 2, 3};
  const std::vector<double> upValues{10, 20, 30};
  const std::vector<double> down{3, 2, 1};
  const std::vector<double> downValues{30, 20, 10};
  struct Case {
    double xi;
    double expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // End points belong to the range, so 1 and 3 return their own values, while 0.5, 3.5 and a NaN
  // position give NaN without extrapolating. 1.5 lies halfway between 10 and 20, hence 15. The
  // descending grid holds the same points, so both functions must agree.
  for (const Case c : {Case{1.5, 15}, Case{3.5, nan}, Case{1, 10}, Case{0.5, nan}, Case{3, 30},
                       Case{nan, nan}}) {
    const double a = interpolate(up, upValues, c.xi);
    const double d = interpolateReverse(down, downValues, c.xi);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(a) && std::isnan(d)) << c.xi;
    } else {
      EXPECT_DOUBLE_EQ(a, c.expected) << c.xi;
      EXPECT_DOUBLE_EQ(d, c.expected) << c.xi;
    }
  }
  // The element type is spelled out because it cannot be deduced from empty braces. An empty grid
  // has no range to lie in, so the answer is NaN.
  EXPECT_TRUE(std::isnan(interpolate<double>({}, {}, 1.0)));
  EXPECT_TRUE(std::isnan(interpolateReverse<double>({}, {}, 1.0)));
}

// The wave's size follows the grid, but x and y are inserted at whatever length they have. The
// test with a short grid relies on that mismatch being accepted.
CoreSweeperWave waveOf(const std::vector<double>& grid, const std::vector<double>& x,
                       const std::vector<double>& y) {
  CoreSweeperWave wave(CoreSweeperWave::BASIC_DEMOD, grid.size(), 0, 0, 0);
  wave.insertData("grid", grid);
  wave.insertData("x", x);
  wave.insertData("y", y);
  return wave;
}

TEST(SweeperReference, ratio_difference_and_zero_references) {
  // Both waves share one grid, so the reference is read at its own points. The value 1e-310 is
  // below the smallest normal double and counts as zero, since 4 / 1e-310 would overflow to
  // infinity; 1e-300 is still a usable divisor.
  const CoreSweeperWave reference = waveOf({1, 2, 3, 4}, {2, 0, 1e-310, 1e-300}, {0, 0, 0, 0});
  CoreSweeperWave ratio = waveOf({1, 2, 3, 4}, {4, 4, 4, 1e-300}, {0, 0, 0, 0});
  ratio.processReference(reference, "grid", "x", 1);
  const auto& r = ratio.doubleSignal("x");
  EXPECT_EQ(r[0], 2.0);
  EXPECT_TRUE(std::isnan(r[1]) && std::isnan(r[2]));
  EXPECT_DOUBLE_EQ(r[3], 1.0);

  // Mode 4 subtracts. The reference at 1.5 is interpolated between 2 and 4 as 3, so 10 - 3 = 7.
  // Grid point 5 lies outside the reference, which yields NaN and not the raw value.
  CoreSweeperWave diff = waveOf({1.5, 5}, {10, 10}, {0, 0});
  diff.processReference(waveOf({1, 2}, {2, 4}, {0, 0}), "grid", "x", 4);
  EXPECT_EQ(diff.doubleSignal("x")[0], 7.0);
  EXPECT_TRUE(std::isnan(diff.doubleSignal("x")[1]));

  CoreSweeperWave untouched = waveOf({1}, {3}, {0});
  // An unknown mode leaves the data as it was and does not throw.
  untouched.processReference(reference, "grid", "x", 7);
  EXPECT_EQ(untouched.doubleSignal("x")[0], 3.0);
}

TEST(SweeperReference, complex_ratio_and_its_zero_case) {
  // The reference is 1j at the first grid point and 0 at the second, where no quotient exists and
  // both parts become NaN.
  const CoreSweeperWave reference = waveOf({1, 2}, {0, 0}, {1, 0});
  CoreSweeperWave real = waveOf({1, 2}, {2, 5}, {4, 6});
  // (2 + 4j) / (0 + 1j) = 4 - 2j
  real.processReference(reference, "grid", "x", 2);
  EXPECT_DOUBLE_EQ(real.doubleSignal("x")[0], 4.0);
  EXPECT_EQ(real.doubleSignal("y")[0], 4.0) << "the partner changes only in the zero case";
  EXPECT_TRUE(std::isnan(real.doubleSignal("x")[1]) && std::isnan(real.doubleSignal("y")[1]));

  // Mode 3 stores the imaginary part in y. It needs a fresh wave, because mode 2 has overwritten
  // x: with x = 4 the quotient would be (4 + 4j) / 1j = 4 - 4j, and y would become -4 where -2 is
  // right.
  CoreSweeperWave imag = waveOf({1}, {2}, {4});
  imag.processReference(reference, "grid", "y", 3);
  EXPECT_DOUBLE_EQ(imag.doubleSignal("y")[0], -2.0);
}

TEST(SweeperReference, descending_reference_grids_of_two_points_are_read_in_reverse) {
  CoreSweeperWave wave = waveOf({1.5, 2}, {10, 10}, {0, 0});
  // Two points are the fewest that give a grid a direction. Read in reverse, the reference is 15
  // at 1.5 and 20 at 2, so the differences are -5 and -10.
  wave.processReference(waveOf({2, 1}, {20, 10}, {0, 0}), "grid", "x", 4);
  EXPECT_DOUBLE_EQ(wave.doubleSignal("x")[0], -5.0);
  EXPECT_DOUBLE_EQ(wave.doubleSignal("x")[1], -10.0);
}

TEST(SweeperReference, a_grid_shorter_than_the_values_is_read_no_further) {
  // One grid point serves three values: the first becomes 10 / 2 = 5, and the others keep 10,
  // since there is no grid position at which to read the reference for them.
  CoreSweeperWave wave = waveOf({1}, {10, 10, 10}, {0, 0, 0});
  wave.processReference(waveOf({1, 2}, {2, 2}, {0, 0}), "grid", "x", 1);
  EXPECT_EQ(wave.doubleSignal("x"), (std::vector<double>{5, 10, 10}));
}

TEST(SpectrumWave, demodulator_spectrum_only) {
  const CoreSpectrumWave spectrum(CoreSpectrumWave::SPECTRUM_DEMOD, 1024);
  EXPECT_EQ(keys(spectrum.doubleSignals()), (std::vector<std::string>{"filter", "grid", "r", "x", "y"}));
  EXPECT_TRUE(std::isnan(spectrum.doubleSignal("r")[1023]));
  EXPECT_TRUE(spectrum.uint64Signals().empty());
  EXPECT_EQ(spectrum.bandwidth, 0.0);
  for (int type : {0, 2}) {
    EXPECT_EQ(messageOf<QVAPIException>([&] {
                CoreSpectrumWave(static_cast<CoreSpectrumWave::SpectrumResultType_enum>(type), 10);
              }),
              "Unknown type for spectrum wave.");
  }
  // The copy is needed because the original is const. After resize(0) the column x still exists,
  // only without entries.
  CoreSpectrumWave resized(spectrum);
  resized.resize(0);
  EXPECT_EQ(resized.size(), 0u);
  EXPECT_TRUE(resized.doubleSignal("x").empty());
  test::CapturedLog log;
  CoreSpectrumWave eight(CoreSpectrumWave::SPECTRUM_DEMOD, 8);
  EXPECT_EQ(eight.doubleSignal("missing").size(), 8u);
  EXPECT_EQ(log.errors(), std::vector<std::string>{"Signal 'missing' not found."});
}

TEST(AdvisorWave, constructors_resize_and_size_checks) {
  // Even a default-constructed advisor wave has its three columns, so looking them up never takes
  // the route for missing signals.
  const CoreAdvisorWave empty;
  EXPECT_EQ(keys(empty.doubleSignals()), (std::vector<std::string>{"grid", "x", "y"}));
  EXPECT_EQ(empty.size(), 0u);
  // The last vector is one entry short; columns of unequal length are refused on construction.
  EXPECT_EQ(messageOf<QVAPIException>([] {
              CoreAdvisorWave(1, 0, {1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3});
            }),
            "Illegal size of vectors in CoreAdvisorWave.");
  CoreAdvisorWave wave(1, 0, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}, {5, 4, 3, 2, 1});
  wave.resize(3);
  EXPECT_EQ(wave.doubleSignal("y"), (std::vector<double>{5, 4, 3}));
  // Growing again does not bring back the 4 that once stood at x[3]; cut entries are lost and the
  // new one is NaN.
  wave.resize(4);
  EXPECT_TRUE(std::isnan(wave.doubleSignal("x")[3]));
  CoreAdvisorWave filled(0, 5, 2);
  EXPECT_EQ(filled.flags, 2);
  EXPECT_TRUE(std::isnan(filled.doubleSignal("grid")[4]));
  // This replaces the column with a single value but leaves size() at 5, so the two can differ
  // here as well.
  filled.setDoubleVectorsTestOnly("x", 2.5);
  EXPECT_EQ(filled.doubleSignal("x"), std::vector<double>{2.5});
  EXPECT_EQ(filled.size(), 5u);
  filled.assign("grid", 1.0, 0);
  EXPECT_THROW(filled.assign("grid", 1.0, 5), std::out_of_range);
}

TEST(ResultWaveNodes, events_never_reach_result_wave_nodes) {
  auto event = test::makeEvent(QV_VALUE_TYPE_DEMOD_SAMPLE, "/anything");
  // A count above zero makes sure the event is not passed over merely because it is empty. Not
  // even the path is taken over as the node's name.
  event->count = 3;
  qvData<CoreSweeperWave> sweeper(true);
  qvData<CoreSpectrumWave> spectrum(true);
  qvData<CoreAdvisorWave> advisor(true);
  sweeper.appendData(*event);
  spectrum.appendData(*event);
  advisor.appendData(*event);
  EXPECT_TRUE(sweeper.getName().empty() && spectrum.empty() && advisor.empty());

  // On a node, resize counts chunks, not points. It makes the chunk that receives the wave, and
  // updateTimeStamp then stamps both the last wave and the chunk header.
  sweeper.resize(1);
  sweeper.pushBackChunk(CoreSweeperWave(CoreSweeperWave::DOUBLE, 1, 0, 0, 0));
  sweeper.updateTimeStamp(9);
  EXPECT_EQ(sweeper.getLast().timestamp(), 9u);
  EXPECT_EQ(sweeper.getLastChunkHeader()->changedtimestamp, 9u);
  advisor.resize(1);
  advisor.pushBackChunk(CoreAdvisorWave());
  advisor.updateTimeStamp(8);
  EXPECT_EQ(advisor.getLast().timestamp, 8u);
}

TEST(PwaNode, one_wave_from_the_first_record_of_an_event) {
  auto event = test::makeEvent(QV_VALUE_TYPE_PWA_WAVE, "/dev1/pwas/0/wave");
  QVPWAWave& head = *event->records.pwaWave;
  head.timestamp = 500;
  head.bincount = 2;
  head.frequency = 3.5;
  QVPWASample bins[2]{};
  bins[1].x = 7.0;
  // The bins lie directly behind the header record in the data area, so the node finds them by the
  // header's size and reads bincount of them.
  std::memcpy(event->data + sizeof(QVPWAWave), bins, sizeof(bins));
  // The count claims three records, yet only the first is turned into a wave.
  event->count = 3;
  qvData<CorePwaWave> node(true);
  node.resize(1);
  node.appendData(*event);
  ASSERT_EQ(node.getLastDataChunk().data.size(), 1u);
  EXPECT_EQ(node.getLast().bins.size(), 2u);
  EXPECT_EQ(node.getLast().bins[1].x, 7.0);
  EXPECT_EQ(node.lastValue().timestamp, 500u);
  EXPECT_EQ(node.getLatestTimeStamp(), 500u);

  head.bincount = 1'000'000;  // beyond the data area: refused, not read
  node.appendData(*event);
  EXPECT_EQ(node.getLastDataChunk().data.size(), 1u);

  // This node has no chunk. With zero records the call has to return before it looks for the last
  // one.
  qvData<CorePwaWave> chunkless(true);
  event->count = 0;
  EXPECT_NO_THROW(chunkless.appendData(*event));
}

TEST(SweeperWave, appended_waves_record_the_newest_time_stamp_of_the_node) {
  qvData<CoreSweeperWave> node(true);
  node.resize(1);
  std::vector<CoreSweeperWave> waves;
  for (std::uint64_t stamp : {100u, 250u}) {
    // The reference is used before the next emplace_back, which may move the vector's elements and
    // leave it dangling.
    CoreSweeperWave& wave = waves.emplace_back(CoreSweeperWave::DOUBLE, 1, 0, 0, 0);
    wave.updateTimestamp(stamp);
  }
  node.appendNodeData(waves);
  EXPECT_EQ(node.getLatestTimeStamp(), 250u);
}

}  // namespace
}  // namespace vornak
