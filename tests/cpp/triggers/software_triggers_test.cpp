#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>
#include <cstring>

#include "daq/daq_test_support.hpp"
#include "modules/triggers/hw_trigger.hpp"
#include "modules/triggers/software_triggers.hpp"
#include "qvcore_nodes/event_builder.hpp"
#include "support/log_records.hpp"

namespace vornak {
namespace {

#include "triggers/filter_reference.inc"

constexpr const char* demodPath = "/dev1/demods/0/sample";

// A setting that accepts every crossing at once: no hold-off, no gating, no filter.
TriggerSetting plainSetting(std::uint64_t type, std::uint64_t edge = 1) {
  TriggerSetting setting(0);
  setting.type = type;
  setting.edge = edge;
  setting.holdoffTime = 0.0;
  setting.delay = 0.0;
  setting.source = 0;  // x
  return setting;
}

std::unique_ptr<QVEvent> demodEvent(const std::vector<std::uint64_t>& ticks, const std::vector<double>& x,
                                    const std::vector<std::uint32_t>& dio = {}) {
  std::vector<QVDemodSample> samples;
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    QVDemodSample s{};
    s.timestamp = ticks[i];
    s.x = x[i];
    s.dio = dio.empty() ? 0 : dio[i];
    s.trigger = static_cast<std::uint32_t>(100 + i);
    samples.push_back(s);
  }
  return test::makeEvent(QV_VALUE_TYPE_DEMOD_SAMPLE, demodPath, samples);
}

std::vector<std::uint64_t> times(const std::deque<TriggerTime>& found) {
  std::vector<std::uint64_t> result;
  for (const auto& t : found) {
    result.push_back(t.timestamp);
  }
  return result;
}

// Runs a trigger of the table over demodulator samples one tick apart from tick 0 (time base
// 1 s per tick unless given) and returns the trigger times.
std::vector<std::uint64_t> run(const TriggerSetting& setting, const std::vector<double>& x,
                               double timeBase = 1.0, const std::vector<std::uint32_t>& dio = {},
                               std::uint64_t first = 0) {
  auto trigger = makeSoftwareTrigger(QV_VALUE_TYPE_DEMOD_SAMPLE, setting.type, timeBase, setting);
  std::vector<std::uint64_t> ticks;
  for (std::size_t i = 0; i < x.size(); ++i) {
    ticks.push_back(first + i);
  }
  std::deque<TriggerTime> found;
  trigger->search(*demodEvent(ticks, x, dio), found, 1000, 0);
  return times(found);
}

TEST(SoftwareTriggers, rising_edge_interpolates_the_crossing_and_the_level_itself_does_nothing) {
  TriggerSetting setting = plainSetting(1);
  setting.updateHysteresis(0.2);
  qvAnalogTrigger<CoreDemodSample> trigger(1.0, setting);
  std::deque<TriggerTime> found;
  EXPECT_EQ(trigger.search(*demodEvent({0, 10, 20}, {-1.0, -0.5, 0.5}), found, 10, 0), 1u);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].timestamp, 15u);
  EXPECT_EQ(found[0].trigger, 102u);  // the trigger word of the sample that triggered

  struct Case {
    const char* name;
    std::uint64_t edge;
    int gridMode;
    std::vector<double> x;
    std::vector<std::uint64_t> expected;
  };
  const std::vector<Case> cases = {
      // A sample exactly on the level keeps the armed state; the next one still crosses.
      {"on the level", 1, 0, {-1.0, 0.0, 1.0}, {1}},
      {"on the level, no crossing", 1, 0, {-1.0, 0.0, -1.0}, {}},
      {"first sample never triggers", 1, 0, {1.0, -1.0, 1.0}, {1}},
      {"falling", 2, 0, {1.0, -1.0, 1.0, -3.0}, {0, 2}},
      {"both", 3, 0, {-1.0, 1.0, -1.0}, {0, 1}},
      // Grid mode 4 places the trigger on the sample after the crossing.
      {"no interpolation", 1, 4, {-1.0, 3.0}, {1}},
      {"interpolated", 1, 0, {-1.0, 3.0}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TriggerSetting s = plainSetting(1, c.edge);
    s.gridMode = c.gridMode;
    EXPECT_EQ(run(s, c.x), c.expected);
  }
}

TEST(SoftwareTriggers, hysteresis_rearms_and_holdoff_count_skips_crossings) {
  TriggerSetting setting = plainSetting(1);
  setting.updateHysteresis(0.5);
  // The dip to -0.2 does not re-arm: only the fall below -0.5 does.
  EXPECT_EQ(run(setting, {-1.0, 1.0, -0.2, 1.0, -0.6, 1.0}), (std::vector<std::uint64_t>{0, 4}));

  TriggerSetting holdoff = plainSetting(1);
  holdoff.holdoffCount = 2;
  // Five crossings: the first is taken, two are skipped, the fourth is taken, the fifth skipped.
  EXPECT_EQ(run(holdoff, {-1, 1, -1, 1, -1, 1, -1, 1, -1, 1}), (std::vector<std::uint64_t>{0, 6}));

  TriggerSetting timed = plainSetting(1);
  timed.holdoffTime = 3.5;  // seconds at 1 s per tick
  EXPECT_EQ(run(timed, {-1, 1, -1, 1, -1, 1, -1, 1}), (std::vector<std::uint64_t>{0, 4}));
}

TEST(SoftwareTriggers, negative_delay_gates_the_start) {
  TriggerSetting setting = plainSetting(1);
  setting.delay = -2.5;
  // Samples up to tick 2 are ignored completely; tick 3 is the first one seen.
  EXPECT_EQ(run(setting, {-1, 1, -1, -1, 1, -1, 1}), (std::vector<std::uint64_t>{3, 5}));
}

TEST(SoftwareTriggers, pulse_width_limits) {
  struct Case {
    const char* name;
    std::uint64_t edge;
    std::vector<double> x;  // one sample per millisecond tick of 0.0005 s
    bool triggers;
  };
  // Time base 0.0005 s per tick: a pulse of n samples above the level is n * 0.0005 s wide.
  const std::vector<Case> cases = {
      {"0.0005 s", 1, {-1, -1, 1, -1}, true},
      {"0.001 s, exactly max", 1, {-1, -1, 1, 1, -1}, true},
      {"0.002 s", 1, {-1, -1, 1, 1, 1, 1, -1}, false},
      {"negative pulse, positive edge", 1, {1, 1, 1, 1, 1, -1, 1}, false},
      {"negative pulse", 2, {1, 1, -1, 1}, true},
      // Pulses under way when the trigger armed, seen for 0.0005 s: too long all the same.
      {"positive pulse under way", 1, {1, -1}, false},
      {"negative pulse under way", 2, {-1, 1}, false},
      {"positive pulse after one under way", 1, {1, -1, 1, -1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TriggerSetting setting = plainSetting(3, c.edge);
    setting.pulseMin = 0.0;
    setting.pulseMax = 0.001;
    // Late ticks: a pulse that began before the trigger armed counts from tick 0 and is too long.
    EXPECT_EQ(!run(setting, c.x, 0.0005, {}, 1000).empty(), c.triggers);
  }
  TriggerSetting atMin = plainSetting(3);
  atMin.pulseMin = 0.001;
  atMin.pulseMax = 0.002;
  EXPECT_TRUE(run(atMin, {-1, -1, 1, 1, -1}, 0.0005, {}, 1000).empty());      // exactly min: out
  EXPECT_FALSE(run(atMin, {-1, -1, 1, 1, 1, -1}, 0.0005, {}, 1000).empty());  // 0.0015 s: in
}

TEST(SoftwareTriggers, digital_pattern_entered_and_left) {
  TriggerSetting setting = plainSetting(2, 3);
  setting.bits = 0b0101;
  setting.bitmask = 0b0111;
  std::vector<std::uint32_t> dio = {0b0000, 0b1000, 0b0101, 0b1101, 0b0111, 0b1111, 0b0101, 0b0001};
  // Enters at 2, the unmasked bit 3 changes nothing at 3, leaves at 4, enters again at 6, leaves at 7.
  EXPECT_EQ(run(setting, std::vector<double>(dio.size(), 0.0), 1.0, dio), (std::vector<std::uint64_t>{2, 4, 6, 7}));
  setting.edge = 1;
  EXPECT_EQ(run(setting, std::vector<double>(dio.size(), 0.0), 1.0, dio), (std::vector<std::uint64_t>{2, 6}));
}

TEST(SoftwareTriggers, change_trigger_on_plain_numbers_takes_the_callers_time_stamp) {
  TriggerSetting setting = plainSetting(5, 3);
  auto trigger = makeSoftwareTrigger(QV_VALUE_TYPE_DOUBLE_DATA, 5, 1.0, setting);
  std::deque<TriggerTime> found;
  trigger->search(*test::makeEvent(QV_VALUE_TYPE_DOUBLE_DATA, "/dev1/x", std::vector<double>{1.0}), found, 10, 7);
  trigger->search(*test::makeEvent(QV_VALUE_TYPE_DOUBLE_DATA, "/dev1/x", std::vector<double>{1.0}), found, 10, 8);
  trigger->search(*test::makeEvent(QV_VALUE_TYPE_DOUBLE_DATA, "/dev1/x", std::vector<double>{2.0}), found, 10, 9);
  trigger->search(*test::makeEvent(QV_VALUE_TYPE_INTEGER_DATA, "/dev1/x", std::vector<std::int64_t>{}), found, 10, 10);
  EXPECT_EQ(times(found), (std::vector<std::uint64_t>{9}));

  auto stamped = makeSoftwareTrigger(QV_VALUE_TYPE_INTEGER_DATA_TS, 5, 1.0, setting);
  found.clear();
  std::vector<QVIntegerDataTS> values = {{20, 5}, {21, 4}, {22, 4}, {23, 9}};
  stamped->search(*test::makeEvent(QV_VALUE_TYPE_INTEGER_DATA_TS, "/dev1/n", values), found, 10, 0);
  EXPECT_EQ(times(found), (std::vector<std::uint64_t>{21, 23}));
}

TEST(SoftwareTriggers, event_count_modes) {
  const std::vector<std::int32_t> counters = {0, 1, 2, 2, 5, 3};
  std::vector<QVCntSample> samples;
  for (std::size_t i = 0; i < counters.size(); ++i) {
    samples.push_back(QVCntSample{i, counters[i], static_cast<std::uint32_t>(i)});
  }
  const auto event = test::makeEvent(QV_VALUE_TYPE_CNT_SAMPLE, "/dev1/cnts/0/sample", samples);
  struct Case {
    std::uint64_t mode;
    std::vector<std::uint64_t> expected;
  };
  for (const Case& c : {Case{0, {0, 1, 2, 3, 4, 5}}, Case{1, {1, 2, 4}}, Case{2, {}}, Case{7, {}}}) {
    SCOPED_TRACE(c.mode);
    TriggerSetting setting = plainSetting(8);
    setting.eventcountMode = c.mode;
    auto trigger = makeSoftwareTrigger(QV_VALUE_TYPE_CNT_SAMPLE, 8, 1.0, setting);
    std::deque<TriggerTime> found;
    trigger->search(*event, found, 100, 0);
    EXPECT_EQ(times(found), c.expected);
    for (const auto& t : found) {
      EXPECT_EQ(t.trigger, t.timestamp);  // the sample's own trigger word
    }
  }
}

TEST(SoftwareTriggers, limits_and_level_finding) {
  const std::vector<double> square = {-1, 1, -1, 1, -1, 1, -1, 1};
  const std::vector<std::uint64_t> ticks = {0, 1, 2, 3, 4, 5, 6, 7};
  // Both the filtered and the discrete kinds keep the list at its limit; the endless copy
  // lifts it.
  for (std::uint64_t type : {1, 5}) {
    SCOPED_TRACE(type);
    TriggerSetting setting = plainSetting(type);
    const std::uint32_t valueType = type == 1 ? QV_VALUE_TYPE_DEMOD_SAMPLE : QV_VALUE_TYPE_DOUBLE_DATA_TS;
    std::vector<QVDoubleDataTS> stamped;
    for (std::size_t i = 0; i < square.size(); ++i) {
      stamped.push_back({ticks[i], square[i]});
    }
    const auto event = type == 1 ? demodEvent(ticks, square)
                                 : test::makeEvent(QV_VALUE_TYPE_DOUBLE_DATA_TS, "/dev1/v", stamped);
    std::deque<TriggerTime> found{TriggerTime{0, 0}};
    makeSoftwareTrigger(valueType, type, 1.0, setting)->search(*event, found, 2, 0);
    EXPECT_EQ(found.size(), 2u);
    setting.awgcontrol = true;
    found = {TriggerTime{0, 0}};
    makeSoftwareTrigger(valueType, type, 1.0, setting)->search(*event, found, 2, 0);
    EXPECT_EQ(found.size(), 5u);
  }
  // Level finding: the edge trigger finds no trigger but levels; the discrete kinds report at once.
  TriggerSetting finding = plainSetting(1);
  finding.findlevel = true;
  auto edge = makeSoftwareTrigger(QV_VALUE_TYPE_DEMOD_SAMPLE, 1, 0.05, finding);
  std::deque<TriggerTime> found;
  edge->search(*demodEvent(ticks, {0, 4, 0, 4, 0, 4, 0, 4}), found, 100, 0);
  EXPECT_TRUE(found.empty());
  EXPECT_TRUE(edge->foundLevels());
  EXPECT_DOUBLE_EQ(edge->getLevel(), 2.0);
  EXPECT_DOUBLE_EQ(edge->getHysteresis(), 0.4);
  auto digital = makeSoftwareTrigger(QV_VALUE_TYPE_DEMOD_SAMPLE, 2, 1.0, finding);
  digital->search(*demodEvent({0}, {0.0}), found, 100, 0);
  EXPECT_TRUE(digital->foundLevels());
}

TEST(SoftwareTriggers, the_table_by_value_type_and_trigger_type) {
  const TriggerSetting setting = plainSetting(1);
  struct Case {
    std::uint32_t valueType;
    std::uint64_t type;
    bool made;
  };
  const std::vector<Case> cases = {
      {1, 1, true},  {1, 5, true},   {1, 2, false}, {32, 1, true},  {2, 5, true},  {33, 1, true},
      {3, 1, true},  {3, 2, true},   {3, 3, true},  {3, 4, true},   {3, 5, false}, {3, 6, true},
      {3, 7, true},  {3, 8, false},  {4, 1, true},  {35, 1, true},  {36, 1, true}, {35, 3, false},
      {5, 1, true},  {5, 2, false},  {5, 3, true},  {5, 4, true},   {5, 7, true},  {6, 2, true},
      {6, 1, false}, {8, 1, true},   {46, 6, true}, {46, 8, true},  {46, 1, false}, {68, 2, true},
      {68, 8, false}, {7, 1, false}, {47, 6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.valueType) + "/" + std::to_string(c.type));
    EXPECT_EQ(makeSoftwareTrigger(c.valueType, c.type, 1.0, setting) != nullptr, c.made);
  }
  // A pulse-width wave never triggers.
  auto pwa = makeSoftwareTrigger(QV_VALUE_TYPE_PWA_WAVE, 1, 1.0, setting);
  std::deque<TriggerTime> found;
  auto event = test::makeEvent(QV_VALUE_TYPE_PWA_WAVE, "/dev1/pwas/0/wave");
  event->count = 1;
  EXPECT_EQ(pwa->search(*event, found, 10, 0), 0u);
}

TEST(SoftwareTriggers, scope_waves_by_sample_format_within_the_event) {
  TriggerSetting setting = plainSetting(1);
  setting.level = 0.5;
  struct Case {
    std::uint8_t format;
    std::size_t expected;
  };
  for (const Case& c : {Case{0, 2}, Case{1, 2}, Case{2, 2}, Case{3, 0}}) {
    SCOPED_TRACE(int{c.format});
    auto event = test::makeEvent(QV_VALUE_TYPE_SCOPE_WAVE, "/dev1/scopes/0/wave");
    auto& wave = *event->records.scopeWave;
    wave.dt = 2.0;
    wave.channelenable[0] = 1;
    wave.sampleformat = c.format;
    const std::vector<double> values = {0, 1, 0, 1, 0};
    wave.samplecount = static_cast<std::uint32_t>(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (c.format == 0) {
        const auto v = static_cast<std::int16_t>(values[i]);
        std::memcpy(wave.data + i * 2, &v, 2);
      } else if (c.format == 1) {
        const auto v = static_cast<std::int32_t>(values[i]);
        std::memcpy(wave.data + i * 4, &v, 4);
      } else {
        const auto v = static_cast<float>(values[i]);
        std::memcpy(wave.data + i * 4, &v, 4);
      }
    }
    event->count = 1;
    auto trigger = makeSoftwareTrigger(QV_VALUE_TYPE_SCOPE_WAVE, 1, 1.0, setting);
    std::deque<TriggerTime> found;
    trigger->search(*event, found, 100, 0);
    EXPECT_EQ(found.size(), c.expected);
    if (c.expected == 2) {
      EXPECT_EQ(times(found), (std::vector<std::uint64_t>{1, 5}));  // sample j at 2 j ticks, interpolated
    }
  }
  // A sample count beyond the event's data is cut to what the event holds.
  auto event = test::makeEvent(QV_VALUE_TYPE_SCOPE_WAVE, "/dev1/scopes/0/wave");
  event->records.scopeWave->samplecount = 0xFFFFFFFF;
  event->records.scopeWave->dt = 1.0;
  event->count = 1;
  auto trigger = makeSoftwareTrigger(QV_VALUE_TYPE_SCOPE_WAVE, 1, 1.0, setting);
  std::deque<TriggerTime> found;
  EXPECT_EQ(trigger->search(*event, found, 100, 0), 0u);
}

TEST(SoftwareTriggers, filter_matches_scipy_butter_and_lfilter) {
  test::LogRecords logs;
  double bandwidth = 500.0;  // B = 500 Hz * 2 * 100 ticks * 1 us = 0.1
  FilterWrapper<Filter2ndOrderButterworthLpIIR> filter(1e-6, bandwidth);
  const std::vector<double> x = test::lcgValues(64);
  std::vector<double> valid;
  std::size_t firstValid = 0;
  for (std::size_t k = 0; k < x.size(); ++k) {
    if (filter.apply(x[k], (k + 1) * 100)) {
      if (valid.empty()) {
        firstValid = k;
      }
      valid.push_back(filter.y1());
    }
  }
  const auto& f = filter.coefficients();
  const std::vector<double> b = {f.b0, f.b1, f.b2};
  const std::vector<double> a = {f.a0, f.a1, f.a2};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(b[i], butterB[i], 1e-12);
    EXPECT_NEAR(a[i], butterA[i], 1e-12);
  }
  // Valid once more than max(3, 1/B, 5) samples have passed since the priming (the fifth sample).
  EXPECT_EQ(firstValid, 12u);
  ASSERT_EQ(valid.size(), x.size() - firstValid);
  for (std::size_t i = 0; i < valid.size(); ++i) {
    EXPECT_NEAR(valid[i], lfilterFromPrime[firstValid - 5 + i], 1e-12) << i;
  }
  EXPECT_EQ(filter.getDecimation(), 2u);  // floor(0.25 / 0.1)

  const std::string clamp =
      "Bandwidth should be smaller than the 0.8 * Nyquist frequency to avoid instabilities.Will clamp the value.";
  EXPECT_EQ(logs.count(logging::Severity::warning, clamp), 0u);
  bandwidth = 5000.0;  // B = 1.0: clamped, logged once per design
  for (std::size_t k = 64; k < 80; ++k) {
    filter.apply(0.0, (k + 1) * 100);
  }
  EXPECT_EQ(logs.count(logging::Severity::warning, clamp), 1u);
  bandwidth = 6000.0;
  for (std::size_t k = 80; k < 96; ++k) {
    filter.apply(0.0, (k + 1) * 100);
  }
  EXPECT_EQ(logs.count(logging::Severity::warning, clamp), 2u);
  EXPECT_EQ(filter.getDecimation(), 1u);
}

TEST(SoftwareTriggers, filter_bypass_restart_and_unusable_cutoff) {
  test::LogRecords logs;
  double bandwidth = 0.0;
  FilterWrapper<Filter2ndOrderButterworthLpIIR> filter(1e-6, bandwidth);
  // Off: every sample valid, every sample a low-pass point.
  for (std::uint64_t k = 0; k < 5; ++k) {
    EXPECT_TRUE(filter.apply(static_cast<double>(k), k * 100));
    EXPECT_EQ(filter.y1(), static_cast<double>(k));
    EXPECT_EQ(filter.decimationPhase(), 0u);
  }
  // Switched on: invalid until the filter has restarted and settled.
  bandwidth = 500.0;
  std::size_t invalid = 0;
  std::uint64_t t = 500;
  while (!filter.apply(1.0, t)) {
    ++invalid;
    t += 100;
  }
  EXPECT_GT(invalid, 5u);
  // Equal time stamps give no usable cutoff: the filter keeps its design, decimation 1, one log.
  double on = 1.0;
  FilterWrapper<Filter2ndOrderButterworthLpIIR> same(1e-6, on);
  for (int k = 0; k < 20; ++k) {
    same.apply(1.0, 1000);
  }
  EXPECT_EQ(same.getDecimation(), 1u);
  EXPECT_EQ(same.coefficients().b0, 0.0);
  EXPECT_EQ(logs.countContaining("no usable cutoff"), 1u);
}

TEST(SoftwareTriggers, filtered_edge_and_tracking_see_the_low_pass) {
  // A slow ramp crosses the level; the tracking trigger measures against its own low-pass and
  // does not trigger on it, the plain edge trigger does.
  std::vector<double> ramp;
  std::vector<std::uint64_t> ticks;
  for (int k = 0; k < 400; ++k) {
    ramp.push_back(-1.0 + k * 0.01);
    ticks.push_back(static_cast<std::uint64_t>(k + 1) * 100);
  }
  TriggerSetting setting = plainSetting(1);
  setting.bandwidth = 50.0;  // B = 0.01 at 1 us ticks
  auto edge = makeSoftwareTrigger(QV_VALUE_TYPE_DEMOD_SAMPLE, 1, 1e-6, setting);
  std::deque<TriggerTime> found;
  edge->search(*demodEvent(ticks, ramp), found, 100, 0);
  ASSERT_EQ(found.size(), 1u);
  // The filtered ramp lags behind the input: the crossing comes after tick 10100.
  EXPECT_GT(found[0].timestamp, 10100u);
  qvDataChunk<CoreDouble> lowpass;
  edge->appendLowpass(lowpass);
  EXPECT_GT(lowpass.data.size(), 0u);
  EXPECT_LT(lowpass.data.size(), ramp.size() / 10);  // decimated to about 8 points per cutoff period

  // A square wave riding on an offset of 10: the edge trigger at level 0 never sees it cross,
  // the tracking trigger measures it against its low-pass baseline and triggers on each rise.
  std::vector<double> square;
  std::vector<std::uint64_t> squareTicks;
  for (int k = 0; k < 2000; ++k) {
    square.push_back(10.0 + ((k / 50) % 2 == 1 ? 1.0 : -1.0));
    squareTicks.push_back(static_cast<std::uint64_t>(k + 1) * 100);
  }
  for (std::uint64_t type : {1, 4}) {
    SCOPED_TRACE(type);
    TriggerSetting s = plainSetting(type);
    s.bandwidth = 10.0;  // B = 0.002, far below the square wave's 0.02
    s.updateHysteresis(0.1);
    auto trigger = makeSoftwareTrigger(QV_VALUE_TYPE_DEMOD_SAMPLE, type, 1e-6, s);
    found.clear();
    trigger->search(*demodEvent(squareTicks, square), found, 100, 0);
    if (type == 1) {
      EXPECT_TRUE(found.empty());
    } else {
      EXPECT_GE(found.size(), 10u);
      for (const auto& f : found) {
        EXPECT_EQ((f.timestamp / 100) % 100, 50u);  // between the last low and the first high sample
      }
    }
  }
}

}  // namespace
}  // namespace vornak
