#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "qvInterface/qvCore/poll/ReceivedRecords.hpp"
#include "qvTypes.h"

namespace vornak {

struct CoreDemodSample;
class CoreVectorData;
class WqtWaveformVectorData;
class WqtResultLoggerVectorData;
class WqtScopeVectorData;
class WqtDemodulatorVectorData;

class NodeDataVisitor;

// One item of polled data of one node path, on its way from the path's event processor through
// the sample-loss check into a node, or into a data stream. What it holds is reached through
// accept(), which calls exactly one visit overload.
class NodeData {
public:
  explicit NodeData(std::string path) : ownPath_(std::move(path)), path_(&ownPath_) {}
  // Under a path kept elsewhere that outlives the data, so that no copy of it is made per item.
  struct KeptPath {
    const std::string& path;
  };
  explicit NodeData(KeptPath kept) : path_(&kept.path) {}
  NodeData(const NodeData&) = delete;
  NodeData& operator=(const NodeData&) = delete;
  virtual ~NodeData() = default;

  const std::string& path() const noexcept { return *path_; }

  virtual void accept(NodeDataVisitor& visitor) = 0;
  // Copies what the data still refers to in the connection's receive buffers, before the
  // connection is used for anything else while the data is still to be consumed.
  virtual void detachFromConnection() {}
  // The blocks of the stream the item holds, for counting what is dropped.
  virtual std::size_t blocks() const noexcept { return 1; }

private:
  std::string ownPath_;
  const std::string* path_;
};

// A polled event whose records were left where the connection received them, as one block or
// a run of blocks of its path. Its head (value type, path, the first block's count) is filled;
// its data area receives a copy of the records only when someone asks for the whole event.
class ReceivedEvent {
public:
  // `event` must outlive this; the records stay valid until the connection polls again.
  ReceivedEvent(QVEvent& event, ReceivedRecords records) : event_(event), records_(records) {}
  // Once copied, the records are read from the copy, which a copy of this would not follow.
  ReceivedEvent(ReceivedEvent&&) = default;
  ReceivedEvent(const ReceivedEvent&) = delete;
  ReceivedEvent& operator=(const ReceivedEvent&) = delete;

  const QVEvent& head() const noexcept { return event_; }
  // Where the records lie: in the receive buffer, or in the event's data area once copied.
  const ReceivedRecords& records() const noexcept { return records_; }
  // The whole event, the records copied into its data area on the first call: the blocks'
  // records one after the other, its count their total.
  const QVEvent& event();

private:
  QVEvent& event_;
  ReceivedRecords records_;
  // The blocks where they lie in the copy.
  std::vector<ReceivedBlock> copied_;
  bool whole_ = false;
};

// One overload per kind of content; each does nothing unless overridden. Vectors come by
// non-const reference so that a visitor may move the values out.
class NodeDataVisitor {
public:
  virtual void visit(const QVEvent&) {}
  // A visitor that can read the records where they were received overrides this; any other
  // sees the whole event.
  virtual void visit(ReceivedEvent& received) { visit(received.event()); }
  virtual void visit(std::vector<CoreDemodSample>&) {}
  virtual void visit(std::vector<CoreVectorData>&) {}
  virtual void visit(std::vector<WqtWaveformVectorData>&) {}
  virtual void visit(std::vector<WqtResultLoggerVectorData>&) {}
  virtual void visit(std::vector<WqtScopeVectorData>&) {}
  virtual void visit(std::vector<WqtDemodulatorVectorData>&) {}

protected:
  NodeDataVisitor() = default;
  NodeDataVisitor(const NodeDataVisitor&) = default;
  NodeDataVisitor& operator=(const NodeDataVisitor&) = default;
  // Visitors are never owned through this interface.
  ~NodeDataVisitor() = default;
};

// Node data holding decoded values of one type.
template <class T>
class NodeDataHolder final : public NodeData {
public:
  NodeDataHolder(std::string path, std::vector<T> values)
      : NodeData(std::move(path)), values_(std::move(values)) {}

  void accept(NodeDataVisitor& visitor) override { visitor.visit(values_); }

  std::vector<T>& values() noexcept { return values_; }

private:
  std::vector<T> values_;
};

}  // namespace vornak
