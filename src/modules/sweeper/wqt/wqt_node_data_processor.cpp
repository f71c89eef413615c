/*
 * Turns the demodulator data of one node into statistics for each grid point. The processor passes
 * every item to an extractor, which discards lists that begin before the settling time is over and
 * accumulates the others. Once there are enough samples over a long enough time, the processor
 * pushes the statistics on. It does not clear them itself: the extractor starts afresh when the
 * grid-point index is published.
 */
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include <boost/regex.hpp>

#include "foundation/Exception.hpp"
#include "foundation/never_destroyed.hpp"
#include "modules/sweeper/wqt/relative_path.hpp"
#include "modules/sweeper/wqt/wqt_node_data_stages.hpp"
#include "modules/sweeper/wqt/wqt_sweeper_parameters.hpp"
#include "nodes/paths_and_props/node_path_strings.hpp"
#include "qvInterface/qvCore/waves/WqtVectorData.hpp"
#include "utils/timestamp.hpp"

namespace vornak::detail {

namespace {

// Accumulates the settled demodulator blocks of the current grid point.
class NodeDataExtractor final : public NodeDataVisitor {
public:
  NodeDataExtractor(const ConstWqtSweeperParameters& immutables, WqtSweeperParameters& mutables, double timebase)
      : statistics(immutables.phaseUnwrap),
        immutables_(immutables),
        mutables_(mutables),
        timebase_(timebase),
        gridPointIndexSubscription_(mutables.subscribeToGridPointIndex(
            [this](std::uint64_t) { startPoint(); }, EvalGroup::ordinary)) {}
  // The subscription's callback holds this object's address, so it must not be copied; declaring
  // these also rules out an implicit move.
  NodeDataExtractor(const NodeDataExtractor&) = delete;
  NodeDataExtractor& operator=(const NodeDataExtractor&) = delete;

  void visit(std::vector<WqtDemodulatorVectorData>& blocks) override {
    // Set for an empty list too, so that it is not reported as an unsupported format.
    dataSeen = true;
    if (blocks.empty()) {
      return;
    }
    // A list is judged by its first block: with a positive settling time the first list of a
    // point never counts.
    const std::uint64_t start = blocks.front().extraHeader().timestamp;
    // The first list after an index change fixes the deadline. The division gives ticks, rounded
    // up so that settling is not cut short: with 1000.2 ticks and a first list at 5000, lists
    // starting at 6001 or later count.
    if (!settledTimestamp_) {
      settledTimestamp_ = start + utils::castDoubleTimestamp(std::ceil(mutables_.settlingTime() / timebase_));
    }
    if (start < *settledTimestamp_) {
      return;
    }
    for (const WqtDemodulatorVectorData& block : blocks) {
      statistics.addVectorData(block);
    }
    if (!firstTimestamp_) {
      firstTimestamp_ = start;
      // The maximum is shared by the extractors of all nodes: first accepted starts of 100 and 120
      // leave 120, whichever arrives first.
      mutables_.setLastGridPointSettingTimestamp(std::max(mutables_.lastGridPointSettingTimestamp(), start));
    }
    const WqtDemodulatorVectorData& last = blocks.back();
    const std::uint64_t count = last.getXyView().count;
    // The block's timestamp is that of its first sample: at 1000 with dt 10 and 5 samples the last
    // one lies at 1040. The check for 0 keeps the unsigned count from wrapping.
    lastTimestamp_ = last.extraHeader().timestamp + last.extraHeader().dt * (count == 0 ? 0 : count - 1);
    mutables_.setLastMeasuredTimestamp(*lastTimestamp_);
  }

  // Seconds between the first accepted sample and the last one; 0 before any.
  double measuredDuration() const {
    if (!firstTimestamp_ || !lastTimestamp_) {
      return 0.0;
    }
    return static_cast<double>(*lastTimestamp_ - *firstTimestamp_) * timebase_;
  }

  WqtDemodStatistics statistics;
  bool dataSeen = false;

private:
  void startPoint() {
    // Without this reset the new point would reuse the old deadline, already passed, and accept
    // unsettled data.
    settledTimestamp_.reset();
    firstTimestamp_.reset();
    lastTimestamp_.reset();
    statistics = WqtDemodStatistics(immutables_.phaseUnwrap);
  }

  const ConstWqtSweeperParameters& immutables_;
  WqtSweeperParameters& mutables_;
  double timebase_;
  std::optional<std::uint64_t> settledTimestamp_;
  std::optional<std::uint64_t> firstTimestamp_;
  std::optional<std::uint64_t> lastTimestamp_;
  // Declared last and so destroyed first, before the members its callback resets.
  ScopedSubscription gridPointIndexSubscription_;
};

class WqtliNodeDataProcessor {
public:
  WqtliNodeDataProcessor(const ConstWqtSweeperParameters& immutables, WqtSweeperParameters& mutables,
                         NodePath path)
      : immutables_(immutables),
        mutables_(mutables),
        device_(DeviceSerial::fromPath(path.string())),
        extractor_(immutables, mutables, immutables.deviceProps.timebase(device_)),
        path_(std::move(path)),
        demodulatorIndex_(getDemodulatorIndex(path_)) {}

  const data_stream::SourceDefinition<NodeStatisticsItem>& output() const { return output_; }

  void operator()(NodeDataItem data) {
    extractor_.dataSeen = false;
    data->accept(extractor_);
    if (!extractor_.dataSeen) {
      QV_THROW(QVAPIException("Unsupported data format in the WQTLI sweeper."));
    }
    // Statistics that fall short are kept, and the next item adds to them.
    if (extractor_.statistics.size() < immutables_.averagingSamples) {
      return;
    }
    // Comparisons with NaN are false, so an unknown duration never holds the point back.
    if (requiredDuration() > extractor_.measuredDuration()) {
      return;
    }
    // In the sweep strategy this push can advance the grid-point index before it returns, which
    // resets the extractor; the item therefore gets its own NodeStatistics. Until the index moves,
    // each further item pushes again with the grown statistics.
    output_.push(NodeStatisticsItem(path_, NodeStatistics(extractor_.statistics)));
  }

private:
  double requiredDuration() const {
    if (demodulatorIndex_) {
      const auto& properties = mutables_.demodulatorsProperties();
      const auto found = properties.find(DemodulatorKey(device_, *demodulatorIndex_));
      if (found != properties.end()) {
        // With an averagingTc of 15 and a time constant of 0.01 s this is 0.15 s, which wins over
        // an averaging time of 0.1 s.
        const double byTc = immutables_.averagingTc * found->second.timeConstant;
        // std::max returns its first argument when that is NaN, so an unknown time constant has to
        // be caught here to fall back on the averaging time.
        if (!std::isnan(byTc)) {
          return std::max(byTc, immutables_.averagingTime);
        }
      }
    }
    return immutables_.averagingTime;
  }

  const ConstWqtSweeperParameters& immutables_;
  WqtSweeperParameters& mutables_;
  // Members are initialised in this order: the extractor needs the device for its timebase, and
  // both must be built before path_ takes over the constructor's path.
  DeviceSerial device_;
  NodeDataExtractor extractor_;
  data_stream::SourceDefinition<NodeStatisticsItem> output_;
  NodePath path_;
  // None for an index of more than one digit: only the averaging time then counts.
  std::optional<DemodulatorIndex> demodulatorIndex_;
};

}  // namespace

void checkSupportedNode(const NodePath& path) {
  static const auto& demodulatorSample = neverDestroyed<boost::regex>(
      "demods/[0-9]+/sample", boost::regex::perl | boost::regex::icase);
  // The whole relative path must match, in upper or lower case.
  if (!boost::regex_match(getRelativePath(path.string()), demodulatorSample)) {
    QV_THROW(QVAPIException("The WQTLI sweeper only supports demodulator data."));
  }
}

data_stream::Source<NodeStatisticsItem> transform(data_stream::Source<NodeDataItem> input, NodePath path,
                                                  const ConstWqtSweeperParameters& immutables,
                                                  WqtSweeperParameters& mutables) {
  checkSupportedNode(path);
  // Lives on the heap so that its address stays fixed for the extractor's subscription.
  auto stage = std::make_unique<WqtliNodeDataProcessor>(immutables, mutables, std::move(path));
  // The extractors only ever raise this timestamp, so a value left from an earlier sweep would
  // otherwise persist.
  mutables.setLastGridPointSettingTimestamp(0);
  return connectOwnedStage(std::move(input), std::move(stage));
}

}  // namespace vornak::detail
