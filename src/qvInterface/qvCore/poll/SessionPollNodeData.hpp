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
  // With `receivedInPlace`, the records of sample blocks may stay in the connection's receive
  // buffer (a ReceivedEventHolder): consume the item, or detach it, before the connection is
  // used again.
  std::unique_ptr<NodeData> execute(std::chrono::milliseconds timeout, bool receivedInPlace = false);
  // Polls one event and hands it to its path's processor.
  std::unique_ptr<NodeData> pollOne(std::chrono::milliseconds timeout, bool receivedInPlace = false);
  // Takes back an item that could not go on for a reason that may pass (its device's time
  // base could not be read) before anything was done with it: the next `execute` returns it
  // again, so that the failure does not lose it. It gets that one more try only: an item kept
  // again is dropped with an error in the log, so that a lasting failure cannot hold up the
  // stream.
  void keep(std::unique_ptr<NodeData> data);

  // Drops every processor (values partly assembled are lost) and sets whether WQT demodulator
  // vectors become demodulator samples from now on.
  void configure(bool convertWqtDemodVectorToSamples);
  bool convertWqtDemodVectorToSamples() const noexcept { return convertWqtDemodVectorToSamples_; }

  // Also drop a kept item (of those paths).
  void releaseProcessors() noexcept;
  // The paths in lower case, as the processors are kept.
  void releaseProcessors(const std::vector<std::string>& paths);

private:
  void forgetLast() noexcept {
    lastPath_.clear();
    lastKey_ = nullptr;
    lastProcessor_ = nullptr;
  }

  PollSession& session_;
  QVEvent& event_;
  std::map<std::string, std::unique_ptr<QvEventProcessor>, std::less<>> processors_;
  // The path and processor of the last event: a stream's next event is usually of the same path.
  std::string lastPath_;
  const std::string* lastKey_ = nullptr;
  QvEventProcessor* lastProcessor_ = nullptr;
  bool convertWqtDemodVectorToSamples_ = false;
  std::unique_ptr<NodeData> kept_;
  // Whether the item `execute` returned last was a kept one.
  bool retrying_ = false;
};

}  // namespace vornak::detail
