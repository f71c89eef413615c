#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "qvcore_nodes/event_builder.hpp"
#include "qvInterface/qvCore/nodes/CoreTypes.hpp"

namespace vornak {
namespace {

using test::messageOf;

std::uint64_t bitsOf(double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof(bits));
  return bits;
}

TEST(CoreTypes, defaults_use_the_quiet_nan_pattern_for_measurements) {
  const CoreDemodSample demod;
  for (double field : {demod.x, demod.y, demod.frequency, demod.phase, demod.auxin0, demod.auxin1}) {
    EXPECT_EQ(bitsOf(field), 0x7FF8000000000000u);
  }
  EXPECT_EQ(demod.timestamp, 0u);
  EXPECT_EQ(demod.dio, 0u);
  EXPECT_EQ(demod.trigger, 0u);

  const CoreImpedanceSample impedance;
  for (double field : {impedance.realz, impedance.imagz, impedance.frequency, impedance.phase,
                       impedance.param0, impedance.param1, impedance.drive, impedance.bias}) {
    EXPECT_TRUE(std::isnan(field));
  }
  EXPECT_TRUE(std::isnan(CoreDouble{}.value));
  EXPECT_TRUE(std::isnan(CoreComplex{}.real));
  EXPECT_EQ(CoreComplex{}.imag, 0.0);
  EXPECT_TRUE(std::isnan(CoreAuxInSample{}.ch0) && std::isnan(CoreAuxInSample{}.ch1));
  EXPECT_EQ(CorePwaWave{}.harmonic, 1u);
  EXPECT_TRUE(CorePwaWave{}.bins.empty());
}

TEST(CoreTypes, event_constructors_copy_record_i_field_by_field) {
  std::vector<QVCntSample> counters(3);
  counters[2] = {77, -5, 0x10};
  auto event = test::makeEvent(QV_VALUE_TYPE_CNT_SAMPLE, "/dev1/cnts/0/sample", counters);
  const CoreCounterSample counter(*event, 2);
  EXPECT_EQ(counter.timestamp, 77u);
  EXPECT_EQ(counter.counter, -5);
  EXPECT_EQ(counter.trigger, 0x10u);

  std::vector<QVTrigSample> triggers(2);
  triggers[1] = {1, 2, 3, 4, 5, 6, 7};
  auto trigEvent = test::makeEvent(QV_VALUE_TYPE_TRIG_SAMPLE, "/dev1/t", triggers);
  const CoreTriggerSample trigger(*trigEvent, 1);
  EXPECT_EQ(trigger.timestamp, 1u);
  EXPECT_EQ(trigger.sampletick, 2u);
  EXPECT_EQ(trigger.trigger, 3u);
  EXPECT_EQ(trigger.missedtriggers, 4u);
  EXPECT_EQ(trigger.awgtrigger, 5u);
  EXPECT_EQ(trigger.dio, 6u);
  EXPECT_EQ(trigger.sequenceindex, 7u);

  QVAsyncReply reply{10, 20, 3, 0xFFFF, 42};
  const CoreAsyncReply async(reply);
  EXPECT_EQ(async.resultcode, 0xFFFFu);
  EXPECT_EQ(async.tag, 42u);
}

TEST(CoreTypes, byte_arrays_keep_exactly_their_length_including_nul_bytes) {
  auto event = test::makeEvent(QV_VALUE_TYPE_BYTE_ARRAY, "/x");
  const std::uint32_t length = 3;
  std::memcpy(event->data, &length, sizeof(length));
  std::memcpy(event->data + 4, "a\0b", 3);
  const CoreString text(*event->records.byteArray);
  EXPECT_EQ(text.value, std::string("a\0b", 3));
  EXPECT_EQ(text.timestamp, 0u);
}

TEST(CoreTypes, tree_change_name_stops_at_the_field_end_without_nul) {
  QVTreeChangeData record{};
  record.timestamp = 9;
  record.action = 2;
  std::memset(record.name, 'z', sizeof(record.name));
  const CoreTreeChange change(record);
  EXPECT_EQ(change.name, std::string(32, 'z'));
  EXPECT_EQ(change.action, 2u);

  TreeChange old{};
  old.action = 1;
  std::strcpy(old.name, "dev1");
  EXPECT_EQ(CoreTreeChange(old).name, "dev1");
}

TEST(CoreTypes, double_equality_compares_time_stamp_and_ieee_value) {
  EXPECT_TRUE(CoreDouble(5.0) == CoreDouble(5.0));
  EXPECT_FALSE(CoreDouble(1, 5.0) == CoreDouble(2, 5.0));
  EXPECT_FALSE(CoreDouble(kNaN) == CoreDouble(kNaN));
  EXPECT_TRUE(CoreDouble(3, 5.0) == 5.0);
  EXPECT_TRUE(CoreInteger(4, -2) == -2);
  EXPECT_TRUE(CoreComplex(std::complex<double>(1, 2)) == std::complex<double>(1, 2));
}

TEST(CoreTypes, pwa_sample_computes_magnitude_once_and_keeps_it) {
  CorePwaSample bin;
  bin.x = 3;
  bin.y = 4;
  EXPECT_EQ(bin.r(), 5.0);
  bin.x = 6;
  EXPECT_EQ(bin.r(), 5.0);
  EXPECT_EQ(selectSignal(bin, 2), 5.0);
}

struct SignalCase {
  std::size_t index;
  double expected;
};

template <class V>
void expectSignals(const V& value, const std::vector<SignalCase>& cases) {
  for (const auto& c : cases) {
    const double actual = selectSignal(value, c.index);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(actual)) << "index " << c.index;
    } else {
      EXPECT_DOUBLE_EQ(actual, c.expected) << "index " << c.index;
    }
  }
}

TEST(CoreTypes, select_signal_reads_the_fields_of_each_type_by_index) {
  CoreDemodSample demod(test::demod(1, 3.0));
  demod.y = 4.0;
  demod.trigger = 0xC0005;
  expectSignals(demod, {{0, 3.0}, {1, 4.0}, {2, 5.0}, {3, std::atan2(4.0, 3.0)}, {4, 3.0},
                        {5, 4.0}, {6, 7.0}, {7, 8.0}, {8, 5.0}, {9, double(0xC0005)},
                        {100, 1.0}, {101, 0.0}, {102, 1.0}, {118, 3.0}});

  expectSignals(CoreDemodSample{}, {{0, kNaN}, {3, kNaN}, {7, kNaN}, {8, 0.0}, {9, 0.0}});
  expectSignals(CoreDouble(2.5), {{0, 2.5}, {7, 2.5}});
  expectSignals(CoreInteger(-3), {{0, -3.0}, {5, -3.0}});
  expectSignals(CoreString("x"), {{0, kNaN}});
  expectSignals(CoreComplex(std::complex<double>(3, 4)),
                {{0, 3.0}, {1, 4.0}, {2, 5.0}, {3, std::atan2(4.0, 3.0)}});

  CoreCounterSample counter;
  counter.counter = -1;  // 0xFFFFFFFF as stored by the device
  counter.trigger = 0x2;
  expectSignals(counter, {{0, -1.0}, {1, 2.0}, {101, 1.0}});

  CoreImpedanceSample impedance;
  impedance.realz = 3;
  impedance.imagz = 4;
  impedance.flags = 9;
  impedance.drive = 10;
  impedance.bias = 11;
  expectSignals(impedance, {{0, 3.0}, {1, 4.0}, {2, 5.0}, {8, 9.0}, {10, 10.0}, {11, 11.0}});

  CoreTriggerSample trigger;
  trigger.trigger = 0x80;
  trigger.awgtrigger = 0x8;
  trigger.missedtriggers = 0x1;
  trigger.dio = 12;
  trigger.sequenceindex = 13;
  expectSignals(trigger, {{0, 128.0}, {1, 12.0}, {2, 13.0}, {107, 1.0}, {106, 0.0},
                          {113, 1.0}, {110, 0.0}, {120, 1.0}, {127, 0.0}});

  CorePwaWave wave;
  wave.samplecount = 6;
  wave.commensurable = 1;
  expectSignals(wave, {{1, 6.0}, {5, 1.0}, {9, 1.0}});
}

TEST(CoreTypes, select_signal_refuses_indices_outside_each_types_set) {
  struct Case {
    std::function<void()> call;
    const char* message;
  };
  const std::vector<Case> cases = {
      {[] { selectSignal(CoreComplex{}, 4); }, "Illegal signal index 4."},
      {[] { selectSignal(CoreAuxInSample{}, 2); }, "Illegal signal index 2."},
      {[] { selectSignal(CoreDemodSample{}, 99); }, "Illegal signal index 99."},
      {[] { selectSignal(CoreDemodSample{}, 119); }, "Illegal signal index 119."},
      {[] { selectSignal(CoreImpedanceSample{}, 12); }, "Illegal signal index 12."},
      {[] { selectSignal(CoreTriggerSample{}, 108); }, "Illegal signal index 108."},
      {[] { selectSignal(CoreTriggerSample{}, 114); }, "Illegal signal index 114."},
      {[] { selectSignal(CorePwaSample{}, 5); }, "Illegal signal index."},
      {[] { selectSignal(CorePwaWave{}, 10); }, "Illegal signal index."},
      {[] { selectTriggerSignal(0, 99); }, "Illegal signal index 99."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::messageOf<QVAPIException>(c.call), c.message);
  }
}

TEST(CoreTypes, trigger_signal_reads_single_bits_and_the_sequence_field) {
  EXPECT_EQ(selectTriggerSignal(0x5, 102), 1u);
  EXPECT_EQ(selectTriggerSignal(0x5, 101), 0u);
  EXPECT_EQ(selectTriggerSignal(1u << 17, 117), 1u);
  EXPECT_EQ(selectTriggerSignal(0xC0000, 118), 3u);
  EXPECT_EQ(selectTriggerSignal(0xFFFFFFFF, 118), 0x3FFFu);
}

}  // namespace
}  // namespace vornak
