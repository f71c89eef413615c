#pragma once

#include <string>
#include <utility>
#include <vector>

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
  explicit NodeData(std::string path) : path_(std::move(path)) {}
  NodeData(const NodeData&) = delete;
  NodeData& operator=(const NodeData&) = delete;
  virtual ~NodeData() = default;

  const std::string& path() const noexcept { return path_; }

  virtual void accept(NodeDataVisitor& visitor) = 0;

private:
  std::string path_;
};

// One overload per kind of content; each does nothing unless overridden. Vectors come by
// non-const reference so that a visitor may move the values out.
class NodeDataVisitor {
public:
  virtual void visit(const QVEvent&) {}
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
