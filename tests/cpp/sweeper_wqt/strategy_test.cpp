// The WQT lock-in sweep strategy on the emulator's streaming WQTLI: the module's task queue, the
// collecting of every node's statistics per point and the grid writes in between.
#include "foundation/Exception.hpp"
#include "modules/sweeper/wqt/sweep_grids.hpp"
#include "modules/sweeper/wqt/wqt_lockin_strategy.hpp"
#include "modules/sweeper/wqt/wqtli_band.hpp"
#include "support/console_log_capture.hpp"
#include "sweeper_wqt/wqt_fixture.hpp"

namespace vornak::detail {
namespace {

using test::eventually;
using test::generously;
using test::fromHex;
using test::messageOf;

using test::demod0;
const std::string demod1 = "/dev1/demods/1/sample";

class RecordingSink final : public StatisticsSink {
public:
  std::vector<std::string> paths;
  std::vector<std::uint64_t> indices;
  WqtSweeperParameters* mutables = nullptr;

private:
  void doPush(const std::string& path, const NodeStatistics& statistics) override {
    EXPECT_TRUE(std::holds_alternative<WqtDemodStatistics>(statistics));
    EXPECT_GT(std::get<WqtDemodStatistics>(statistics).size(), 0u);
    paths.push_back(path);
    indices.push_back(mutables->gridPointIndex());
  }
};

class TaskOf final : public threading::Task {
public:
  explicit TaskOf(std::function<void()> work) : work_(std::move(work)) {}

private:
  void doExecute() override { work_(); }
  std::function<void()> work_;
};

class WqtStrategy : public test::WqtEmulator {
protected:
  WqtStrategy() : immutables(*session) {
    immutables.devices.insert(DeviceSerial(1));
    immutables.gridPoints = {1e3, 2e3, 3e3};
    immutables.gridSequence = makeSweeperGridSequence(immutables.gridPoints, "oscs/0/freq", getWqtliBands());
    immutables.subscribedPaths = {NodePath(demod0), NodePath(demod1)};
    immutables.averagingSamples = 1;
    immutables.averagingTime = 0.01;
    immutables.averagingTc = 5.0;
    immutables.phaseUnwrap = false;
    sink.mutables = &mutables;
  }

  std::vector<double> frequencyWrites() {
    std::vector<double> values;
    for (const auto& entry : emulator.requestLog()) {
      const auto& e = entry.as_object();
      if (e.at("type").to_number<int>() == 8 && e.at("path").as_string() == "/dev1/oscs/0/freq") {
        const auto bytes = fromHex(std::string(e.at("payload").as_string()));
        double value = 0.0;
        std::memcpy(&value, bytes.data(), sizeof value);
        values.push_back(value);
      }
    }
    return values;
  }

  ConstWqtSweeperParameters immutables;
  WqtSweeperParameters mutables;
  SweepTasks tasks;
  RecordingSink sink;
};

TEST_F(WqtStrategy, a_point_completes_when_every_node_delivered_and_only_then_is_the_next_written) {
  test::LogCapture log(logging::Severity::warning);
  session->subscribe(NodePath(demod0));
  session->subscribe(NodePath(demod1));
  // Streamed, but recorded by no stage: dropped with a warning, the sweep goes on. Points of
  // 0.2 s each see many of its blocks.
  session->subscribe(NodePath("/dev1/demods/2/sample"));
  immutables.averagingTime = 0.2;
  std::vector<std::uint64_t> indices;
  ScopedSubscription seen(mutables.subscribeToGridPointIndex([&](std::uint64_t i) { indices.push_back(i); },
                                                             EvalGroup::ordinary));
  WqtliSweepStrategy strategy(*session, tasks, sink);
  strategy.start(immutables, mutables);
  EXPECT_EQ(strategy.remainingPoints(), 3u);
  EXPECT_EQ(tasks.numPendingTasks(), 1u);
  ASSERT_TRUE(eventually([&] {
    tasks.pollOne();
    EXPECT_LE(tasks.numPendingTasks(), 1u);
    return strategy.remainingPoints() == 0;
  }, generously));
  EXPECT_EQ(sink.paths, (std::vector<std::string>{demod0, demod1, demod0, demod1, demod0, demod1}));
  EXPECT_EQ(sink.indices, (std::vector<std::uint64_t>{0, 0, 1, 1, 2, 2}));
  EXPECT_EQ(indices, (std::vector<std::uint64_t>{0, 1, 2, 3}));
  EXPECT_EQ(frequencyWrites(), (std::vector<double>{1e3, 2e3, 3e3}));
  // The poll that completed the sweep queued no successor.
  EXPECT_EQ(tasks.numPendingTasks(), 0u);
  strategy.stop();
  EXPECT_EQ(sink.paths.size(), 6u);
  EXPECT_TRUE(log.contains("/dev1/demods/2/sample, since the running sweep has no statistics stage for it."))
      << log.text();
}

TEST_F(WqtStrategy, a_node_other_than_demodulator_samples_is_refused_before_anything_is_written) {
  immutables.subscribedPaths.insert(NodePath("/dev1/oscs/0/freq"));
  WqtliSweepStrategy strategy(*session, tasks, sink);
  EXPECT_EQ(messageOf<QVAPIException>([&] { strategy.start(immutables, mutables); }),
            "The WQTLI sweeper only supports demodulator data.");
  EXPECT_EQ(strategy.remainingPoints(), 0u);
  EXPECT_EQ(tasks.numPendingTasks(), 0u);
  EXPECT_TRUE(frequencyWrites().empty());
}

TEST_F(WqtStrategy, the_task_queue_runs_the_oldest_task_and_drops_it_also_when_it_fails) {
  std::vector<int> ran;
  tasks.pollOne();
  tasks.addTask(std::make_unique<TaskOf>([&] {
    ran.push_back(1);
    tasks.addTask(std::make_unique<TaskOf>([&] { ran.push_back(3); }));
    throw std::runtime_error("failed");
  }));
  tasks.addTask(std::make_unique<TaskOf>([&] { ran.push_back(2); }));
  EXPECT_EQ(messageOf<std::runtime_error>([&] { tasks.pollOne(); }), "failed");
  EXPECT_EQ(tasks.numPendingTasks(), 2u);
  tasks.pollOne();
  tasks.pollOne();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  tasks.addTask(std::make_unique<TaskOf>([&] { ran.push_back(4); }));
  tasks.cancelPendingTasks();
  tasks.pollOne();
  EXPECT_EQ(ran.size(), 3u);
}

}  // namespace
}  // namespace vornak::detail
