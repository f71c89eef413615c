#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "utils/data_stream/scoped_connection.hpp"
#include "utils/data_stream/source.hpp"
#include "qvInterface/qvCore/poll/NodeData.hpp"
#include "threading/task_queue.hpp"
#include "utils/statistics/node_statistics.hpp"

namespace vornak {

class ClientSession;

namespace detail {

struct ConstWqtSweeperParameters;
class WqtSweeperParameters;

// The module's queue of sweep work: the strategy schedules, the module thread runs one task per
// pass. Module thread only.
class SweepTasks {
public:
  void addTask(std::unique_ptr<threading::Task> task);
  // Runs the oldest task, if any; it is destroyed afterwards, also when it throws.
  void pollOne();
  // Destroys every queued task without running it.
  void cancelPendingTasks();
  std::size_t numPendingTasks() const { return tasks_.size(); }

private:
  std::deque<std::unique_ptr<threading::Task>> tasks_;
};

// Receives the statistics of each completed grid point, one push per recorded node.
class StatisticsSink {
public:
  virtual ~StatisticsSink() = default;

  void push(const std::string& path, const NodeStatistics& statistics) { doPush(path, statistics); }

private:
  virtual void doPush(const std::string& path, const NodeStatistics& statistics) = 0;
};

// What drives an instrument through the grid of a sweep.
class WqtSweepStrategy {
public:
  virtual ~WqtSweepStrategy() = default;

  // Both records must outlive the running sweep (until stop).
  virtual void start(const ConstWqtSweeperParameters& immutables, WqtSweeperParameters& mutables) = 0;
  virtual void stop() = 0;
};

// The head of the sweep pipeline: polls the module's session and pushes what arrives.
class StreamingDataSource {
public:
  using Item = std::unique_ptr<NodeData>;

  StreamingDataSource(ClientSession& session, std::chrono::milliseconds pollDuration);
  StreamingDataSource(StreamingDataSource&&) noexcept = default;
  StreamingDataSource& operator=(StreamingDataSource&&) noexcept = default;

  data_stream::Source<Item> source() const { return output_.source(); }
  // Waits at most the poll duration for node data and pushes it through the pipeline.
  void poll();

private:
  ClientSession* session_;
  // Its state stays where it is when the source moves, and the pipeline with it.
  data_stream::SourceDefinition<Item> output_;
  std::chrono::milliseconds pollDuration_;
};

// The sweep of the WQT and YTG lock-ins under client control: streamed demodulator blocks pass
// a per-device synchronisation filter and one statistics stage per subscribed node; once every
// node has statistics for the point, they go to the sink and the next grid point is written.
// Everything runs on the module thread.
class WqtliSweepStrategy final : public WqtSweepStrategy {
public:
  // All three must outlive the strategy.
  WqtliSweepStrategy(ClientSession& session, SweepTasks& tasks, StatisticsSink& statisticsSink);
  ~WqtliSweepStrategy() override;

  // Stops a running sweep first, so that only one poll task exists.
  void start(const ConstWqtSweeperParameters& immutables, WqtSweeperParameters& mutables) override;
  void stop() override;

  std::uint64_t remainingPoints() const { return remainingPoints_; }

private:
  struct Pipeline;

  void build(const ConstWqtSweeperParameters& immutables, WqtSweeperParameters& mutables);

  std::uint64_t remainingPoints_ = 0;
  ClientSession& session_;
  SweepTasks& tasks_;
  StatisticsSink& statisticsSink_;
  // The stages of the running sweep; none while idle.
  std::unique_ptr<Pipeline> pipeline_;
};

}  // namespace detail
}  // namespace vornak
