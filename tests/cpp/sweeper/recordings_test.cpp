/*
 * Feeds synthetic measurement points into the store that collects a sweep's recordings and checks
 * the node tree that comes out. A point is a statistics object built from one sample plus a meta
 * record; append files it under a path in the last recording, while markFinished and
 * startNewRecording close one recording and open the next. The tests then read chunk headers and
 * waves through the tree. Unfilled wave entries read as NaN, which is how they tell a missing
 * point from a measured one.
 */
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "device/common/device_family.hpp"
#include "device/types/device_type.hpp"
#include "foundation/Exception.hpp"
#include "modules/common/chunk_name_generator.hpp"
#include "modules/sweeper/sweeper_data_saver.hpp"
#include "support/log_records.hpp"
#include "utils/statistics/sample_statistics.hpp"

namespace vornak {
namespace {

using detail::SweeperDataSaver;
using Node = SweeperDataSaver::Node;

const std::string demodPath = "/dev1/demods/0/sample";
const std::string otherPath = "/dev1/demods/1/sample";
using std::numbers::pi;

// The sample lies on the unit circle, so its phase is the given angle wrapped into one turn. An
// angle of 3.5 and one of 3.5 - 2 * pi give the same x and y up to rounding.
detail::NodeStatistics demodPoint(double phase) {
  detail::DemodStatistics statistics(false);
  QVDemodSample sample{};
  sample.timestamp = 1;
  sample.x = std::cos(phase);
  sample.y = std::sin(phase);
  statistics.addSample(sample);
  return statistics;
}

detail::NodeStatistics impedancePoint(double phase) {
  detail::ImpedanceStatistics statistics(false);
  QVImpedanceSample sample{};
  sample.timestamp = 1;
  sample.realz = std::cos(phase);
  sample.imagz = std::sin(phase);
  statistics.addSample(sample);
  return statistics;
}

// Grid and time stamps encode index and recording so a test can recognise a point. Index 2 of
// recording 1 gives grid 3000, timestamp 1002 and nextTimestamp 1000.
SweeperDataSaver::StatisticsMetaData meta(std::uint64_t index, std::uint64_t recording, std::uint64_t points = 4) {
  SweeperDataSaver::StatisticsMetaData m;
  m.timeBase = 1 / 60e6;
  m.grid = 1000.0 * static_cast<double>(index + 1);
  m.bandwidth = 10.0;
  m.timestamp = 1000 * recording + index;
  m.nextTimestamp = 1000 * recording;
  m.sampleCount = points;
  m.pointIndex = index;
  m.bandwidthMode = 1;
  m.demodulatorData = true;
  return m;
}

std::shared_ptr<Node> nodeAt(const CoreNodeTree& tree, const std::string& path) {
  return std::dynamic_pointer_cast<Node>(tree.at(path));
}

// Recordings of the demodulator node, each with one point, every one but the last finished.
void record(SweeperDataSaver& saver, int recordings) {
  for (int r = 0; r < recordings; ++r) {
    // The step to a new recording comes before every point but the first, so the last recording
    // stays open. Three recordings carry the nextTimestamp values 1000, 2000 and 3000.
    if (r > 0) {
      saver.markFinished();
      saver.startNewRecording();
    }
    saver.append(demodPath, demodPoint(0.1), meta(0, static_cast<std::uint64_t>(r + 1)));
  }
}

class Recordings : public ::testing::Test {
protected:
  // Must stay declared before the saver, which is constructed from it; members are initialised in
  // declaration order.
  ChunkNameGenerator names;
  SweeperDataSaver saver{names};
};

TEST_F(Recordings, the_first_point_makes_a_named_recording_with_a_wave_for_the_whole_grid) {
  auto m = meta(2, 1);
  // Under this mode the header's bandwidth has to be NaN, although the point itself carries a
  // bandwidth of 10.
  m.bandwidthMode = 2;
  saver.append(demodPath, demodPoint(0.1), m);
  const auto node = nodeAt(saver.recordings(), demodPath);
  ASSERT_EQ(node->size(), 1u);
  const auto& chunk = node->getLastDataChunk();
  EXPECT_TRUE(isValid(*chunk.header));
  // The point has timestamp 1002 and nextTimestamp 1000, so this tells which of the two the header
  // takes.
  EXPECT_EQ(chunk.header->createdtimestamp, 1000u);
  EXPECT_FALSE(chunk.header->name.empty());
  EXPECT_TRUE(std::isnan(chunk.header->bandwidth));
  ASSERT_EQ(chunk.data.size(), 1u);
  EXPECT_EQ(chunk.data[0].size(), 4u);
  EXPECT_EQ(chunk.data[0].doubleSignal("grid")[2], 3000.0);
  EXPECT_TRUE(std::isnan(chunk.data[0].doubleSignal("grid")[0]));
}

TEST_F(Recordings, a_path_first_seen_later_gets_as_many_recordings_as_the_others) {
  record(saver, 3);
  // The second path appears while the third recording is open. It gets two recordings without data
  // in front, so equal positions under both paths mean the same recording.
  saver.append(otherPath, demodPoint(0.2), meta(1, 3));
  const auto other = nodeAt(saver.recordings(), otherPath);
  ASSERT_EQ(other->size(), 3u);
  EXPECT_EQ(other->getLastDataChunk().data.size(), 1u);
  EXPECT_TRUE((*other->begin())->data.empty());
}

TEST_F(Recordings, the_history_keeps_the_newest_recordings_and_refills_after_keeping_none) {
  record(saver, 7);
  // Of the creation stamps 1000 to 7000 the five newest remain, which puts 3000 at the front. The
  // node pointer taken next is read again after the later calls, so trimming has to act on that
  // same node.
  saver.keepOnlyLastRecordings(5);
  const auto node = nodeAt(saver.recordings(), demodPath);
  ASSERT_EQ(node->size(), 5u);
  EXPECT_EQ((*node->begin())->header->createdtimestamp, 3000u);
  saver.keepOnlyLastRecordings(9);
  EXPECT_EQ(node->size(), 5u);
  saver.keepOnlyLastRecordings(0);
  EXPECT_EQ(node->size(), 0u);
  EXPECT_TRUE(saver.containsEmptyNodes());
  // A node without recordings makes this check throw, whereas a saver without nodes just answers
  // false.
  EXPECT_THROW(saver.containsOnlyValidNodes(), QVAPIException);
  saver.append(demodPath, demodPoint(0.1), meta(0, 9));
  EXPECT_EQ(nodeAt(saver.recordings(), demodPath)->size(), 1u);
}

TEST_F(Recordings, an_empty_saver_has_neither_empty_nor_only_valid_nodes) {
  EXPECT_FALSE(saver.containsEmptyNodes());
  EXPECT_FALSE(saver.containsOnlyValidNodes());
  record(saver, 1);
  EXPECT_TRUE(saver.containsOnlyValidNodes());
  // The new recording has no point yet and therefore no valid header.
  saver.startNewRecording();
  EXPECT_FALSE(saver.containsOnlyValidNodes());
}

TEST_F(Recordings, handing_over_a_running_recording_keeps_a_copy_that_later_points_fill) {
  saver.append(demodPath, demodPoint(0.1), meta(0, 1));
  CoreNodeTree read;
  // With true the saver hands out the data and keeps a copy to go on filling; with false, further
  // down, it ends up empty.
  saver.moveDataTo(read, true);
  saver.append(demodPath, demodPoint(0.1), meta(1, 1));
  // The reference outlives the temporary pointer because the tree still owns the node. Its entry 1
  // stays NaN, since the second point went to the saver's copy.
  const auto& handed = nodeAt(read, demodPath)->getLastDataChunk().data[0];
  EXPECT_TRUE(std::isnan(handed.doubleSignal("grid")[1]));
  const auto& kept = nodeAt(saver.recordings(), demodPath)->getLastDataChunk();
  EXPECT_EQ(kept.data[0].doubleSignal("grid")[0], 1000.0);
  EXPECT_EQ(kept.data[0].doubleSignal("grid")[1], 2000.0);
  EXPECT_EQ(kept.header->createdtimestamp, 1000u);

  CoreNodeTree finished;
  saver.moveDataTo(finished, false);
  EXPECT_TRUE(saver.empty());
  CoreNodeTree nothing;
  saver.moveDataTo(nothing, false);
  EXPECT_TRUE(nothing.empty());
}

TEST_F(Recordings, finishing_and_clearing_act_on_the_last_recording_only) {
  record(saver, 2);
  saver.markFinished();
  saver.startNewRecording();
  saver.append(demodPath, demodPoint(0.1), meta(0, 3));
  // The third recording is unfinished and loses its wave and valid header but keeps its place, so
  // the size stays 3.
  saver.clearLastUnfinishedRecordingData();
  const auto node = nodeAt(saver.recordings(), demodPath);
  ASSERT_EQ(node->size(), 3u);
  EXPECT_FALSE(isValid(*node->getLastChunkHeader()));
  EXPECT_TRUE(node->getLastDataChunk().data.empty());
  EXPECT_TRUE(isFinished(*node->getPreviousDataChunk().header));
}

TEST_F(Recordings, unwrapping_makes_the_phase_of_demodulator_and_impedance_points_continuous) {
  test::LogRecords logs;
  // The angles are 3.0, about -2.78 and about -2.28. Unwrapping adds 2 * pi to the last two, which
  // gives 3.0, 3.5 and 4.0.
  const double phases[] = {3.0, 3.0 + 0.5 - 2 * pi, 3.0 + 1.0 - 2 * pi};
  for (std::uint64_t i = 0; i < 3; ++i) {
    auto m = meta(i, 1, 3);
    m.phaseUnwrap = true;
    saver.append(demodPath, demodPoint(phases[i]), m);
    saver.append(otherPath, impedancePoint(phases[i]), m);
  }
  const auto& demod = nodeAt(saver.recordings(), demodPath)->getLastDataChunk().data[0];
  const auto& impedance = nodeAt(saver.recordings(), otherPath)->getLastDataChunk().data[0];
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(demod.doubleSignal("phase")[i], 3.0 + 0.5 * static_cast<double>(i), 1e-9) << i;
    EXPECT_NEAR(impedance.doubleSignal("phasez")[i], 3.0 + 0.5 * static_cast<double>(i), 1e-9) << i;
  }
  EXPECT_EQ(demod.header().flags & 1, 1);
  EXPECT_EQ(logs.countContaining("not found"), 0u);
}

TEST_F(Recordings, a_copy_for_a_save_needs_the_device_and_is_whole_while_points_are_appended_meanwhile) {
  CoreNodeTree copy;
  DeviceType device;
  record(saver, 1);
  // Without a device the copy is refused and the target tree stays untouched.
  EXPECT_FALSE(saver.copyForSave(copy, device));
  EXPECT_TRUE(copy.empty());
  saver.setDevice(DeviceType(DeviceFamily::VRX));
  // The module thread appends points of new recordings while a caller copies.
  std::thread appending([&] {
    for (std::uint64_t r = 2; r < 200; ++r) {
      saver.markFinished();
      saver.startNewRecording();
      for (std::uint64_t p = 0; p < 4; ++p) {
        saver.append(demodPath, demodPoint(0.1), meta(p, r));
      }
    }
  });
  std::size_t last = 0;
  for (int k = 0; k < 200; ++k) {
    CoreNodeTree taken;
    ASSERT_TRUE(saver.copyForSave(taken, device));
    const auto node = nodeAt(taken, demodPath);
    // Recordings are added and none dropped meanwhile, so a shrinking count would mean a torn
    // copy.
    ASSERT_GE(node->size(), last);
    last = node->size();
    for (const auto& chunk : *node) {
      ASSERT_LE(chunk->data.size(), 1u);
    }
  }
  appending.join();
  EXPECT_EQ(device.family(), DeviceFamily::VRX);
}

}  // namespace
}  // namespace vornak
