// The WQT sweep's statistics sink: where a point lands in the recording's wave and how it is
// described, for the emulator's WQTLI (dev1) and YTGLI (dev2).
#include <cmath>

#include "modules/common/chunk_name_generator.hpp"
#include "modules/sweeper/wqt/wqt_statistics_sink.hpp"
#include "sweeper_wqt/wqt_fixture.hpp"

namespace vornak::detail {
namespace {

using Node = SweeperDataSaver::Node;

class WqtStatisticsSinkTest : public test::WqtEmulator {
protected:
  WqtStatisticsSinkTest() : immutables(*session) {
    immutables.scan = 1;
    immutables.bandwidthControl = 0;
    immutables.phaseUnwrap = false;
  }

  // One point of x = value at every grid index in execution order.
  void sweep(const std::string& path, std::uint64_t scan) {
    immutables.scan = scan;
    for (std::uint64_t i = 0; i < immutables.gridPoints.size(); ++i) {
      mutables.setGridPointIndex(i);
      WqtDemodStatistics statistics(false);
      statistics.addPair(static_cast<std::int64_t>(immutables.gridPoints[i]), 0, 1.0);
      sink.push(path, NodeStatistics(statistics));
    }
  }
  const CoreSweeperWave& waveOf(const std::string& path) {
    const auto node = std::dynamic_pointer_cast<Node>(sink.recordings().recordings().at(path));
    return node->getLastDataChunk().data.back();
  }

  ChunkNameGenerator names;
  ConstWqtSweeperParameters immutables;
  WqtSweeperParameters mutables;
  WqtSweeperStatisticsSink sink{immutables, mutables, names};
};

TEST_F(WqtStatisticsSinkTest, a_binary_scan_places_points_in_ascending_grid_order_other_scans_in_execution_order) {
  immutables.gridPoints = {10, 50, 30, 20, 40};
  sweep("/dev1/demods/0/sample", 1);
  EXPECT_EQ(waveOf("/dev1/demods/0/sample").doubleSignals().at("grid"), (std::vector<double>{10, 20, 30, 40, 50}));
  EXPECT_EQ(waveOf("/dev1/demods/0/sample").doubleSignals().at("x"), (std::vector<double>{10, 20, 30, 40, 50}));
  sweep("/dev1/demods/1/sample", 0);
  EXPECT_EQ(waveOf("/dev1/demods/1/sample").doubleSignals().at("grid"), (std::vector<double>{10, 50, 30, 20, 40}));
}

TEST_F(WqtStatisticsSinkTest, points_carry_settling_timing_filter_and_a_centre_frequency_only_for_the_wqtli) {
  immutables.gridPoints = {1e3, 2e3};
  mutables.setSettlingTime(0.25);
  mutables.setLastGridPointSettingTimestamp(5000);
  DemodulatorsPropertiesMap properties;
  properties[DemodulatorKey(DeviceSerial(1), DemodulatorIndex(0))] = DemodulatorProperties{0.001, 79.6, 4};
  mutables.setDemodulatorsProperties(properties);
  sweep("/dev1/demods/0/sample", 0);
  sweep("/dev1/demods/1/sample", 0);
  sweep("/dev2/demods/0/sample", 0);

  const auto& described = waveOf("/dev1/demods/0/sample");
  EXPECT_EQ(described.header().sampleformat, CoreSweeperWave::WQT_DEMOD);
  EXPECT_EQ(described.doubleSignals().at("tc"), (std::vector<double>{0.001, 0.001}));
  EXPECT_EQ(described.doubleSignals().at("bandwidth"), (std::vector<double>{79.6, 79.6}));
  EXPECT_EQ(described.doubleSignals().at("settling"), (std::vector<double>{0.25, 0.25}));
  // 0.25 s on the 1/1024 s clock.
  EXPECT_EQ(described.uint64Signals().at("nexttimestamp"), (std::vector<std::uint64_t>{5256, 5256}));
  // No grid point of this sweep set a centre frequency.
  EXPECT_TRUE(std::isnan(described.doubleSignals().at("centerfrequency")[0]));

  const auto& unknown = waveOf("/dev1/demods/1/sample");
  EXPECT_TRUE(std::isnan(unknown.doubleSignals().at("bandwidth")[0]));
  EXPECT_TRUE(std::isnan(unknown.doubleSignals().at("tc")[0]));
  EXPECT_EQ(waveOf("/dev2/demods/0/sample").header().sampleformat, CoreSweeperWave::BASIC_DEMOD);
}

}  // namespace
}  // namespace vornak::detail
