#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
  // How often the node of a path that failed is tried again; its items in between are dropped.
  static constexpr std::chrono::seconds retryInterval{1};

  // Takes back an item whose node could not be made for a reason that may pass (its device's
  // time base could not be read) before anything was done with it. The first such failure of
  // a path keeps the item, which the next `execute` returns again, so that the failure does
  // not lose it, and is the caller's to raise (true). Until a node of the path is made, its
  // failures are not raised again (false): the item is dropped with an error in the log, the
  // item kept before included, so that a lasting failure neither holds up the stream nor
  // fails every poll.
  bool keep(std::unique_ptr<NodeData> data);
  // Whether the node of the path is to be tried: false, and the item dropped, while the path's
  // last failure is younger than the retry interval, so that a lasting failure costs no round
  // trip per item. A kept item is always tried again.
  bool mayMakeNode(const std::string& path);
  // A node of the path was made: a later failure of it is raised again.
  void nodeMade(const std::string& path);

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
    lastValueType_ = 0;
  }
  // Logs that the event polled last is dropped, and why.
  void dropBlock(std::string_view path, const std::string& why) const;

  // The processor of a path, and the value type of the path's first event that chose it.
  struct PathProcessor {
    std::unique_ptr<QvEventProcessor> processor;
    std::uint32_t valueType = 0;
  };

  PollSession& session_;
  QVEvent& event_;
  std::map<std::string, PathProcessor, std::less<>> processors_;
  // The path and processor of the last event: a stream's next event is usually of the same path.
  std::string lastPath_;
  const std::string* lastKey_ = nullptr;
  QvEventProcessor* lastProcessor_ = nullptr;
  std::uint32_t lastValueType_ = 0;
  bool convertWqtDemodVectorToSamples_ = false;
  std::unique_ptr<NodeData> kept_;
  // Paths whose node could not be made, with the items dropped since the last log line.
  struct Refusal {
    std::uint64_t dropped = 0;
    std::optional<std::chrono::steady_clock::time_point> lastLog;
    std::chrono::steady_clock::time_point lastTry;
  };
  void drop(std::pair<const std::string, Refusal>& refusal,
            std::chrono::steady_clock::time_point now);
  std::map<std::string, Refusal, std::less<>> refusals_;
  // Whether the item `execute` returned last was a kept one.
  bool retrying_ = false;
};

}  // namespace vornak::detail
