/*
 * Filters streamed data per device against a time threshold that moves with each new grid point.
 * syncFilter creates one WqtliNodeDataSync per distinct device of the subscribed paths, joins
 * their outputs into one, and gives both to a heap-held MultiDeviceNodeDataSync fed by the input.
 * The grid-point callback writes a device's threshold; a pushed item finds its device by path, is
 * compared with that threshold and leaves through the device's output. Threshold and data meet
 * without a lock, so callbacks and pushes must run on the same thread.
 */
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

#include "nodes/paths_and_props/path_signal_components.hpp"
#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "modules/sweeper/wqt/wqt_node_data_stages.hpp"
#include "modules/sweeper/wqt/wqt_sweeper_parameters.hpp"
#include "nodes/paths_and_props/node_path_strings.hpp"
#include "qvInterface/qvCore/nodes/QvNode.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "qvInterface/qvCore/waves/WqtVectorData.hpp"

namespace vornak::detail {

namespace {

// The device time from which one device's data count, read at every grid-point change.
class WqtliNodeDataSync {
public:
  // Keeps references to the session and the parameters, which must therefore outlive this object.
  WqtliNodeDataSync(const DeviceSerial& serial, ClientSession& session, const ConstWqtSweeperParameters& immutables,
                    WqtSweeperParameters& mutables)
      : session_(session),
        immutables_(immutables),
        syncPath_(makeAbsolutePath(serial.toStringLowerCase(), "raw/stats/sync")),
        // After every ordinary subscriber, so that the statistics stages have started the new
        // point before the device time is taken.
        gridPointIndexSubscription_(mutables.subscribeToGridPointIndex(
            [this](std::uint64_t index) { onChangeGridNode(index); }, EvalGroup::afterOrdinary)) {}
  // The subscription's callback captures `this`, so the object must keep its address; the owner
  // holds it through a unique_ptr.
  WqtliNodeDataSync(const WqtliNodeDataSync&) = delete;
  WqtliNodeDataSync& operator=(const WqtliNodeDataSync&) = delete;

  std::uint64_t syncTimestamp() const { return syncTimestamp_; }
  const data_stream::SourceDefinition<NodeDataItem>& output() const { return output_; }

private:
  void onChangeGridNode(std::uint64_t index) {
    // The index after the last point ends the sweep: no point is measured there.
    if (index >= immutables_.gridPoints.size()) {
      // The threshold of the last measured point stays in force.
      return;
    }
    const auto nodes = session_.getNodes(NodePaths(syncPath_), 0);
    if (nodes.empty()) {
      // Thrown before the assignment below, so the previous threshold survives a failed read.
      QV_THROW(QVInternalException("Unexpected empty reply from getNodes"));
    }
    syncTimestamp_ = nodes.front()->getLatestTimeStamp();
  }

  // Nothing passes before the first grid-point change.
  std::uint64_t syncTimestamp_ = std::numeric_limits<std::uint64_t>::max();
  ClientSession& session_;
  const ConstWqtSweeperParameters& immutables_;
  data_stream::SourceDefinition<NodeDataItem> output_;
  std::string syncPath_;
  // Last member, so the callback is registered after the members it uses exist and is removed
  // before they are destroyed.
  ScopedSubscription gridPointIndexSubscription_;
};

// The start of the first block of a list of demodulator blocks; nothing for anything else.
class TimestampExtractor final : public NodeDataVisitor {
public:
  void visit(std::vector<WqtDemodulatorVectorData>& blocks) override {
    // An empty list leaves the timestamp unset, just like data of another kind.
    if (!blocks.empty()) {
      timestamp = blocks.front().extraHeader().timestamp;
    }
  }

  std::optional<std::uint64_t> timestamp;
};

// Owns the per-device thresholds, the joined output and the connections between them; as one heap
// object they live exactly as long as the input connection.
class MultiDeviceNodeDataSync {
public:
  using Syncs = std::unordered_map<DeviceSerial, std::unique_ptr<WqtliNodeDataSync>, DeviceSerialHash>;

  MultiDeviceNodeDataSync(Syncs syncs, data_stream::SourceDefinition<NodeDataItem> output,
                          std::vector<data_stream::ScopedConnection> deviceConnections)
      : syncs_(std::move(syncs)),
        output_(std::move(output)),
        deviceConnections_(std::move(deviceConnections)),
        dropped_(std::make_unique<DroppedDataWarning>("its device has no stage in the running sweep")) {}

  const data_stream::SourceDefinition<NodeDataItem>& output() const { return output_; }

  void operator()(NodeDataItem data) {
    if (!data) {
      return;
    }
    const std::string device = extractDeviceFromPath(data->path());
    // A path without a device takes the same route as an unknown device, without building a serial
    // from empty text.
    const auto found = device.empty() ? syncs_.end() : syncs_.find(DeviceSerial(device));
    if (found == syncs_.end()) {
      (*dropped_)(data->path());
      return;
    }
    TimestampExtractor extractor;
    data->accept(extractor);
    // The first block decides for the whole list: with a threshold of 1000, a list starting at 999
    // is dropped even if later blocks start after 1000, and one starting at 1000 passes. Data
    // without a timestamp passes at any time, so that the statistics stage can refuse it.
    if (extractor.timestamp && *extractor.timestamp < found->second->syncTimestamp()) {
      return;
    }
    // Pushed into the device's own output, which syncFilter connected to the joined one.
    found->second->output().push(std::move(data));
  }

private:
  Syncs syncs_;
  data_stream::SourceDefinition<NodeDataItem> output_;
  // Declared after both ends they join, so they are disconnected first on destruction.
  std::vector<data_stream::ScopedConnection> deviceConnections_;
  std::unique_ptr<DroppedDataWarning> dropped_;
};

}  // namespace

void DroppedDataWarning::operator()(const std::string& path) {
  ++dropped_;
  const auto now = std::chrono::steady_clock::now();
  // The first drop is logged at once. For drops at 0.0, 0.3, 0.6 and 1.2 s the log shows 1 at 0.0
  // s and 3 at 1.2 s; the count of a quiet spell waits for the next drop.
  if (logged_ && now - lastLog_ < std::chrono::seconds(1)) {
    return;
  }
  logging::warning() << "Sweep: dropped " << dropped_ << " streamed data item(s), the latest of " << path
                     << ", since " << reason_ << ".";
  dropped_ = 0;
  lastLog_ = now;
  logged_ = true;
}

data_stream::Source<NodeDataItem> syncFilter(data_stream::Source<NodeDataItem> input,
                                             const ConstWqtSweeperParameters& immutables,
                                             WqtSweeperParameters& mutables, ClientSession& session) {
  data_stream::SourceDefinition<NodeDataItem> output;
  MultiDeviceNodeDataSync::Syncs syncs;
  std::vector<data_stream::ScopedConnection> deviceConnections;
  for (const NodePath& path : immutables.subscribedPaths) {
    const DeviceSerial serial = DeviceSerial::fromPath(path.string());
    // Paths of the same device share one threshold, so the device is asked for its time once per
    // grid point and not once per path.
    if (syncs.contains(serial)) {
      continue;
    }
    auto sync = std::make_unique<WqtliNodeDataSync>(serial, session, immutables, mutables);
    deviceConnections.push_back(output.connectTo(sync->output().source()));
    syncs.emplace(serial, std::move(sync));
  }
  auto stage = std::make_unique<MultiDeviceNodeDataSync>(std::move(syncs), std::move(output),
                                                         std::move(deviceConnections));
  // The returned source holds the connection, so dropping it also ends the grid-point
  // subscriptions of the stage.
  return connectOwnedStage(std::move(input), std::move(stage));
}

}  // namespace vornak::detail
