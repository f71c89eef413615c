#include "modules/sweeper/wqt/wqt_lockin_strategy.hpp"

#include <functional>
#include <map>
#include <vector>

#include "modules/sweeper/wqt/sweeper_grid_sequence_executor.hpp"
#include "modules/sweeper/wqt/wqt_node_data_stages.hpp"
#include "modules/sweeper/wqt/wqt_sweeper_parameters.hpp"
#include "qvInterface/qvCore/session/commands/PollNodeData.hpp"
#include "qvInterface/qvCore/poll/NodeDataPathDispatcher.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"

namespace vornak::detail {

namespace {

// Waits for every subscribed node's statistics of the current point, hands them on in path
// order and moves the sweep to the next point.
class WqtliStatisticsSink {
public:
  WqtliStatisticsSink(std::uint64_t expectedCount, StatisticsSink& sink, std::uint64_t& remainingPoints,
                      SweeperGridSequenceExecutor executor)
      : expectedCount_(expectedCount), sink_(sink), remainingPoints_(remainingPoints), executor_(std::move(executor)) {}

  void operator()(NodeStatisticsItem item) {
    if (remainingPoints_ == 0) {
      return;
    }
    // A node that delivers again before the others replaces its earlier statistics.
    pending_.insert_or_assign(std::move(item.first), std::move(item.second));
    if (pending_.size() < expectedCount_) {
      return;
    }
    for (const auto& [path, statistics] : pending_) {
      sink_.push(path.string(), statistics);
    }
    pending_.clear();
    --remainingPoints_;
    executor_.next();
  }

private:
  std::map<NodePath, NodeStatistics> pending_;
  std::uint64_t expectedCount_;
  StatisticsSink& sink_;
  std::uint64_t& remainingPoints_;
  SweeperGridSequenceExecutor executor_;
};

// One poll of the streamed data; while the sweep has points left it queues its successor, so
// that exactly one poll is pending and the module thread polls once per pass.
class PollSource final : public threading::Task {
public:
  PollSource(StreamingDataSource source, SweepTasks& tasks, const std::uint64_t& remainingPoints)
      : source_(std::move(source)), tasks_(tasks), remainingPoints_(remainingPoints) {}

private:
  void doExecute() override {
    source_.poll();
    if (remainingPoints_ != 0) {
      tasks_.addTask(std::make_unique<PollSource>(std::move(source_), tasks_, remainingPoints_));
    }
  }

  StreamingDataSource source_;
  SweepTasks& tasks_;
  const std::uint64_t& remainingPoints_;
};

}  // namespace

// Everything a running sweep's pipeline consists of downstream of the poll source. Members go
// in reverse order: first the connection that feeds the dispatcher (which takes the statistics
// stages with it), then the synchronisation stage, the node connections and the collecting stage.
struct WqtliSweepStrategy::Pipeline {
  std::unique_ptr<WqtliStatisticsSink> collector;
  std::vector<data_stream::ScopedConnection> nodeConnections;
  data_stream::ScopedConnection unregisteredConnection;
  data_stream::ScopedConnection connection;
};

void SweepTasks::addTask(std::unique_ptr<threading::Task> task) { tasks_.push_back(std::move(task)); }

void SweepTasks::pollOne() {
  if (tasks_.empty()) {
    return;
  }
  const std::unique_ptr<threading::Task> task = std::move(tasks_.front());
  tasks_.pop_front();
  task->execute();
}

void SweepTasks::cancelPendingTasks() { tasks_.clear(); }

StreamingDataSource::StreamingDataSource(ClientSession& session, std::chrono::milliseconds pollDuration)
    : session_(&session), pollDuration_(pollDuration) {}

void StreamingDataSource::poll() {
  PollNodeData command(pollDuration_);
  session_->execute(command);
  if (auto data = command.result()) {
    output_.push(std::move(data));
  }
}

WqtliSweepStrategy::WqtliSweepStrategy(ClientSession& session, SweepTasks& tasks, StatisticsSink& statisticsSink)
    : session_(session), tasks_(tasks), statisticsSink_(statisticsSink) {}

WqtliSweepStrategy::~WqtliSweepStrategy() { stop(); }

void WqtliSweepStrategy::stop() {
  remainingPoints_ = 0;
  pipeline_.reset();
}

void WqtliSweepStrategy::start(const ConstWqtSweeperParameters& immutables, WqtSweeperParameters& mutables) {
  stop();
  // Refused before anything is written to the devices.
  for (const NodePath& path : immutables.subscribedPaths) {
    checkSupportedNode(path);
  }
  remainingPoints_ = immutables.gridPoints.size();
  try {
    build(immutables, mutables);
  } catch (...) {
    remainingPoints_ = 0;
    throw;
  }
}

void WqtliSweepStrategy::build(const ConstWqtSweeperParameters& immutables, WqtSweeperParameters& mutables) {
  StreamingDataSource streaming(session_, immutables.pollDuration);
  auto synchronised = syncFilter(streaming.source(), immutables, mutables, session_);
  auto pipeline = std::make_unique<Pipeline>();
  // Writes point 0 and sets the index, at which the synchronisation reads the device times.
  SweeperGridSequenceExecutor executor(session_, immutables, mutables);
  pipeline->collector = std::make_unique<WqtliStatisticsSink>(immutables.subscribedPaths.size(), statisticsSink_,
                                                              remainingPoints_, std::move(executor));
  NodeDataPathDispatcher dispatcher;
  // Data of a path subscribed while the sweep runs, or still in flight from an earlier one.
  pipeline->unregisteredConnection = dispatcher.fallback().connect(
      [dropped = std::make_shared<DroppedDataWarning>("the running sweep has no statistics stage for it")](
          NodeDataItem data) {
        if (data) {
          (*dropped)(data->path());
        }
      });
  for (const NodePath& path : immutables.subscribedPaths) {
    auto statistics = transform(dispatcher.dispatch(path), path, immutables, mutables);
    pipeline->nodeConnections.push_back(std::move(statistics).connect(std::ref(*pipeline->collector)));
  }
  pipeline->connection = std::move(synchronised).connect(std::move(dispatcher));
  pipeline_ = std::move(pipeline);
  tasks_.addTask(std::make_unique<PollSource>(std::move(streaming), tasks_, remainingPoints_));
}

}  // namespace vornak::detail
