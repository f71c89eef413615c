/*
 * Exercises the scan of trigger-stream events for edges on masked lines, from building the setting
 * to comparing the time stamps found. A test builds a setting, constructs the trigger from it,
 * passes events to search() and inspects the deque that search() appends to. The trigger remembers
 * the level of the last sample between calls, so events belong to it in time order and a new
 * scenario starts with a new trigger.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "modules/triggers/hw_trigger.hpp"
#include "qvcore_nodes/event_builder.hpp"

namespace vornak {
namespace {

// Trigger-stream samples one second apart (time base 1 s per tick) with the given words.
std::unique_ptr<QVEvent> triggerEvent(const std::vector<std::uint32_t>& words, std::uint64_t first = 10) {
  std::vector<QVTrigSample> samples;
  for (std::size_t i = 0; i < words.size(); ++i) {
    QVTrigSample sample{};
    sample.timestamp = first + i;
    sample.trigger = words[i];
    samples.push_back(sample);
  }
  return test::makeEvent(QV_VALUE_TYPE_TRIG_SAMPLE, "/dev1/triggers/streams/0/sample", samples);
}

// Hold-off time and delay are zeroed so that edge and mask alone decide; tests that need more
// change the setting before they construct the trigger from it.
TriggerSetting settingWith(std::uint64_t edge, std::int64_t mask) {
  TriggerSetting setting(0);
  setting.edge = edge;
  setting.hwtrigsource = mask;
  setting.holdoffTime = 0.0;
  setting.delay = 0.0;
  return setting;
}

std::vector<std::uint64_t> triggerTimes(const std::deque<TriggerTime>& triggers) {
  std::vector<std::uint64_t> times;
  for (const auto& t : triggers) {
    times.push_back(t.timestamp);
  }
  return times;
}

TEST(HwTrigger, edges_of_the_masked_lines) {
  struct Case {
    std::uint64_t edge;
    std::vector<std::uint64_t> samples;  // 1-based numbers of the triggering samples
  };
  // With mask 4 the words 0, 4, 4, 0, 4 rise at samples 2 and 5 and fall at sample 4. The 4 held
  // at sample 3 is no edge, and edge 3 reports both directions.
  for (const Case& c : {Case{1, {2, 5}}, Case{2, {4}}, Case{3, {2, 4, 5}}}) {
    SCOPED_TRACE(c.edge);
    const TriggerSetting setting = settingWith(c.edge, 4);
    qvHWTrigger<CoreTriggerSample> trigger(1.0, setting);
    std::deque<TriggerTime> triggers;
    EXPECT_EQ(trigger.search(*triggerEvent({0, 4, 4, 0, 4}), triggers, 100, 0), c.samples.size());
    std::vector<std::uint64_t> expected;
    for (auto n : c.samples) {
      expected.push_back(10 + n - 1);
    }
    EXPECT_EQ(triggerTimes(triggers), expected);
  }
}

TEST(HwTrigger, all_mask_bits_must_be_set_and_the_state_carries_over_events) {
  const TriggerSetting setting = settingWith(1, 0b11);
  qvHWTrigger<CoreTriggerSample> trigger(1.0, setting);
  std::deque<TriggerTime> triggers;
  trigger.search(*triggerEvent({0b00, 0b01}), triggers, 100, 0);
  EXPECT_TRUE(triggers.empty());
  // The first sample of the next event completes the mask: an edge across the two events.
  trigger.search(*triggerEvent({0b111}, 12), triggers, 100, 0);
  ASSERT_EQ(triggers.size(), 1u);
  EXPECT_EQ(triggers[0].timestamp, 12u);
  // The extra bit 0b100 lies outside the mask: it does not prevent the match, and the record keeps
  // the whole word rather than its masked part.
  EXPECT_EQ(triggers[0].trigger, 0b111u);
}

TEST(HwTrigger, the_first_sample_never_triggers_and_full_lists_stop_the_scan) {
  const TriggerSetting setting = settingWith(1, 4);
  qvHWTrigger<CoreTriggerSample> trigger(1.0, setting);
  // The entry already in the list counts towards the limit of 2, so there is room for one more:
  // the edge at 12 is taken and the one at 14 is not. The 4 at time 10 has no earlier sample to
  // rise from.
  std::deque<TriggerTime> triggers{TriggerTime{1, 0}};
  trigger.search(*triggerEvent({4, 0, 4, 0, 4}), triggers, 2, 0);
  EXPECT_EQ(triggerTimes(triggers), (std::vector<std::uint64_t>{1, 12}));

  TriggerSetting endless = settingWith(1, 4);
  // With awgcontrol the limit no longer applies: the list starts full at 1 of 1, yet the edges at
  // 12 and 14 are both appended.
  endless.awgcontrol = true;
  qvHWTrigger<CoreTriggerSample> unlimited(1.0, endless);
  std::deque<TriggerTime> all{TriggerTime{1, 0}};
  unlimited.search(*triggerEvent({4, 0, 4, 0, 4}), all, 1, 0);
  EXPECT_EQ(all.size(), 3u);
}

TEST(HwTrigger, find_level_appends_nothing_and_reports_once) {
  TriggerSetting setting = settingWith(1, 4);
  setting.findlevel = true;
  qvHWTrigger<CoreTriggerSample> trigger(1.0, setting);
  std::deque<TriggerTime> triggers;
  trigger.search(*triggerEvent({0, 4, 0, 4}), triggers, 100, 0);
  EXPECT_TRUE(triggers.empty());
  EXPECT_TRUE(trigger.foundLevels());
  // Reading the flag clears it, so a caller has to keep the first answer.
  EXPECT_FALSE(trigger.foundLevels());
}

TEST(HwTrigger, a_negative_delay_gates_the_start) {
  // Samples at 10 ... 17; the window of 2.5 s after the first covers 10, 11 and 12, and 13 only
  // sets the state.
  TriggerSetting setting = settingWith(1, 4);
  setting.delay = -2.5;
  qvHWTrigger<CoreTriggerSample> trigger(1.0, setting);
  std::deque<TriggerTime> triggers;
  trigger.search(*triggerEvent({0, 4, 0, 4, 0, 4, 0, 4}), triggers, 100, 0);
  EXPECT_EQ(triggerTimes(triggers), (std::vector<std::uint64_t>{15, 17}));
}

TEST(HwTrigger, the_hold_off_skips_edges) {
  TriggerSetting setting = settingWith(1, 4);
  // The rises are at 11, 13, 15 and 17. After an accepted edge one is skipped, so 13 and 17 drop
  // out.
  setting.holdoffCount = 1;
  qvHWTrigger<CoreTriggerSample> trigger(1.0, setting);
  std::deque<TriggerTime> triggers;
  trigger.search(*triggerEvent({0, 4, 0, 4, 0, 4, 0, 4}), triggers, 100, 0);
  EXPECT_EQ(triggerTimes(triggers), (std::vector<std::uint64_t>{11, 15}));
}

}  // namespace
}  // namespace vornak
