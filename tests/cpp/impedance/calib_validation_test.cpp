/*
 * Checks the rules that decide whether calibration input is usable: load values against each
 * other, measured traces against their targets, and the frequency up to which a load trace holds
 * its value. Results come back as a return value or an exception and as entries in a message list,
 * and the tests look at both. Trace checks get a fresh context for each run but share one message
 * list and one header within a test, so later runs add to what earlier ones left. The bandwidth
 * index and the moving average are tested on short hand-made lists, the limits on 201-point
 * traces.
 */
#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "calib_test_data.hpp"
#include "foundation/Exception.hpp"
#include "modules/impedance/trace_validation.hpp"
#include "support/log_records.hpp"
#include "support/message_of.hpp"

namespace vornak {
namespace {

using Mode = ImpedanceCalibMode;

using test::messageOf;

TEST(LoadValueCheck, loads_must_be_distinct_from_each_other_and_from_short_and_open) {
  struct Case {
    Mode mode;
    bool highLoad;
    std::array<double, 4> r;
    std::array<double, 4> c;
    bool valid;
    std::vector<std::string> messages;
  };
  const std::string close12 = "Load values R1 and R2 are too close to each other.";
  const Case cases[] = {
      {Mode::lll, false, {10, 1000, 100000, 0}, {}, true, {}},
      {Mode::lll, false, {10, 50, 100000, 0}, {}, false, {close12}},
      {Mode::lll, false, {10, 100, 100000, 0}, {}, true, {}},  // a ratio of exactly 0.1 passes
      {Mode::lll, false, {10, 11, 12, 0}, {1e-9, 0, 0, 0}, true, {}},
      {Mode::lll, false, {10, 1000, 0, 0}, {}, false, {"Load R3 is too close to the Short. Please set it above 100m&#8486;."}},
      {Mode::lll,
       false,
       {10, 2e8, 50, 0},
       {},
       false,
       {"Load R2 is too close to the Open. Please set it below 100M&#8486;.",
        "Load values R1 and R3 are too close to each other."}},
      {Mode::sol, true, {10, 1e5, 1000, 97000}, {}, false,
       {"Second load is too small. Please use a resistor >= 100k&#8486; for second load."}},
      {Mode::sol, true, {10, 1e5, 1000, 98000}, {}, true, {}},
      {Mode::sol, false, {10, 11, 12, 0}, {}, true, {}},
  };
  for (const auto& c : cases) {
    // Records and messages start empty for each row, so nothing counted below stems from an
    // earlier one.
    test::LogRecords logs;
    detail::Messages messages;
    LoadValues loads;
    loads.mode = c.mode;
    loads.highImpedanceLoad = c.highLoad;
    loads.r = c.r;
    loads.c = c.c;
    EXPECT_EQ(validateLoadValues(loads, messages), c.valid) << c.r[0] << " " << c.r[1] << " " << c.r[2];
    std::vector<std::string> texts;
    for (const auto& [type, text] : messages.entries()) {
      EXPECT_EQ(type, detail::ImpMessageType::Info);
      texts.push_back(text);
    }
    EXPECT_EQ(texts, c.messages);
    if (!c.messages.empty()) {
      // The log spells the unit as Ohm where the message holds the HTML entity. If the first
      // message has no entity, as with close12, the bound is 0 and any count meets it.
      EXPECT_GE(logs.countContaining("Ohm"), c.messages.front().find("&#8486;") != std::string::npos ? 1u : 0u);
    }
  }
}

// Index i of the four lists describes one point, and add keeps their lengths equal.
struct Trace {
  std::vector<double> frequency;
  std::vector<double> re;
  std::vector<double> im;
  std::vector<std::uint64_t> flags;
  void add(double f, double r, double i, std::uint64_t flag = 0) {
    frequency.push_back(f);
    re.push_back(r);
    im.push_back(i);
    flags.push_back(flag);
  }
};

// A resistive trace: the same value at every point below 2 kHz.
Trace resistive(double value) {
  Trace t;
  for (const double f : {100.0, 300.0, 1000.0, 1500.0}) {
    t.add(f, value, 0.0);
  }
  return t;
}

// Each run reads mode and step anew, so a test may change them in between. The context only points
// at messages and calib: entries pile up, which is why tests read the last one, and a change to
// calib.header can be seen after the run.
class TraceCheck : public ::testing::Test {
protected:
  std::string run(const Trace& t, std::pair<double, double> target, bool twoTerminal = false,
                  bool validate = true) {
    TraceValidationContext context{mode, step, 1e-3, 1.0, &messages, &calib};
    // Turns the outcome into text: the message of the exception, or "no exception".
    return messageOf([&] { validateTrace(context, t.frequency, t.re, t.im, target, t.flags, twoTerminal, validate); });
  }
  Mode mode = Mode::sol;
  std::uint64_t step = 0;
  detail::Messages messages;
  CalibTraces calib;
};

TEST_F(TraceCheck, short_limits_follow_the_terminal_offset) {
  EXPECT_EQ(run(resistive(10.6), {0, 0}), "Too big measurement value during calibration.");
  EXPECT_EQ(run(resistive(10.4), {0, 0}), "no exception");
  EXPECT_EQ(messages.entries().back().second, "Measurement Rs = 10.40 &#8486;, (target 0 &#8486;), Ls = NaN");
  mode = Mode::internal;
  EXPECT_EQ(run(resistive(115.0), {0, 0}, true), "no exception");
  EXPECT_EQ(run(resistive(116.0), {0, 0}, true), "Too big measurement value during calibration.");
  EXPECT_EQ(messages.entries().back().second.substr(0, 17), "2T measurement Rs");
  EXPECT_EQ(run(resistive(116.0), {0, 0}, true, false), "no exception");
}

// Against 1 kOhm, a trace of 1060 is 6 % off and fails, while 1040 is 4 % off and passes. The
// advice to use a larger resistor comes with the 500 Ohm target but not with the 1 kOhm one.
TEST_F(TraceCheck, open_and_load_tolerances) {
  step = 1;
  EXPECT_EQ(run(resistive(900000.0), {1e9, 0}), "Too small measurement value during calibration.");
  step = 2;
  EXPECT_EQ(run(resistive(1060.0), {1000, 0}), "Measurement value out of tolerance. ");
  EXPECT_EQ(run(resistive(600.0), {500, 0}),
            "Measurement value out of tolerance. Try to use a calibration resistor > 1k&#8486;.");
  EXPECT_EQ(run(resistive(1040.0), {1000, 0}), "no exception");
  const auto before = messages.entries().size();
  // With a target capacitance of 10 pF, even a value a million times the target resistance passes,
  // and no message is added.
  EXPECT_EQ(run(resistive(1e9), {1000, 1e-11}), "no exception");
  EXPECT_EQ(messages.entries().size(), before);
}

TEST_F(TraceCheck, an_underflow_marks_an_open_terminal) {
  step = 2;
  Trace t = resistive(1000.0);
  // One flagged point out of four is enough, although the values meet the target exactly.
  t.flags[1] = 0x40;
  EXPECT_EQ(run(t, {1000, 0}),
            "Detected a voltage underflow indicating an open terminal on the DUT.Often observed if a 4T carrier is "
            "used for open calibration by mistake.");
}

TEST_F(TraceCheck, a_negligible_open_is_dropped_from_the_mode) {
  test::LogRecords logs;
  step = 1;
  calib.header.mode = Mode::sol;
  Trace t = resistive(2e9);
  // A 1 pF capacitance between 2 and 20 kHz.
  for (const double f : {3000.0, 5000.0, 10000.0}) {
    // The reactance is -1 / (2 pi f C), about -15.9 MOhm at 10 kHz. These points follow those
    // below 2 kHz, so the frequencies keep rising.
    t.add(f, 0.0, -1.0 / (6.283185307179586 * f * 1e-12));
  }
  EXPECT_EQ(run(t, {1e9, 0}), "no exception");
  EXPECT_EQ(calib.header.mode, Mode::sl);
  ASSERT_GE(messages.entries().size(), 2u);
  EXPECT_EQ(messages.entries().back().first, detail::ImpMessageType::Warning);
  // The display prefix of exactly 1 pF is the next smaller one.
  EXPECT_EQ(messages.entries().back().second, "Will ignore Open of User Compensation as Cp = 1000.000 fF is small.");
  EXPECT_EQ(logs.count(logging::Severity::warning,
                       "Ignore Open of User Compensation as parasitics don't differ from pure device parasitics."),
            1u);
}

TEST_F(TraceCheck, short_lists_fail_cleanly) {
  Trace t = resistive(1.0);
  // Three flags for four points: the lists must agree in length, or the trace counts as
  // incomplete.
  t.flags.pop_back();
  EXPECT_EQ(run(t, {0, 0}), "Measured trace is incomplete.");
}

TEST(ComputeBandwidth, single_and_multiple_crossings) {
  using detail::ComputeBandwidth;
  // With a limit of 4, the first list falls below it once, after index 1, which gives (true, 1). A
  // list that crosses more than once gives false with an index. The index -1 means there is no
  // crossing, and the flag then tells a list above the limit from one below it; lists of unequal
  // length also give (false, -1).
  EXPECT_EQ(ComputeBandwidth::computeIndex({5, 5, 1, 1}, 4), std::make_pair(true, 1));
  EXPECT_EQ(ComputeBandwidth::computeIndex({5, 1, 5, 1}, 4), std::make_pair(false, 2));
  EXPECT_EQ(ComputeBandwidth::computeIndex({5, 5}, 4), std::make_pair(true, -1));
  EXPECT_EQ(ComputeBandwidth::computeIndex({1, 1}, 4), std::make_pair(false, -1));
  EXPECT_EQ(ComputeBandwidth::computeIndex({5, 1}, {5}, 4), std::make_pair(false, -1));
  // Several crossings: back to the last point still above the lowest raw value before the last crossing.
  EXPECT_EQ(ComputeBandwidth::computeIndex({5, 1, 5, 4.5, 1}, {5, 3, 5, 4.5, 1}, 4.2), std::make_pair(false, 3));
}

TEST(MovingAverage, keeps_straight_lines_and_shrinks_at_both_ends) {
  const FilterZeroPhaseMovingAverage filter(5, 2);
  std::vector<double> y;
  filter.applyInternal(std::vector<double>{1, 2, 3, 4, 5, 6, 7}, y);
  EXPECT_EQ(y, (std::vector<double>{1, 2, 3, 4, 5, 6, 7}));
  // Near an end the window shrinks on both sides alike: one point at index 0, three at index 1,
  // five from index 2. The 9 therefore becomes 9 / 3 = 3 at index 1 and 9 / 5 at indices 2 to 4.
  // This symmetry is also what leaves a straight line unchanged.
  filter.applyInternal(std::vector<double>{0, 0, 9, 0, 0, 0, 0, 0}, y);
  EXPECT_EQ(y, (std::vector<double>{0, 3, 9.0 / 5, 9.0 / 5, 9.0 / 5, 0, 0, 0}));
  std::vector<std::complex<double>> z;
  // Two points are fewer than the window of five, and the output still has the length of the
  // input.
  filter.applyInternal(std::vector<std::complex<double>>{{1, 1}, {2, 2}}, z);
  EXPECT_EQ(z.size(), 2u);
}

// Both ends are included, and n must be at least 2 because n - 1 is a divisor. 201 points over
// five decades make 40 steps per decade.
std::vector<double> logGrid(double start, double stop, std::size_t n) {
  std::vector<double> f(n);
  for (std::size_t i = 0; i < n; ++i) {
    f[i] = start * std::pow(stop / start, static_cast<double>(i) / static_cast<double>(n - 1));
  }
  return f;
}

// The value halves at the corner. A corner beyond the 10 MHz end of the grid, such as 1e9, gives a
// flat trace.
CalibTraces::CalibTrace loadTrace(float range, double corner) {
  auto trace = test::measuredTrace(201, {3.0f}, {range});
  trace.frequency = logGrid(100, 1e7, 201);
  for (std::size_t i = 0; i < 201; ++i) {
    trace.loadData[i] = {trace.frequency[i] < corner ? 1000.0 : 500.0, 0.0};
  }
  return trace;
}

TEST(FrequencyLimits, the_load_trace_bandwidth_lowers_the_limit) {
  const auto trace = loadTrace(1e-3f, 3e5);
  const double limit = computeFreqLimitsMinRange(trace.loadData, trace.frequency, 1e7);
  EXPECT_LT(limit, 3e5);
  EXPECT_GT(limit, 2e5);
  EXPECT_EQ(computeFreqLimitsMinRange(trace.loadData, trace.frequency, 500), 500);  // under a decade
  EXPECT_EQ(computeFreqLimitsMinRange({}, trace.frequency, 7), 7);

  CalibTraces data;
  data.header.start = 100;
  data.header.stop = 1e7;
  data.header.points = 201;
  data.writeDefaultFreqLimitsMinimumCurrentRange();
  // Only the middle trace drops within the grid, yet entry 0 takes its limit as well as entry 1.
  // Entry 2 stands at 1000 Hz, already below that limit.
  data.traces = {loadTrace(1e-2f, 1e9), trace, loadTrace(1e-5f, 1e9)};
  EXPECT_TRUE(findFreqLimitsMinRange(data, false, 1e7));
  EXPECT_EQ(data.header.freqLimit4T[0].second, limit);
  EXPECT_EQ(data.header.freqLimit4T[1].second, limit);
  EXPECT_EQ(data.header.freqLimit4T[2], std::make_pair(1e-5, 1000.0));
  EXPECT_EQ(data.header.freqLimit2T[0].second, 1e7);
}

TEST(FrequencyLimits, too_few_points_or_entries_keep_the_table) {
  CalibTraces data;
  data.header.start = 100;
  data.header.stop = 10000;
  data.header.points = 49;
  data.writeDefaultFreqLimitsMinimumCurrentRange();
  // The header spans two decades with 49 points, and later 50 points with a single two-terminal
  // entry. Both are refused, and this copy shows that the four-terminal table did not change.
  const auto before = data.header;
  EXPECT_FALSE(findFreqLimitsMinRange(data, true, 1e7));
  data.header.points = 50;
  data.header.freqLimit2T.resize(1);
  EXPECT_FALSE(findFreqLimitsMinRange(data, true, 1e7));
  EXPECT_EQ(data.header.freqLimit4T, before.freqLimit4T);
}

}  // namespace
}  // namespace vornak
