#include "qvInterface/qvCore/session/commands/ClientCommandProcessor.hpp"

#include "qvInterface/qvCore/session/async_requests.hpp"
#include "qvInterface/qvCore/command_log/api_command_info.hpp"
#include "qvInterface/qvCore/command_log/api_command_info_sink.hpp"
#include "qvInterface/qvCore/session/commands/PollAndAppend.hpp"
#include "qvInterface/qvCore/session/commands/PollNodeData.hpp"
#include "qvInterface/qvCore/session/commands/PollToNodeTree.hpp"
#include "qvInterface/qvCore/poll/MissingSampleHandler.hpp"
#include "qvInterface/qvCore/poll/SessionPollNodeData.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "utils/scope_exit.hpp"

namespace vornak::detail {

ClientCommandProcessor::ClientCommandProcessor(ClientSession& session, AsyncRequestsContainer& requests,
                                               std::chrono::steady_clock::time_point& lastPollAndAppend,
                                               std::shared_ptr<utils::TimeTracker> tracker, QVEvent& event,
                                               TimestampManager& timestamps)
    : session_(session),
      requests_(requests),
      lastPollAndAppend_(lastPollAndAppend),
      tracker_(std::move(tracker)),
      event_(event),
      timestamps_(timestamps) {}

ClientCommandProcessor::~ClientCommandProcessor() = default;

void ClientCommandProcessor::visit(PollAndAppend& command) {
  if (sink_ != nullptr) {
    sink_->push(PollInfo(command.duration(), command.timeout()));
  }
  // Each poll ages the state of the paths it brought nothing, also a poll that failed.
  const utils::ScopeExit aged([this] {
    ++polls_;
    if (sessionPollNodeData_) {
      sessionPollNodeData_->endPoll(polls_);
    }
    if (missingSampleHandler_) {
      missingSampleHandler_->endPoll(polls_);
    }
    deliveredStreams_.endPoll(polls_);
  });
  lastPollAndAppend_ = command.execute(session_, requests_, deliveredStreams_);
  // A poll that failed handed nothing over: the values it took wait in the caller's tree, whose
  // fronts the next poll may still align.
  deliveredStreams_.handOver(command.tree(), polls_ + 1);
  chunkSizeHints_.remember(command.tree());
  requests_.eraseExpired(tracker_);
}

void ClientCommandProcessor::visit(PollToNodeTree& command) {
  command.execute(session_, session_.apiLevel(), timestamps_, missingSampleHandler(), chunkSizeHints_,
                  sessionPollNodeData());
}

void ClientCommandProcessor::visit(PollNodeData& command) { command.execute(sessionPollNodeData()); }

void ClientCommandProcessor::visit(ConfigurePollNodeData& command) { command.execute(sessionPollNodeData()); }

MissingSampleHandler& ClientCommandProcessor::missingSampleHandler() {
  if (!missingSampleHandler_) {
    missingSampleHandler_ = std::make_unique<MissingSampleHandler>();
  }
  return *missingSampleHandler_;
}

SessionPollNodeData& ClientCommandProcessor::sessionPollNodeData() {
  if (!sessionPollNodeData_) {
    sessionPollNodeData_ = std::make_unique<SessionPollNodeData>(session_, event_);
  }
  return *sessionPollNodeData_;
}

void ClientCommandProcessor::releasePollBuffers() {
  if (sessionPollNodeData_) {
    sessionPollNodeData_->releaseProcessors();
  }
  if (missingSampleHandler_) {
    missingSampleHandler_->clear();
  }
  chunkSizeHints_.clear();
  deliveredStreams_.clear();
}

void ClientCommandProcessor::pendingDataReleased() {
  if (missingSampleHandler_) {
    missingSampleHandler_->forgetStreamEnds();
  }
}

void ClientCommandProcessor::releasePollBuffers(const std::vector<std::string>& paths) {
  if (sessionPollNodeData_) {
    sessionPollNodeData_->releaseProcessors(paths);
  }
  if (missingSampleHandler_) {
    missingSampleHandler_->erase(paths);
  }
  chunkSizeHints_.erase(paths);
  // The streams stay delivered: what they sent before the unsubscription still arrives, and goes
  // on from where the last poll ended. Only a new subscription begins them anew.
}

}  // namespace vornak::detail
