#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "qvInterface/qvCore/poll/NodeData.hpp"
#include "qvInterface/qvCore/poll/PollSession.hpp"
#include "qvTypes.h"

namespace vornak::detail {

// Turns the events of one node path into node data: one event in, at most one item out. Kept
// per path from poll to poll, so that values spread over several events are assembled across
// polls.
class QvEventProcessor {
public:
  QvEventProcessor() = default;
  QvEventProcessor(const QvEventProcessor&) = delete;
  QvEventProcessor& operator=(const QvEventProcessor&) = delete;
  virtual ~QvEventProcessor() = default;

  // Null while a value is still incomplete.
  virtual std::unique_ptr<NodeData> process(const QVEvent& event) = 0;
  // The same for an event whose records lie where they were received; a processor that needs
  // the whole event gets it. `path` is the event's in lower case, kept as long as the processor.
  virtual std::unique_ptr<NodeData> process(const std::string& path, ReceivedEvent received) {
    (void)path;
    return process(received.event());
  }
};

// Presents the event itself. The holder does not copy the event: it must be consumed before
// the next poll overwrites the event record.
class QvEventIdentityProcessor final : public QvEventProcessor {
public:
  std::unique_ptr<NodeData> process(const QVEvent& event) override;
  std::unique_ptr<NodeData> process(const std::string& path, ReceivedEvent received) override;
};

// An event as node data, under its lower-cased path; refers to the event, which must outlive it.
class QvEventHolder final : public NodeData {
public:
  explicit QvEventHolder(const QVEvent& event);

  void accept(NodeDataVisitor& visitor) override { visitor.visit(*event_); }

private:
  const QVEvent* event_;
};

// The same for an event whose records still lie in the connection's receive buffer: consume it
// before the connection polls again, or detach it first.
class ReceivedEventHolder final : public NodeData {
public:
  // `path`, the event's in lower case, must outlive the holder.
  ReceivedEventHolder(const std::string& path, ReceivedEvent received)
      : NodeData(KeptPath{path}), received_(std::move(received)) {}

  // One is made and dropped for every block, one at a time: the memory of the last one is kept
  // for the next, so that a stream of small blocks allocates nothing for them. While kept it is
  // poisoned for the address sanitizer.
  static void* operator new(std::size_t size);
  static void operator delete(void* memory, std::size_t size) noexcept;

  void accept(NodeDataVisitor& visitor) override { visitor.visit(received_); }
  void detachFromConnection() override { received_.event(); }
  std::size_t blocks() const noexcept override { return received_.records().blocks.size(); }

private:
  ReceivedEvent received_;
};

// The processor for the events of `path` whose first event has `valueType`: vector types are
// assembled (and WQT demodulator vectors, with `convertWqtDemodVectorToSamples`, turned into
// demodulator samples); every other type passes unchanged. The session must outlive it.
std::unique_ptr<QvEventProcessor> makeQvEventProcessor(const std::string& path,
                                                       std::uint32_t valueType,
                                                       bool convertWqtDemodVectorToSamples,
                                                       PollSession& session);

}  // namespace vornak::detail
