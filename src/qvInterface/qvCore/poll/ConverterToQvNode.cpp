#include "qvInterface/qvCore/poll/ConverterToQvNode.hpp"

#include <string>
#include <vector>

#include "qvInterface/qvCore/grids/CoreTrigger.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeFactory.hpp"
#include "qvInterface/qvCore/poll/ChunkSizeHints.hpp"
#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"

namespace vornak::detail {
namespace {

// Hands every kind of decoded values to `Derived::take`, a template over their type.
template <class Derived>
class ValuesVisitor : public NodeDataVisitor {
public:
  void visit(std::vector<CoreDemodSample>& values) override { derived().take(values); }
  void visit(std::vector<CoreVectorData>& values) override { derived().take(values); }
  void visit(std::vector<WqtWaveformVectorData>& values) override { derived().take(values); }
  void visit(std::vector<WqtResultLoggerVectorData>& values) override { derived().take(values); }
  void visit(std::vector<WqtScopeVectorData>& values) override { derived().take(values); }
  void visit(std::vector<WqtDemodulatorVectorData>& values) override { derived().take(values); }

private:
  Derived& derived() { return static_cast<Derived&>(*this); }
};

// Makes the empty node for the kind of data it visits.
class NodeMaker final : public ValuesVisitor<NodeMaker> {
public:
  explicit NodeMaker(QVAPIVersion_enum apiLevel) : apiLevel_(apiLevel) {}

  using ValuesVisitor::visit;
  void visit(const QVEvent& event) override { node = CoreNodeFactory::makeNode(event, apiLevel_); }
  void visit(ReceivedEvent& received) override { node = CoreNodeFactory::makeNode(received.head(), apiLevel_); }

  template <class T>
  void take(std::vector<T>&) {
    node = std::make_unique<qvData<T>>(true);
  }

  std::unique_ptr<QvNode> node;

private:
  QVAPIVersion_enum apiLevel_;
};

// Fills a node with the data it visits; called for every polled item. Data of another kind
// than the node's raises QVTypeMismatchException, and the node is left as it was.
class NodeFiller final : public ValuesVisitor<NodeFiller> {
public:
  NodeFiller(QvNode& node, const ContinuousTime& continuity, QVAPIVersion_enum apiLevel)
      : node_(node), continuity_(continuity), apiLevel_(apiLevel) {}

  using ValuesVisitor::visit;
  void visit(const QVEvent& event) override {
    if (!CoreNodeFactory::keeps(node_, event.valueType, apiLevel_)) {
      QV_THROW(QVTypeMismatchException("A block of value type " + std::to_string(event.valueType) +
                                       " does not fit the kind of its node."));
    }
    node_.appendData(event);
  }
  // Records still in the receive buffer go from there into the node, unless the node takes
  // only whole events.
  void visit(ReceivedEvent& received) override {
    if (!node_.appendReceivedBlocks(received.head(), received.records().blocks)) {
      node_.appendData(received.event());
    }
  }
  template <class T>
  void take(std::vector<T>& values) {
    auto* typed = dynamic_cast<qvData<T>*>(&node_);
    if (typed == nullptr) {
      QV_THROW(QVTypeMismatchException("Data of path '" + node_.getName() +
                                       "' does not fit the kind of its node."));
    }
    std::vector<T> taken = std::move(values);
    typed->appendNodeData(taken);
    // The loss marks of the path, as the check of this item left them.
    typed->setLastContinuousTime(continuity_);
  }

private:
  QvNode& node_;
  const ContinuousTime& continuity_;
  QVAPIVersion_enum apiLevel_;
};

}  // namespace

bool isEquisampledStreamPath(const std::string& path) {
  return isPid(path) || isBoxcar(path);
}

std::unique_ptr<QvNode> ConverterToQvNode::convert(NodeData& data, ChunkSizeHints* room) {
  std::unique_ptr<QvNode> node = makeEmpty(data, room);
  transfer(data, *node);
  return node;
}

std::unique_ptr<QvNode> ConverterToQvNode::makeEmpty(NodeData& data, ChunkSizeHints* room) {
  NodeMaker maker(apiLevel_);
  data.accept(maker);
  std::unique_ptr<QvNode> node = std::move(maker.node);
  prepareStreamNode(*node, data.path(), session_, flags_, 1);
  node->setName(data.path());
  if (room != nullptr) {
    room->prepare(data.path(), *node);
  }
  return node;
}

void ConverterToQvNode::transfer(NodeData& data, QvNode& node) {
  NodeFiller filler(node, continuity_, apiLevel_);
  data.accept(filler);
}

void prepareStreamNode(QvNode& node, const std::string& path, PollSession& session, PollFlags flags,
                       std::size_t chunks) {
  if (isEquisampledStreamPath(path)) {
    node.setEquiSampled(true);
  }
  node.resize(chunks);
  node.setTimeBase(session.getTimeBase(path));
  node.fillHoles(hasFlag(flags, PollFlags::FILL));
  node.detectHoles(hasFlag(flags, PollFlags::DETECT));
  node.throwIfSampleLoss(hasFlag(flags, PollFlags::THROW));
}

}  // namespace vornak::detail
