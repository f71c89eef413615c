#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logging/drop_counts.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeTree.hpp"
#include "qvInterface/qvCore/poll/IdlePaths.hpp"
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
  // With `lending` other than none, the records of sample blocks may stay in the connection's
  // receive buffer (a ReceivedEventHolder), with Lending::run as a run of blocks of one path:
  // consume the item, or detach it, before the connection is used again.
  // `tree`, when given, is what the poll holds so far: a path keeps the kind of value its node
  // there holds, and a block of another kind is dropped; without a node of the path, a block of
  // another kind than the path's last gives the path a processor for its kind.
  std::unique_ptr<NodeData> execute(std::chrono::milliseconds timeout, Lending lending = Lending::none,
                                    const CoreNodeTree* tree = nullptr);
  // Polls one event and hands it to its path's processor.
  std::unique_ptr<NodeData> pollOne(std::chrono::milliseconds timeout, Lending lending = Lending::none,
                                    const CoreNodeTree* tree = nullptr);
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
  // An item of the path, of `blocks` blocks of the stream, was dropped, as its values are not
  // of the kind of the path's node in the poll's tree.
  void droppedOfOtherKind(const std::string& path, std::size_t blocks);

  // Poll `poll` of the session has ended: the state of every path that brought nothing in the
  // last `idlePolls` polls is dropped (values partly assembled are lost). Drops that were not
  // reported yet are logged when a line is due.
  void endPoll(std::uint64_t poll);
  // Paths that have a processor.
  std::size_t paths() const noexcept { return processors_.size(); }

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
    lastEntry_ = nullptr;
    lastProcessor_ = nullptr;
    lastValueType_ = 0;
  }
  // Counts the event polled last as dropped, and logs the counts when a line is due.
  void reportDrops();

  // The processor of a path, the value type of the event that chose it, and the last poll
  // that brought the path an event.
  struct PathProcessor {
    std::unique_ptr<QvEventProcessor> processor;
    std::uint32_t valueType = 0;
    std::uint64_t lastPoll = 0;
  };

  PollSession& session_;
  QVEvent& event_;
  std::map<std::string, PathProcessor, std::less<>> processors_;
  // The path and processor of the last event: a stream's next event is usually of the same path.
  std::string lastPath_;
  const std::string* lastKey_ = nullptr;
  PathProcessor* lastEntry_ = nullptr;
  QvEventProcessor* lastProcessor_ = nullptr;
  std::uint32_t lastValueType_ = 0;
  // The poll under way: the number of the poll ended last, plus one.
  std::uint64_t poll_ = 1;
  bool convertWqtDemodVectorToSamples_ = false;
  std::unique_ptr<NodeData> kept_;
  // Paths whose node could not be made, with the time of the last try and the last poll
  // that met the failure.
  struct Refusal {
    std::chrono::steady_clock::time_point lastTry;
    std::uint64_t lastPoll = 0;
  };
  void drop(const std::string& path);
  std::map<std::string, Refusal, std::less<>> refusals_;
  // What was dropped, by why, logged at most once a second each.
  logging::DropCounts unknownType_;
  logging::DropCounts otherKind_;
  logging::DropCounts unmade_;
  // Whether the item `execute` returned last was a kept one.
  bool retrying_ = false;
};

}  // namespace vornak::detail
