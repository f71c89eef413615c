#include "qvInterface/qvCore/poll/ConverterToQvNode.hpp"

#include <functional>
#include <vector>

#include "qvInterface/qvCore/grids/CoreTrigger.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeFactory.hpp"
#include "qvInterface/qvCore/poll/ChunkSizeHints.hpp"
#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"

namespace vornak::detail {
namespace {

// Sets up, for the kind of data it visits, how to make its node and how to fill a node with it.
class ConverterToQvNodeHelper final : public NodeDataVisitor {
public:
  ConverterToQvNodeHelper(QVAPIVersion_enum apiLevel, const ContinuousTime& continuity)
      : apiLevel_(apiLevel), continuity_(&continuity) {}

  // The event is referred to, not copied: it must outlive the filler.
  void visit(const QVEvent& event) override {
    maker = [&event, apiLevel = apiLevel_] { return CoreNodeFactory::makeNode(event, apiLevel); };
    filler = [&event](QvNode& node) { node.appendData(event); };
  }
  // Records still in the receive buffer go from there into the node, unless the node takes
  // only whole events.
  void visit(ReceivedEvent& received) override {
    maker = [&received, apiLevel = apiLevel_] { return CoreNodeFactory::makeNode(received.event(), apiLevel); };
    filler = [&received](QvNode& node) {
      const ReceivedRecords& records = received.records();
      if (!node.appendReceived(received.head(), records.bytes, records.size)) {
        node.appendData(received.event());
      }
    };
  }
  void visit(std::vector<CoreDemodSample>& values) override { setFor(values); }
  void visit(std::vector<CoreVectorData>& values) override { setFor(values); }
  void visit(std::vector<WqtWaveformVectorData>& values) override { setFor(values); }
  void visit(std::vector<WqtResultLoggerVectorData>& values) override { setFor(values); }
  void visit(std::vector<WqtScopeVectorData>& values) override { setFor(values); }
  void visit(std::vector<WqtDemodulatorVectorData>& values) override { setFor(values); }

  std::function<std::unique_ptr<QvNode>()> maker;
  std::function<void(QvNode&)> filler;

private:
  template <class T>
  void setFor(std::vector<T>& values) {
    maker = [] { return std::make_unique<qvData<T>>(true); };
    filler = [&values, continuity = continuity_](QvNode& node) {
      auto* typed = dynamic_cast<qvData<T>*>(&node);
      if (typed == nullptr) {
        QV_THROW(QVTypeMismatchException("Data of path '" + node.getName() +
                                         "' does not fit the kind of its node."));
      }
      std::vector<T> taken = std::move(values);
      typed->appendNodeData(taken);
      // The loss marks of the path, as the check of this item left them.
      typed->setLastContinuousTime(*continuity);
    };
  }

  QVAPIVersion_enum apiLevel_;
  const ContinuousTime* continuity_;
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
  ConverterToQvNodeHelper helper(apiLevel_, continuity_);
  data.accept(helper);
  std::unique_ptr<QvNode> node = helper.maker();
  prepareStreamNode(*node, data.path(), session_, flags_, 1);
  node->setName(data.path());
  if (room != nullptr) {
    room->prepare(data.path(), *node);
  }
  return node;
}

void ConverterToQvNode::transfer(NodeData& data, QvNode& node) {
  ConverterToQvNodeHelper helper(apiLevel_, continuity_);
  data.accept(helper);
  helper.filler(node);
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
