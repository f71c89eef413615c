#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "nodes/paths_and_props/node_path.hpp"
#include "utils/data_stream/attachments_container.hpp"
#include "utils/data_stream/scoped_connection.hpp"
#include "utils/data_stream/source.hpp"
#include "qvInterface/qvCore/poll/NodeData.hpp"
#include "utils/statistics/node_statistics.hpp"

namespace vornak {

class ClientSession;

namespace detail {

struct ConstWqtSweeperParameters;
class WqtSweeperParameters;

using NodeDataItem = std::unique_ptr<NodeData>;
using NodeStatisticsItem = std::pair<NodePath, NodeStatistics>;

// Per device of the subscribed paths, drops the demodulator blocks measured before the current
// grid point was set on the device: at every grid-point change (after all ordinary subscribers)
// the device's time is read from its "raw/stats/sync" node, and a list of blocks passes only
// when its first block starts at or after that time. Nothing passes before the first change.
// Data of other devices is dropped with a warning. QVInternalException "Unexpected empty reply
// from getNodes" from the grid-point change when the sync node answers nothing.
data_stream::Source<NodeDataItem> syncFilter(data_stream::Source<NodeDataItem> input,
                                             const ConstWqtSweeperParameters& immutables,
                                             WqtSweeperParameters& mutables, ClientSession& session);

// QVAPIException "The WQTLI sweeper only supports demodulator data." unless the path is a
// demodulator sample node ("/devN/demods/K/sample").
void checkSupportedNode(const NodePath& path);

// The statistics stage of one demodulator sample node: drops the blocks of the settling time of
// each grid point, accumulates the rest and emits (path, statistics) whenever the point holds
// enough samples over enough time; every grid-point change starts afresh. Pushed data that is
// not a list of demodulator blocks fails with QVAPIException "Unsupported data format in the
// WQTLI sweeper.".
data_stream::Source<NodeStatisticsItem> transform(data_stream::Source<NodeDataItem> input, NodePath path,
                                                  const ConstWqtSweeperParameters& immutables,
                                                  WqtSweeperParameters& mutables);

// The sink of a stage that lives on the heap, so that the stage keeps its address (and its
// output's consumers their producer) while the connection that owns it moves.
template <class Stage>
struct OwningSink {
  std::unique_ptr<Stage> stage;

  template <class T>
  void operator()(T value) {
    (*stage)(std::move(value));
  }
};

// Connects `input` to `stage`, which the connection then owns, and returns the stage's output;
// the output keeps the connection, and with it the stage, alive.
template <class In, class Stage>
auto connectOwnedStage(data_stream::Source<In> input, std::unique_ptr<Stage> stage) {
  const Stage& made = *stage;
  auto connection =
      std::make_shared<data_stream::ScopedConnection>(std::move(input).connect(OwningSink<Stage>{std::move(stage)}));
  AttachmentsContainer attachments;
  attachments.add(std::move(connection));
  return made.output().source(std::move(attachments));
}

// Logs that streamed data was dropped for a path the sweep has no stage for, at most once per
// second with the number dropped meanwhile, so that a stream of it does not flood the log.
class DroppedDataWarning {
public:
  explicit DroppedDataWarning(std::string reason) : reason_(std::move(reason)) {}

  void operator()(const std::string& path);

private:
  std::string reason_;
  std::uint64_t dropped_ = 0;
  std::chrono::steady_clock::time_point lastLog_{};
  bool logged_ = false;
};

}  // namespace detail
}  // namespace vornak
