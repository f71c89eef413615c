// The synchronisation filter and the statistics stage of the WQT sweep, fed by hand-made
// demodulator blocks, with the emulator answering the device-time and time-base reads.
#include <cmath>
#include <limits>

#include "foundation/Exception.hpp"
#include "utils/data_stream/source.hpp"
#include "modules/sweeper/wqt/wqt_node_data_stages.hpp"
#include "sweeper_wqt/wqt_fixture.hpp"

namespace vornak::detail {
namespace {

using test::Block;
using test::blocks;
using test::messageOf;

using test::demod0;

class WqtStages : public test::WqtEmulator {
protected:
  WqtStages() : immutables(*session) {
    immutables.subscribedPaths.insert(NodePath(demod0));
    immutables.gridPoints = {1e3, 2e3, 3e3};
    immutables.averagingSamples = 1;
    immutables.averagingTime = 0.0;
    immutables.averagingTc = 5.0;
    immutables.phaseUnwrap = false;
  }

  ConstWqtSweeperParameters immutables;
  WqtSweeperParameters mutables;
  data_stream::SourceDefinition<NodeDataItem> input;
};

TEST_F(WqtStages, the_sync_filter_passes_a_devices_lists_from_the_device_time_read_at_each_grid_point) {
  std::vector<std::string> passed;
  auto handle = syncFilter(input.source(), immutables, mutables, *session).connect([&](NodeDataItem data) {
    passed.push_back(data->path());
  });
  // Nothing passes before the first grid point.
  input.push(blocks(demod0, {{1, 4}}));
  EXPECT_TRUE(passed.empty());

  mutables.setGridPointIndex(0);
  ASSERT_EQ(syncTicks().size(), 1u);
  const std::uint64_t sync = syncTicks().back();
  input.push(blocks(demod0, {{sync - 1, 400}}));
  EXPECT_TRUE(passed.empty()) << "a list is judged by the start of its first block";
  input.push(blocks(demod0, {{sync, 1}, {sync - 100, 1}}));
  input.push(blocks("/dev1/demods/3/sample", {}));
  input.push(blocks("/dev2/demods/0/sample", {{sync + 10, 4}}));
  EXPECT_EQ(passed, (std::vector<std::string>{demod0, "/dev1/demods/3/sample"}));
  // The index after the last point measures nothing: no device time is read there.
  mutables.setGridPointIndex(3);
  EXPECT_EQ(syncTicks().size(), 1u);

  emulator.command({{"cmd", "wqt_sync_empty"}, {"on", true}});
  EXPECT_EQ(messageOf<QVInternalException>([&] { mutables.setGridPointIndex(1); }),
            "Unexpected empty reply from getNodes");
}

TEST_F(WqtStages, only_demodulator_sample_nodes_have_a_statistics_stage) {
  struct Case {
    std::string path;
    bool supported;
  };
  for (const Case& c : std::vector<Case>{{"/dev12004/demods/0/sample", true},
                                          {"/DEV12004/DEMODS/12/SAMPLE", true},
                                          {"/dev12004/oscs/0/freq", false},
                                          {"/dev12004/scopes/0/wave", false},
                                          {"/dev12004/demods/0/sample/x", false}}) {
    EXPECT_EQ(messageOf<QVAPIException>([&] { checkSupportedNode(NodePath(c.path)); }),
              c.supported ? "no exception" : "The WQTLI sweeper only supports demodulator data.")
        << c.path;
  }
}

// What the statistics stage emitted: sample counts and the mean of x.
struct Emitted {
  std::vector<std::size_t> counts;
  std::vector<double> meanX;
};

class WqtStatisticsStage : public WqtStages {
protected:
  data_stream::ScopedConnection connect(Emitted& emitted) {
    return transform(input.source(), NodePath(demod0), immutables, mutables).connect([&](NodeStatisticsItem item) {
      EXPECT_EQ(item.first.string(), demod0);
      const auto& statistics = std::get<WqtDemodStatistics>(item.second);
      emitted.counts.push_back(statistics.size());
      emitted.meanX.push_back(statistics.x().mean());
    });
  }
};

TEST_F(WqtStatisticsStage, drops_the_first_list_and_the_settling_time_then_emits_once_the_span_suffices) {
  // 0.25 s on the 1/1024 s clock: 256 ticks; 0.01 s needs a span of more than 10 ticks.
  mutables.setSettlingTime(0.25);
  immutables.averagingTime = 0.01;
  Emitted emitted;
  auto handle = connect(emitted);
  mutables.setGridPointIndex(0);
  input.push(blocks(demod0, {{1000, 3, 1}}));
  input.push(blocks(demod0, {{1255, 3, 2}}));
  EXPECT_TRUE(emitted.counts.empty());
  input.push(blocks(demod0, {{1256, 2, 3000}}));
  EXPECT_TRUE(emitted.counts.empty()) << "4 ticks are not 0.01 s";
  EXPECT_EQ(mutables.lastGridPointSettingTimestamp(), 1256u);
  EXPECT_EQ(mutables.lastMeasuredTimestamp(), 1260u);
  input.push(blocks(demod0, {{1264, 2, 3000}}));
  input.push(blocks(demod0, {{1272, 1, 4000}}));
  ASSERT_EQ(emitted.counts, (std::vector<std::size_t>{4, 5}));
  // Raw 3000, 3001, 3000, 3001 at 1e-6, then 4000 as well.
  EXPECT_DOUBLE_EQ(emitted.meanX[0], 3000.5e-6);
  EXPECT_DOUBLE_EQ(emitted.meanX[1], (3000 + 3001 + 3000 + 3001 + 4000) * 1e-6 / 5);
  EXPECT_EQ(mutables.lastMeasuredTimestamp(), 1272u);

  // The next point starts afresh: its first list never counts.
  mutables.setGridPointIndex(1);
  input.push(blocks(demod0, {{5000, 30, 7}}));
  input.push(blocks(demod0, {{5255, 30, 7}}));
  EXPECT_EQ(emitted.counts.size(), 2u);
  input.push(blocks(demod0, {{5256, 4, 9000}}));
  ASSERT_EQ(emitted.counts.size(), 3u);
  EXPECT_EQ(emitted.counts.back(), 4u);
  EXPECT_DOUBLE_EQ(emitted.meanX.back(), 9001.5e-6);
  EXPECT_EQ(mutables.lastGridPointSettingTimestamp(), 5256u);
}

TEST_F(WqtStatisticsStage, without_settling_the_first_list_counts_once_samples_and_time_constants_suffice) {
  mutables.setSettlingTime(0.0);
  Emitted emitted;
  auto handle = connect(emitted);
  mutables.setGridPointIndex(0);
  immutables.averagingSamples = 6;
  input.push(blocks(demod0, {{100, 5, 1, 20}}));
  EXPECT_TRUE(emitted.counts.empty()) << "5 samples are fewer than 6";
  input.push(blocks(demod0, {{200, 1, 1}}));
  EXPECT_EQ(emitted.counts, (std::vector<std::size_t>{6}));

  // A demodulator of 10 ms: 5 time constants are 0.05 s, more than 51 ticks.
  immutables.averagingSamples = 1;
  DemodulatorsPropertiesMap properties;
  properties[DemodulatorKey(DeviceSerial(1), DemodulatorIndex(0))] = DemodulatorProperties{0.01, 10.0, 1};
  mutables.setDemodulatorsProperties(properties);
  mutables.setGridPointIndex(1);
  input.push(blocks(demod0, {{1000, 10, 1, 5}}));
  EXPECT_EQ(emitted.counts.size(), 1u) << "45 ticks are less than 5 time constants";
  input.push(blocks(demod0, {{1050, 2, 1, 5}}));
  ASSERT_EQ(emitted.counts.size(), 2u);
  EXPECT_EQ(emitted.counts.back(), 12u);
}

TEST_F(WqtStatisticsStage, data_other_than_demodulator_blocks_is_refused) {
  Emitted emitted;
  auto handle = connect(emitted);
  mutables.setGridPointIndex(0);
  EXPECT_EQ(messageOf<QVAPIException>([&] {
              input.push(std::make_unique<NodeDataHolder<CoreDemodSample>>(demod0, std::vector<CoreDemodSample>(3)));
            }),
            "Unsupported data format in the WQTLI sweeper.");
}

}  // namespace
}  // namespace vornak::detail
