#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qvInterface/qvCore/nodes/ContinuousTime.hpp"
#include "qvInterface/qvCore/nodes/QvNode.hpp"
#include "qvInterface/qvCore/nodes/SampleLossDetector.hpp"
#include "qvInterface/qvCore/poll/NodeData.hpp"
#include "qvInterface/qvCore/poll/PollFlags.hpp"
#include "qvInterface/qvCore/waves/WqtVectorData.hpp"

namespace vornak::detail {

// Watches every item of polled node data for lost samples before it is turned into a node,
// with one continuity record and one detector per path, kept from poll to poll. Raw events are
// left to the node containers, which watch the samples as they append them.
class MissingSampleHandler {
public:
  MissingSampleHandler();
  // The entries move with the map; a handler moved from has none left to point at.
  MissingSampleHandler(MissingSampleHandler&& other) noexcept
      : entries_(std::move(other.entries_)), checked_(std::exchange(other.checked_, nullptr)), poll_(other.poll_) {}
  MissingSampleHandler& operator=(MissingSampleHandler&& other) noexcept {
    entries_ = std::move(other.entries_);
    checked_ = std::exchange(other.checked_, nullptr);
    poll_ = other.poll_;
    return *this;
  }
  MissingSampleHandler(const MissingSampleHandler&) = delete;
  MissingSampleHandler& operator=(const MissingSampleHandler&) = delete;

  // Checks `data` under the poll's flags and returns the path's record, valid until the path's
  // entry is erased. With THROW and DETECT, a newly confirmed loss raises ApiSampleLossException
  // (the item then goes no further); the record keeps its `dataloss` mark, but later items of
  // the path pass unless they show a loss of their own.
  ContinuousTime& process(NodeData& data, PollFlags flags);
  // The same check without raising: `newLoss` tells whether this item showed a loss of its own.
  ContinuousTime& check(NodeData& data, PollFlags flags, bool& newLoss);

  // Event data is judged by the node it goes into, and each poll's tree holds new nodes: a new
  // node of a path takes over where the path's node of an earlier poll stood (so that a gap at
  // the boundary between two polls is seen), and after each item the path keeps where its node
  // stands. Both concern the item last checked.
  void continueStream(QvNode& node) const;
  void noteStreamEnd(const QvNode& node);
  // The next node of each path takes over nothing.
  void forgetStreamEnds() noexcept;

  // Forgets the paths (exactly as the node data names them): their detection starts afresh.
  void erase(const std::vector<std::string>& paths);
  void clear() noexcept {
    entries_.clear();
    checked_ = nullptr;
  }
  // Poll `poll` of the session has ended: paths that brought nothing in the last `idlePolls`
  // polls are forgotten, their detection to start afresh.
  void endPoll(std::uint64_t poll);
  std::size_t paths() const noexcept { return entries_.size(); }

private:
  class Impl final : public NodeDataVisitor {
  public:
    void setFlags(PollFlags flags) noexcept;
    ContinuousTime& time() noexcept { return time_; }

    // Events are checked by the nodes they go into; their records are not needed here.
    void visit(ReceivedEvent&) override {}
    void visit(std::vector<CoreDemodSample>& samples) override;
    void visit(std::vector<WqtDemodulatorVectorData>& vectors) override;
    void visit(std::vector<CoreVectorData>& vectors) override { noteLast(vectors); }
    void visit(std::vector<WqtWaveformVectorData>& vectors) override { noteLast(vectors); }
    void visit(std::vector<WqtResultLoggerVectorData>& vectors) override { noteLast(vectors); }
    void visit(std::vector<WqtScopeVectorData>& vectors) override { noteLast(vectors); }

  private:
    // Filling needs the sample grid of the device's own node containers.
    void logFillUnsupported();
    // Vectors are not watched for losses; only their newest time stamp is kept.
    template <class Vector>
    void noteLast(const std::vector<Vector>& vectors) {
      if (!vectors.empty()) {
        time_.lastTimestamp = vectors.back().timestamp;
      }
    }

    ContinuousTime time_{};
    SampleLossDetector detector_;

  public:
    // The last poll that brought the path data.
    std::uint64_t lastPoll = 0;
    // Where the node of the path's event data stood after its last item.
    std::optional<StreamEnd> streamEnd;
  };

  std::unordered_map<std::string, Impl> entries_;
  // The entry of the item last checked; entries stay in place until erased.
  Impl* checked_ = nullptr;
  // The poll under way.
  std::uint64_t poll_ = 1;
};

}  // namespace vornak::detail
