#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <vector>

#include "qvcore_nodes/event_builder.hpp"
#include "qvInterface/qvCore/grids/CoreTrigger.hpp"

namespace vornak {
namespace {

using test::messageOf;

// One millisecond per tick keeps the tick counts of the examples readable.
constexpr double kMillisecond = 1e-3;

// The base with the hooks a trigger kind uses.
class TestTrigger : public qvTrigger {
public:
  using qvTrigger::qvTrigger;
  using qvTrigger::takeCrossing;
  void produce(std::uint64_t ts, double value) { lowpass.emplace_back(ts, value); }
};

TEST(TriggerSetting, a_new_setting_triggers_on_rising_edges_of_the_demodulator_amplitude) {
  const TriggerSetting setting(3);
  EXPECT_EQ(setting.getIndex(), 3u);
  EXPECT_EQ(setting.type, 1u);
  EXPECT_EQ(setting.edge, 1u);
  EXPECT_EQ(setting.source, 2);
  EXPECT_EQ(setting.hwtrigsource, 4);
  EXPECT_DOUBLE_EQ(setting.holdoffTime, 0.2);
  EXPECT_DOUBLE_EQ(setting.delay, -0.001);
  EXPECT_EQ(setting.gridOperation, 1);
  EXPECT_EQ(setting.gridCols, 512u);
}

TEST(TriggerSetting, hysteresis_offsets_follow_the_enabled_edges) {
  struct Case {
    std::uint64_t edge;
    double low, high;
  };
  for (const auto& c : std::vector<Case>{{0, 0.0, 0.0}, {1, -0.5, 0.0}, {2, 0.0, 0.5}, {3, -0.5, 0.5}}) {
    TriggerSetting setting(0);
    setting.edge = c.edge;
    setting.updateHysteresis(0.5);
    EXPECT_EQ(setting.hysteresis, 0.5);
    EXPECT_EQ(setting.hysteresisLow, c.low) << c.edge;
    EXPECT_EQ(setting.hysteresisHigh, c.high) << c.edge;
  }
}

TEST(TriggerSetting, a_trigger_node_gives_the_signal_index_and_the_hardware_mask) {
  struct Case {
    const char* path;
    const char* signal;
    std::int64_t source, mask;
  };
  for (const auto& c : std::vector<Case>{{"/DEV8/DEMODS/0/SAMPLE", "X", 0, 0},
                                         {"/dev8/demods/0/sample", "frequency", 4, 0},
                                         {"/dev8/demods/0/sample", "TrigIn1", 254, 0x4},
                                         {"/dev8/cnts/0/sample", "triginhd3", 254, 0x4},
                                         {"/dev8/triggers/streams/0/sample", "trigin2", 254, 0x2},
                                         {"/dev8/auxins/0/sample", "auxin1", 7, 0}}) {
    TriggerSetting setting(0);
    setting.takeOverTriggerNode({c.path, c.signal});
    EXPECT_EQ(setting.source, c.source) << c.path << "." << c.signal;
    EXPECT_EQ(setting.hwtrigsource, c.mask) << c.path << "." << c.signal;
    EXPECT_EQ(setting.signal, c.signal);
  }

  TriggerSetting setting(0);
  EXPECT_EQ(messageOf<QVAPIException>([&] { setting.takeOverTriggerNode({"/dev8/auxins/0/sample", "x"}); }),
            "Illegal source path/signal for trigger: /dev8/auxins/0/sample.x.");
  EXPECT_EQ(messageOf<QVAPIException>([&] {
              setting.takeOverTriggerNode({"/dev8/triggers/streams/0/sample", ""});
            }),
            "Illegal source path/signal for HW trigger: /dev8/triggers/streams/0/sample.");
  EXPECT_EQ(setting.source, 2) << "a refused node changes nothing";
  EXPECT_EQ(setting.hwtrigsource, 4);
  EXPECT_TRUE(setting.signal.empty());
}

TEST(TriggerGating, a_negative_delay_gates_the_samples_of_its_length_after_the_first) {
  TriggerSetting setting(0);
  setting.delay = -0.0055;  // 5.5 ticks: 5 whole ones
  TestTrigger trigger(kMillisecond, setting);
  EXPECT_TRUE(trigger.isInitialGating(100));
  EXPECT_TRUE(trigger.isInitialGating(105));
  EXPECT_FALSE(trigger.isInitialGating(106));
  EXPECT_FALSE(trigger.isInitialGating(101)) << "gating never reopens";

  setting.delay = 0.0;
  TestTrigger undelayed(kMillisecond, setting);
  EXPECT_FALSE(undelayed.isInitialGating(100));
  setting.delay = -1.0;
  EXPECT_FALSE(undelayed.isInitialGating(101)) << "decided at the first sample";
}

TEST(TriggerGating, the_gating_window_may_span_the_wrap_of_the_time_stamps) {
  TriggerSetting setting(0);
  setting.delay = -0.005;
  TestTrigger trigger(kMillisecond, setting);
  const std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
  EXPECT_TRUE(trigger.isInitialGating(last - 1));
  EXPECT_TRUE(trigger.isInitialGating(2));
  EXPECT_FALSE(trigger.isInitialGating(4));
}

TEST(TriggerHoldOff, crossings_trigger_again_after_the_hold_off_count_and_time) {
  TriggerSetting setting(0);
  setting.holdoffCount = 2;
  setting.holdoffTime = 0.01;  // 10 ticks
  TestTrigger trigger(kMillisecond, setting);
  EXPECT_TRUE(trigger.isHoldOffFulfilled(0)) << "nothing holds off the first trigger";
  EXPECT_TRUE(trigger.takeCrossing(100));
  EXPECT_FALSE(trigger.takeCrossing(200));
  EXPECT_FALSE(trigger.takeCrossing(300));
  EXPECT_TRUE(trigger.takeCrossing(301)) << "two crossings refused, 201 ticks passed";
  EXPECT_FALSE(trigger.isHoldOffFulfilled(400));

  setting.holdoffCount = 0;
  EXPECT_FALSE(trigger.isHoldOffFulfilled(311)) << "exactly the hold-off time";
  EXPECT_TRUE(trigger.isHoldOffFulfilled(312));
}

TEST(TriggerLevelFinder, finds_the_middle_of_the_range_after_a_tenth_of_a_second) {
  struct Case {
    std::uint64_t type, edge;
    double level, hysteresis;
  };
  for (const auto& c : std::vector<Case>{{1, 1, 3.0, 0.4}, {1, 2, 3.0, 0.4}, {1, 3, 3.0, 0.8}, {4, 1, 0.0, 0.4},
                                         {7, 3, 0.0, 0.8}}) {
    TriggerSetting setting(0);
    setting.type = c.type;
    setting.edge = c.edge;
    setting.findlevel = true;
    TestTrigger trigger(kMillisecond, setting);
    trigger.levelFinder(0, 1.0);
    trigger.levelFinder(50, 5.0);
    trigger.levelFinder(100, 2.0);
    EXPECT_FALSE(trigger.foundLevels()) << "the window lasts 100 ticks";
    trigger.levelFinder(101, 3.0);
    EXPECT_TRUE(trigger.foundLevels());
    EXPECT_DOUBLE_EQ(trigger.getLevel(), c.level) << c.type << " " << c.edge;
    EXPECT_DOUBLE_EQ(trigger.getHysteresis(), c.hysteresis) << c.type << " " << c.edge;
    EXPECT_FALSE(trigger.foundLevels()) << "reported once";
  }
}

TEST(TriggerLevelFinder, starts_a_new_window_after_reporting_and_reports_only_when_asked_to) {
  TriggerSetting setting(0);
  TestTrigger trigger(kMillisecond, setting);
  trigger.levelFinder(0, 0.0);
  trigger.levelFinder(200, 10.0);
  EXPECT_FALSE(trigger.foundLevels()) << "findlevel is off";
  trigger.levelFinder(300, 20.0);
  EXPECT_DOUBLE_EQ(trigger.getLevel(), 10.0) << "the range keeps growing";
  setting.findlevel = true;
  EXPECT_TRUE(trigger.foundLevels());
  trigger.levelFinder(1000, 4.0);
  trigger.levelFinder(1050, 6.0);
  EXPECT_FALSE(trigger.foundLevels());
  trigger.levelFinder(1101, 5.0);
  EXPECT_TRUE(trigger.foundLevels());
  EXPECT_DOUBLE_EQ(trigger.getLevel(), 5.0);
  EXPECT_DOUBLE_EQ(trigger.getHysteresis(), 0.2);
}

TEST(TriggerLowpass, values_are_handed_over_once_in_order) {
  TriggerSetting setting(0);
  TestTrigger trigger(kMillisecond, setting);
  trigger.produce(1, 0.5);
  trigger.produce(2, 0.25);
  qvDataChunk<CoreDouble> chunk;
  trigger.appendLowpass(chunk);
  trigger.appendLowpass(chunk);
  ASSERT_EQ(chunk.data.size(), 2u);
  EXPECT_EQ(chunk.data[1].timestamp, 2u);
  EXPECT_EQ(chunk.data[1].value, 0.25);
}

TEST(TriggerSignal, the_source_selects_the_watched_sample_value) {
  const QVDemodSample demod{.timestamp = 0, .x = 3.0, .y = 4.0, .frequency = 5.0, .phase = 6.0,
                            .dio = 9, .trigger = 0, .auxin0 = 7.0, .auxin1 = 8.0};
  const QVImpedanceSample imp{.timestamp = 0, .realz = 3.0, .imagz = 4.0, .frequency = 5.0,
                              .phase = 6.0, .flags = 0, .trigger = 0, .param0 = 7.0, .param1 = 8.0,
                              .drive = 0.0, .bias = 0.0};
  const QVAuxInSample aux{.timestamp = 0, .ch0 = 1.5, .ch1 = 2.5};
  const double angle = std::atan2(4.0, 3.0);
  const std::vector<double> demodValues{3.0, 4.0, 5.0, angle, 5.0, 6.0, 7.0, 8.0, 9.0};
  const std::vector<double> impValues{3.0, 4.0, 5.0, angle, 5.0, 6.0, 7.0, 8.0};
  TriggerSetting setting(0);
  TestTrigger trigger(kMillisecond, setting);
  for (std::int64_t source = 0; source < 9; ++source) {
    setting.source = source;
    EXPECT_DOUBLE_EQ(trigger.getDemodSampleValue(demod), demodValues[source]) << source;
    if (source < 8) {
      EXPECT_DOUBLE_EQ(trigger.getImpedanceSampleValue(imp), impValues[source]) << source;
    }
  }
  setting.source = 6;
  EXPECT_EQ(trigger.getAuxInSampleValue(aux), 1.5);
  setting.source = 7;
  EXPECT_EQ(trigger.getAuxInSampleValue(aux), 2.5);

  for (std::int64_t source : {-1, 9, 254}) {
    setting.source = source;
    EXPECT_EQ(messageOf<QVAPIException>([&] { trigger.getDemodSampleValue(demod); }),
              "Illegal source for demodulator trigger.");
  }
  setting.source = 8;
  EXPECT_EQ(messageOf<QVAPIException>([&] { trigger.getImpedanceSampleValue(imp); }),
            "Illegal source for impedance trigger.");
  setting.source = 0;
  EXPECT_EQ(messageOf<QVAPIException>([&] { trigger.getAuxInSampleValue(aux); }),
            "Illegal source for auxin trigger.");
}

TEST(TriggerSearch, the_base_finds_nothing) {
  TriggerSetting setting(0);
  TestTrigger trigger(kMillisecond, setting);
  const auto event = test::makeEvent(QV_VALUE_TYPE_DEMOD_SAMPLE, "/dev8/demods/0/sample", test::demods({1, 2}));
  std::deque<TriggerTime> found;
  EXPECT_EQ(trigger.search(*event, found, 10, 0), 0u);
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(trigger.getIndex(), 0u);
}

}  // namespace
}  // namespace vornak
