#pragma once

#include <chrono>
#include <memory>

#include "qvInterface/qvCore/session/commands/ClientCommand.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeTree.hpp"
#include "qvInterface/qvCore/poll/NodeData.hpp"
#include "qvInterface/qvCore/poll/ReceivedRecords.hpp"

namespace vornak {

namespace detail {
class SessionPollNodeData;
}

// Takes one item of node data from the session's connection.
class PollNodeData final : public VisitableClientCommand<PollNodeData> {
public:
  // With `lending`, sample records may stay in the connection's receive buffer (see
  // SessionPollNodeData::execute).
  // `tree`, when given, is what the poll holds so far and must outlive the command: a block of
  // another kind than the node of its path there is dropped (see SessionPollNodeData::execute).
  explicit PollNodeData(std::chrono::milliseconds timeout, Lending lending = Lending::none,
                        const CoreNodeTree* tree = nullptr)
      : timeout_(timeout), lending_(lending), tree_(tree) {}

  std::chrono::milliseconds timeout() const noexcept { return timeout_; }
  // The item received, moved out; null when the time-out passed without one. An event held
  // refers to the session's event record: consume it before the session polls again.
  std::unique_ptr<NodeData> result() { return std::move(result_); }

  void execute(detail::SessionPollNodeData& source);

private:
  std::chrono::milliseconds timeout_;
  Lending lending_;
  const CoreNodeTree* tree_;
  std::unique_ptr<NodeData> result_;
};

// Chooses whether the per-path event processors turn WQT demodulator vectors into demodulator
// samples (off by default). Partly assembled values are dropped.
class ConfigurePollNodeData final : public VisitableClientCommand<ConfigurePollNodeData> {
public:
  explicit ConfigurePollNodeData(bool convertWqtDemodVectorToSamples)
      : convertWqtDemodVectorToSamples_(convertWqtDemodVectorToSamples) {}

  bool convertWqtDemodVectorToSamples() const noexcept { return convertWqtDemodVectorToSamples_; }

  bool execute(detail::SessionPollNodeData& source);

private:
  bool convertWqtDemodVectorToSamples_;
};

}  // namespace vornak
