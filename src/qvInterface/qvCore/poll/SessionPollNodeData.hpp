#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qvInterface/qvCore/poll/NodeData.hpp"
#include "qvInterface/qvCore/poll/PollSession.hpp"
#include "qvInterface/qvCore/poll/QvEventProcessor.hpp"
#include "qvTypes.h"

namespace vornak::detail {

// The lowest stage of a session's poll pipeline: pulls events from the session's connection
// and turns them into node data through one event processor per path, kept from poll to poll.
// The session and its event record must outlive it.
class SessionPollNodeData {
public:
  SessionPollNodeData(PollSession& session, QVEvent& event) : session_(session), event_(event) {}
  SessionPollNodeData(const SessionPollNodeData&) = delete;
  SessionPollNodeData& operator=(const SessionPollNodeData&) = delete;

  // One item of node data, or null when `timeout` passed without one. Events that complete no
  // value (a vector frame) do not end the wait; at least one event is polled even with a
  // timeout of 0. An event holder refers to the session's event record: consume it before the
  // next poll.
  std::unique_ptr<NodeData> execute(std::chrono::milliseconds timeout);
  // Polls one event and hands it to its path's processor.
  std::unique_ptr<NodeData> pollOne(std::chrono::milliseconds timeout);

  // Drops every processor (values partly assembled are lost) and sets whether WQT demodulator
  // vectors become demodulator samples from now on.
  void configure(bool convertWqtDemodVectorToSamples);
  bool convertWqtDemodVectorToSamples() const noexcept { return convertWqtDemodVectorToSamples_; }

  void releaseProcessors() noexcept { processors_.clear(); }
  // The paths in lower case, as the processors are kept.
  void releaseProcessors(const std::vector<std::string>& paths);

private:
  PollSession& session_;
  QVEvent& event_;
  std::map<std::string, std::unique_ptr<QvEventProcessor>> processors_;
  bool convertWqtDemodVectorToSamples_ = false;
};

}  // namespace vornak::detail
