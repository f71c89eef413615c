#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qvInterface/qvCore/session/commands/ClientCommand.hpp"
#include "qvInterface/qvCore/poll/ChunkSizeHints.hpp"
#include "qvInterface/qvCore/poll/DeliveredStreams.hpp"
#include "qvTypes.h"
#include "utils/interval_timer.hpp"

namespace vornak {

class ApiCommandInfoSink;
class AsyncRequestsContainer;
class ClientSession;
class TimestampManager;

namespace detail {

class MissingSampleHandler;
class SessionPollNodeData;

// The poll pipeline of one client session: runs its poll commands and keeps the per-path poll
// state (event processors and sample-loss records) from poll to poll. Everything passed in
// belongs to the session and outlives the processor. Nodes are made for the session's API level
// of the moment, which changes when the session connects with another one.
class ClientCommandProcessor final : public ClientCommandVisitor {
public:
  ClientCommandProcessor(ClientSession& session, AsyncRequestsContainer& requests,
                         std::chrono::steady_clock::time_point& lastPollAndAppend,
                         std::shared_ptr<utils::TimeTracker> tracker, QVEvent& event, TimestampManager& timestamps);
  ~ClientCommandProcessor();
  ClientCommandProcessor(const ClientCommandProcessor&) = delete;
  ClientCommandProcessor& operator=(const ClientCommandProcessor&) = delete;

  void visit(PollAndAppend& command) override;
  void visit(PollToNodeTree& command) override;
  void visit(PollNodeData& command) override;
  void visit(ConfigurePollNodeData& command) override;

  MissingSampleHandler& missingSampleHandler();
  SessionPollNodeData& sessionPollNodeData();
  void setApiCommandInfoSink(ApiCommandInfoSink* sink) noexcept { sink_ = sink; }

  // Forgets all per-path state, or that of the paths (lower case): their vector assembly and
  // loss detection start afresh.
  void releasePollBuffers();
  void releasePollBuffers(const std::vector<std::string>& paths);
  // A sync released what the streams had sent before it, on purpose: a stream's next sample
  // follows no sample of the polls before, and its loss detection starts there.
  void pendingDataReleased();
  // The session subscribed `pattern`: the streams it covers begin anew.
  void subscribed(const std::string& pattern) { deliveredStreams_.subscribed(pattern); }

private:
  ClientSession& session_;
  ApiCommandInfoSink* sink_ = nullptr;
  AsyncRequestsContainer& requests_;
  std::chrono::steady_clock::time_point& lastPollAndAppend_;
  std::shared_ptr<utils::TimeTracker> tracker_;
  QVEvent& event_;
  TimestampManager& timestamps_;
  std::unique_ptr<SessionPollNodeData> sessionPollNodeData_;
  std::unique_ptr<MissingSampleHandler> missingSampleHandler_;
  ChunkSizeHints chunkSizeHints_;
  DeliveredStreams deliveredStreams_;
  // The polls run so far.
  std::uint64_t polls_ = 0;
};

}  // namespace detail
}  // namespace vornak
