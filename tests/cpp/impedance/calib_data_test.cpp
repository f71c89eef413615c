/*
 * Checks the calibration data in memory, apart from its file formats: names for steps and inputs,
 * how traces are created and checked, the rules that derive one range from others, interpolation,
 * and a few small helpers. The rule tests share a fixture of four traces with different values per
 * row, so that a result shows which row it came from. They copy the traces before calling a rule,
 * because the rules change the target row in place. Wrong input is judged by the exception text or
 * by the captured log records.
 */
#include <atomic>
#include <cmath>
#include <complex>

#include <gtest/gtest.h>

#include "calib_test_data.hpp"
#include "foundation/Exception.hpp"
#include "modules/impedance/calib_range.hpp"
#include "modules/impedance/calibration_data.hpp"
#include "modules/impedance/file_download_cancel_callback.hpp"
#include "modules/impedance/impedance_messages.hpp"
#include "modules/impedance/open_reference.hpp"
#include "support/log_records.hpp"
#include "support/message_of.hpp"

namespace vornak {
namespace {

using Mode = ImpedanceCalibMode;
using Slot = ImpedanceCalibrationData;
using Complex = std::complex<double>;

using test::messageOf;

TEST(ImpedanceTexts, step_names_depend_on_three_load_mode) {
  struct Case {
    Mode mode;
    std::uint32_t slot;
    const char* text;
  };
  // The same slot has different names by mode: slot 0 is LOAD0 in lll but SHORT in sol, and slot 2
  // is LOAD2 or LOAD. Slot 4 is also LOAD2 in sol, so a name identifies a slot only together with
  // the mode.
  const Case cases[] = {
      {Mode::lll, 0, "LOAD0"},      {Mode::sol, 0, "SHORT"},     {Mode::sol, 3, "LOAD1"},
      {Mode::lll, 1, "LOAD1"},      {Mode::lll, 2, "LOAD2"},     {Mode::sol, 1, "OPEN"},
      {Mode::sol, 2, "LOAD"},       {Mode::sol, 4, "LOAD2"},     {Mode::lll, 8, "COMMONMODE"},
      {Mode::internal, 9, "SHORT2PT"}, {Mode::sol, 10, "LOAD2PT"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(impedanceStep2String(c.mode, static_cast<Slot>(c.slot)), c.text) << c.slot;
  }
  // These numbers have no name. They must throw and not yield a text that would end up as a key in
  // a file.
  for (const std::uint32_t slot : {5u, 6u, 7u, 11u}) {
    EXPECT_EQ(messageOf([&] { impedanceStep2String(Mode::sol, static_cast<Slot>(slot)); }),
              "Unhandled zIndex when making POINTS XY identifier.");
  }
}

TEST(ImpedanceTexts, modes_and_inputs_have_file_texts) {
  EXPECT_EQ(impedanceCalibrationModeToString(Mode::so), "SO");
  EXPECT_EQ(impedanceCalibrationModeToString(Mode::internal), "INTERNAL");
  EXPECT_EQ(impedanceCalibrationModeToString(Mode::none), "NONE");
  EXPECT_EQ(messageOf([] { impedanceCalibrationModeToString(static_cast<Mode>(9)); }), "Unknown compensation mode.");
  // Input numbers start at 0 while the texts start at 1. The auxiliary inputs begin at 8, so 8 is
  // AUXIN1 and 9 is AUXIN2; the numbers 1 and 7 tried below belong to no input.
  EXPECT_EQ(impedanceCurrentInputNumberToString(0), "CURRENTINPUT1");
  EXPECT_EQ(impedanceVoltageInputNumberToString(0), "VOLTAGEINPUT1");
  EXPECT_EQ(impedanceCurrentInputNumberToString(8), "AUXIN1");
  EXPECT_EQ(impedanceVoltageInputNumberToString(9), "AUXIN2");
  EXPECT_EQ(messageOf([] { impedanceCurrentInputNumberToString(1); }), "Invalid number for impedance input.");
  EXPECT_EQ(messageOf([] { impedanceVoltageInputNumberToString(7); }), "Invalid number for impedance input.");
}

TEST(CalibTrace, construction_fills_nan_and_value_initialisation_zeroes) {
  // The constructor with a point count gives lists of full length filled with NaN, which marks
  // values not yet measured, and gains of 1.
  const CalibTraces::CalibTrace made("x", 3);
  EXPECT_EQ(made.extVoltageGain, 1.0f);
  EXPECT_EQ(made.frequency.size(), 3u);
  EXPECT_TRUE(std::isnan(made.frequency[2]));
  EXPECT_TRUE(std::isnan(made.load2TData[1].imag()));
  CalibTraces data;
  // Traces added by resize are value-initialised instead: the gain is 0 and the lists are empty,
  // so the caller has to fill them before use. Shrinking keeps the traces at the front unchanged.
  data.resize(2);
  EXPECT_EQ(data.traces[1].extCurrentGain, 0.0f);
  EXPECT_TRUE(data.traces[1].frequency.empty());
  data.traces[0].flags = 7;
  data.resize(1);
  EXPECT_EQ(data.traces.size(), 1u);
  EXPECT_EQ(data.traces[0].flags, 7u);
}

TEST(CalibTraces, open_model_means_no_measured_open) {
  CalibTraces data;
  EXPECT_TRUE(data.isOpenModel());
  data.traces.push_back(CalibTraces::CalibTrace("", 2));
  EXPECT_TRUE(data.isOpenModel());
  // One value with a number in its real part is enough to count as a measured open, even though
  // its imaginary part is NaN.
  data.traces[0].openData[0] = {1.0, std::nan("")};
  EXPECT_FALSE(data.isOpenModel());
}

class CalculationRules : public ::testing::Test {
protected:
  // Appends four traces and does not clear first, so a test that calls it again must empty
  // data.traces itself.
  void SetUp() override {
    for (int t = 0; t < 4; ++t) {
      auto trace = test::measuredTrace(3);
      for (std::size_t i = 0; i < 3; ++i) {
        // The frequencies differ by row as well, which makes it visible whether a rule copies
        // them.
        trace.frequency[i] += t;
        trace.shortData[i] = {1.0 + t + i, 0.5 * t};
        trace.openData[i] = {10.0 * (t + 1), 1.0 + i};
        trace.loadData[i] = {100.0 + t, -1.0 * i};
        trace.short2TData[i] = {2.0 + t, 1.0};
        trace.load2TData[i] = {3.0 + t, -2.0};
        trace.commonModeData[i] = {0.1 * t, 0.0};
      }
      trace.shortRL = {0.1 * t, 0.0};
      trace.short2TRL = {0.2 * t, 0.0};
      data.traces.push_back(trace);
    }
  }
  CalibTraces data;
};

TEST_F(CalculationRules, three_entries_scale_the_first_range_by_the_ratio_of_the_others) {
  const auto before = data.traces;
  // Row 1 becomes row 0 * row 2 / row 3, point by point. For the first point that is (1 + 0i) * (3
  // + 1i) / (4 + 1.5i), about 0.740 - 0.027i.
  data.calculateShort4T(1, {0, 2, 3});
  const auto& row = data.traces[1];
  for (std::size_t i = 0; i < 3; ++i) {
    const Complex expected = before[0].shortData[i] * (before[2].shortData[i] / before[3].shortData[i]);
    EXPECT_NEAR(std::abs(row.shortData[i] - expected), 0.0, 1e-12);
    // Frequencies, common mode data and the short reference come along unscaled from the first row
    // named; the ratio applies to the impedance values alone.
    EXPECT_EQ(row.frequency[i], before[0].frequency[i]);
    EXPECT_EQ(row.commonModeData[i], before[0].commonModeData[i]);
  }
  EXPECT_EQ(row.shortRL, before[0].shortRL);
  EXPECT_EQ(row.flags, CalibTraces::flagShortComputed);
  // Only the short travels.
  EXPECT_EQ(row.loadData, before[1].loadData);
}

TEST_F(CalculationRules, a_rule_naming_the_row_itself_reads_the_copied_values) {
  const auto before = data.traces;
  // Row 0 is copied into row 1 before the ratio is formed, so the 1 in the rule already reads row
  // 0's values. The first point gives 100 * 100 / 103 = 97.09; with the old value of row 1 it
  // would be 98.06.
  data.calculateLoad4T(1, {0, 1, 3});
  for (std::size_t i = 0; i < 3; ++i) {
    const Complex expected = before[0].loadData[i] * (before[0].loadData[i] / before[3].loadData[i]);
    EXPECT_NEAR(std::abs(data.traces[1].loadData[i] - expected), 0.0, 1e-12);
  }
}

TEST_F(CalculationRules, one_entry_takes_the_data_and_sets_the_taken_bit) {
  struct Case {
    void (CalibTraces::*rule)(std::uint64_t, const std::vector<std::uint64_t>&);
    std::uint32_t bit;
  };
  // The three 4-terminal rules each have a bit of their own, while both 2-terminal rules share
  // 0x4000.
  const Case cases[] = {{&CalibTraces::calculateShort4T, 0x10}, {&CalibTraces::calculateOpen4T, 0x20},
                        {&CalibTraces::calculateLoad4T, 0x40},  {&CalibTraces::calculateShort2T, 0x4000},
                        {&CalibTraces::calculateLoad2T, 0x4000}};
  for (const auto& c : cases) {
    // The fixture has already run SetUp once, so without the clear the rows would pile up and
    // earlier flags would stay in row 1.
    data.traces.clear();
    SetUp();
    const auto kept = data.traces[1];
    (data.*c.rule)(1, {1});
    EXPECT_EQ(data.traces[1].flags, c.bit);
    EXPECT_EQ(data.traces[1].shortData, kept.shortData);
  }
}

TEST_F(CalculationRules, two_terminal_rules_never_copy_the_frequencies) {
  const auto before = data.traces;
  // The values and the 2-terminal reference move from row 0 to row 2, but row 2 keeps its own
  // frequencies, unlike with the 4-terminal rules.
  data.calculateShort2T(2, {0});
  EXPECT_EQ(data.traces[2].frequency, before[2].frequency);
  EXPECT_EQ(data.traces[2].short2TData, before[0].short2TData);
  EXPECT_EQ(data.traces[2].short2TRL, before[0].short2TRL);
  EXPECT_EQ(data.traces[2].flags, CalibTraces::flag2TTaken);
  // Three entries mean a computed value, which for the 2-terminal load is marked by a different
  // bit than a value taken over.
  data.calculateLoad2T(3, {0, 1, 2});
  EXPECT_EQ(data.traces[3].frequency, before[3].frequency);
  EXPECT_EQ(data.traces[3].flags, CalibTraces::flagLoad2TComputed);
}

TEST_F(CalculationRules, empty_rules_do_nothing_and_other_lengths_or_positions_throw) {
  const auto before = data.traces;
  // An empty rule means nothing to calculate, so not even a flag is set.
  data.calculateOpen4T(1, {});
  EXPECT_EQ(data.traces[1].openData, before[1].openData);
  EXPECT_EQ(data.traces[1].flags, 0u);
  // A rule has none, one or three entries. Two are refused, and so are a source position 9 and a
  // target position 7 when there are four rows.
  EXPECT_EQ(messageOf([&] { data.calculateOpen4T(1, {0, 2}); }), "Illegal calculation rule for impedance trace.");
  EXPECT_EQ(messageOf([&] { data.calculateOpen4T(1, {0, 2, 9}); }), "Illegal calculation rule for impedance trace.");
  EXPECT_EQ(messageOf([&] { data.calculateOpen4T(7, {0}); }), "Illegal calculation rule for impedance trace.");
}

TEST(CalibTraceCheck, wrong_length_lists_become_nan_and_missing_parts_fail) {
  test::LogRecords logs;
  auto trace = test::measuredTrace(10);
  // Lists of 3 and of 0 values against 10 frequencies cannot be matched to the points, so the
  // check replaces them in the trace itself by 10 NaN values and still returns true.
  trace.loadData.resize(3);
  trace.short2TData.clear();
  EXPECT_TRUE(CalibTraces::checkCalibTrace(trace));
  ASSERT_EQ(trace.loadData.size(), 10u);
  ASSERT_EQ(trace.short2TData.size(), 10u);
  for (const auto& v : trace.loadData) {
    EXPECT_TRUE(std::isnan(v.real()) && std::isnan(v.imag()));
  }
  EXPECT_EQ(trace.openData[4], Complex(1e6 + 4, -1e7 + 4));

  // Missing ranges cannot be filled in, so this makes the trace invalid.
  trace.currentRanges.clear();
  EXPECT_FALSE(CalibTraces::checkCalibTrace(trace));
  EXPECT_EQ(logs.count(logging::Severity::status, "Calib trace is invalid as some data is missing."), 1u);
  CalibTraces::CalibTrace empty;
  EXPECT_FALSE(CalibTraces::checkCalibTrace(empty));
  // The count is still one after the second failure: a default-constructed trace is refused
  // without adding this message.
  EXPECT_EQ(logs.countContaining("Calib trace is invalid"), 1u);
}

TEST(CalibTraces, default_frequency_limits_have_eight_pairs_each) {
  CalibTraces data;
  data.writeDefaultFreqLimitsMinimumCurrentRange();
  ASSERT_EQ(data.header.freqLimit4T.size(), 8u);
  ASSERT_EQ(data.header.freqLimit2T.size(), 8u);
  // Both tables have eight pairs, but the 1e-5 entry is third in the 4-terminal table and fourth
  // in the 2-terminal one; the 4-terminal table already continues with a zero pair there.
  EXPECT_EQ(data.header.freqLimit4T[2], std::make_pair(1e-5, 1000.0));
  EXPECT_EQ(data.header.freqLimit4T[3], std::make_pair(0.0, 0.0));
  EXPECT_EQ(data.header.freqLimit2T[2], std::make_pair(1e-4, 50000.0));
  EXPECT_EQ(data.header.freqLimit2T[3], std::make_pair(1e-5, 1000.0));
}

// Builds purely real complex values, so the slopes can be compared with results worked out by
// hand.
std::vector<Complex> real(std::initializer_list<double> values) {
  std::vector<Complex> out;
  for (const double v : values) {
    out.emplace_back(v, 0.0);
  }
  return out;
}

TEST(ComplexPchip, only_an_exactly_zero_secant_forces_a_zero_slope) {
  ComplexPchip flat;
  // The secants are 1, 0 and -1. Both inner points touch the zero secant, where a harmonic mean
  // would divide by zero, so their slopes are set to 0.
  flat.precalc({0, 1, 2, 3}, real({1, 2, 2, 1}));
  ASSERT_EQ(flat.slopes.size(), 4u);
  EXPECT_EQ(flat.slopes[1], Complex(0, 0));
  EXPECT_EQ(flat.slopes[2], Complex(0, 0));

  ComplexPchip turning;
  // Secants 2 and -1 change sign, where the usual real-valued method sets the slope to 0. Complex
  // values have no sign to test, so the harmonic mean is kept: 2 / (1/2 - 1/1) = -4.
  turning.precalc({0, 1, 2}, real({1, 3, 2}));
  EXPECT_NEAR(turning.slopes[1].real(), -4.0, 1e-12);
  EXPECT_EQ(turning.slopes[1].imag(), 0.0);
}

TEST(ComplexPchip, two_points_give_the_cubic_with_zero_end_slopes) {
  ComplexPchip p;
  const std::vector<double> x = {1.0, 3.0};
  const std::vector<Complex> y = {{1.0, 2.0}, {5.0, -2.0}};
  // No precalc is called before this; the first interpolation fills the slopes that the next check
  // looks at.
  EXPECT_EQ(p.interpolateImpl(x, y, 1, 1.0), y[0]);
  EXPECT_EQ(p.slopes, std::vector<Complex>(2, Complex(0, 0)));
  // Zero end slopes: the smoothstep between the two values.
  const double s = 0.5;
  const double h = 3 * s * s - 2 * s * s * s;
  // At x = 2, halfway between 1 and 3, s is 0.5 and h = 0.75 - 0.25 = 0.5, so the result is (1 +
  // 2i) + 0.5 * (4 - 4i) = 3 + 0i.
  const Complex mid = p.interpolateImpl(x, y, 1, 2.0);
  EXPECT_NEAR(std::abs(mid - (y[0] + h * (y[1] - y[0]))), 0.0, 1e-12);
  EXPECT_NEAR(std::abs(p.interpolateImpl(x, y, 1, 3.0) - y[1]), 0.0, 1e-12);
}

TEST(ComplexPchip, fewer_than_two_points_leave_it_empty) {
  ComplexPchip p;
  // One point has no secant. The call must return with both lists empty and not throw.
  p.precalc({1.0}, {{1.0, 1.0}});
  EXPECT_TRUE(p.slopes.empty());
  EXPECT_TRUE(p.cubicCoefficients.empty());
}

TEST(CalibRange, transimpedance_gains_scale_the_current_input_range) {
  // The input range is the current range times both gains: 1e-5 * 1000 * 10 = 0.1. Without gains
  // given it equals the current range.
  EXPECT_FLOAT_EQ(detail::CalibRange(3.0f, 1e-5f, 1000, 10).currentInputRange, 0.1f);
  EXPECT_FLOAT_EQ(detail::CalibRange(3.0f, 0.01f, 100, 1).currentInputRange, 1.0f);
  const detail::CalibRange direct(1.0f, 1e-3f);
  EXPECT_EQ(direct.currentInputRange, 1e-3f);
  EXPECT_EQ(direct.loadStep4T, 2u);
  EXPECT_EQ(direct.taCurrentGain, 1);
}

TEST(ImpedanceMessages, joined_by_line_feeds_with_optional_progress) {
  detail::Messages messages;
  EXPECT_EQ(messages.getStr(false), "");
  // -1 stands for no progress reported yet, which 0 could not express.
  EXPECT_EQ(messages.progress(), -1.0);
  messages.add(detail::ImpMessageType::Info, "one");
  messages.add(detail::ImpMessageType::Error, "two");
  messages.add(0.456);
  EXPECT_EQ(messages.getStr(false), "one\ntwo");
  // The fraction is shown as a rounded percentage, 0.456 as 46%, on a line after the messages.
  EXPECT_EQ(messages.getStr(true), "one\ntwo\nProgress: 46%");
  messages.clear();
  // Clearing removes the texts but keeps the last progress, and with no texts left there is no
  // line feed in front of it.
  EXPECT_EQ(messages.getStr(true), "Progress: 46%");
}

TEST(FileDownloadCancel, throws_once_the_module_stops) {
  std::atomic<bool> stop{false};
  // The callback is given the address of the flag and sees later changes to it, so the flag has to
  // outlive the callback. Once it is set, cancel throws and does not return true.
  const FileDownloadCancelCallback callback(&stop);
  EXPECT_FALSE(callback.cancel());
  stop = true;
  EXPECT_EQ(messageOf([&] { callback.cancel(); }), "File download interrupted.");
}

TEST(JnOpenReference, incomplete_tables_give_no_reference) {
  for (const auto table : {detail::OpenReferenceTable::revision13, detail::OpenReferenceTable::revision16}) {
    const auto& rows = detail::jnOpenReferenceRows(table);
    // The tables have five rows for indices from 0 to 200, so most indices are not covered. No
    // reference is built from such a table: jnOpenReference returns an empty result, although the
    // rows themselves can be read.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows.front().index, 0u);
    EXPECT_EQ(rows.back().index, 200u);
    EXPECT_GT(rows.front().x, rows.back().x);
    EXPECT_LT(rows.front().y, rows.back().y);
    EXPECT_TRUE(detail::jnOpenReference(table).empty());
  }
  EXPECT_EQ(detail::jnOpenReferenceRows(detail::OpenReferenceTable::revision13)[2].x, 243390.49966);
  EXPECT_EQ(detail::jnOpenReferenceRows(detail::OpenReferenceTable::revision16)[4].y, -51916.413982);
}

TEST(LoadResistance, must_be_finite_and_positive) {
  EXPECT_TRUE(isUsableLoadResistance(1000.0));
  // NaN and infinity need a check of their own: infinity is greater than 0, so testing the sign
  // alone would let it pass.
  for (const double r : {0.0, -1.0, std::nan(""), HUGE_VAL}) {
    EXPECT_FALSE(isUsableLoadResistance(r)) << r;
  }
}

}  // namespace
}  // namespace vornak
