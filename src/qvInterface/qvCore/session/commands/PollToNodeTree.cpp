#include "qvInterface/qvCore/session/commands/PollToNodeTree.hpp"

#include <optional>
#include <typeinfo>

#include "nodes/paths_and_props/path_signal_components.hpp"
#include "foundation/api_error.hpp"
#include "logging/log_record.hpp"
#include "qvInterface/qvCore/session/commands/AsyncRepliesHandler.hpp"
#include "qvInterface/qvCore/session/commands/PollNodeData.hpp"
#include "qvInterface/qvCore/nodes/CoreEvent.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeVisitor.hpp"
#include "qvInterface/qvCore/nodes/QvNodeNone.hpp"
#include "qvInterface/qvCore/grids/CoreTrigger.hpp"
#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"
#include "qvInterface/qvCore/poll/AppendedValuesSink.hpp"
#include "qvInterface/qvCore/poll/ChunkSizeHints.hpp"
#include "qvInterface/qvCore/poll/ConverterToQvNode.hpp"
#include "qvInterface/qvCore/poll/MissingSampleHandler.hpp"
#include "qvInterface/qvCore/poll/SessionPollNodeData.hpp"
#include "qvInterface/qvCore/poll/TimestampManager.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"

namespace vornak {

namespace {

// Values with device time stamps move their device's clock on; values without get the clock's
// reading, which then advances so that the next value without a stamp gets a later one.
void updateTimestamps(const std::string& path, QvNode& node, TimestampManager& timestamps) {
  if (node.isTimestamped()) {
    // Asked for every block: an exact type compare, as no node type derives from another,
    // costs a fraction of a cast that walks the hierarchy.
    if (typeid(node) == typeid(qvData<CoreDemodSample>)) {
      timestamps.storeCurrentTimestamp(path, node.getLatestTimeStamp());
    }
    return;
  }
  if (isServerPath(path)) {
    node.updateTimeStamp(fakeCurrentServerTimestamp());
    return;
  }
  const std::string device = extractDeviceFromPath(path);
  if (device.empty()) {
    node.updateTimeStamp(TimestampManager::unknownDeviceTimestamp);
    return;
  }
  const uint64_t latest = node.getLatestTimeStamp();
  auto entry = timestamps.currentTimestampIterForDevice(device);
  if (latest == entry->second) {
    entry->second = latest + 1;
  } else if (latest > entry->second) {
    logging::status() << "Timestamp inversion on path " << path;
  }
  node.updateTimeStamp(entry->second);
}

// Whether polled node data is the reply to an asynchronous request rather than node values.
class AsyncReplyCheck final : public NodeDataVisitor {
public:
  void visit(const QVEvent& event) override { isReply = event.valueType == QV_VALUE_TYPE_ASYNC_REPLY; }
  void visit(ReceivedEvent& received) override { visit(received.head()); }

  bool isReply = false;
};

// Reads the continuity record of a node's newest chunk, whatever the node's value type.
class NewestContinuity final : public CoreNodeVisitor {
public:
  void visit(const QvNodeNone&) override {}
#define VORNAK_VISIT_NEWEST(T) \
  void visit(const qvData<T>& node) override { take(node); }
  VORNAK_FOR_EACH_NODE_VALUE_TYPE(VORNAK_VISIT_NEWEST)
#undef VORNAK_VISIT_NEWEST

  std::optional<ContinuousTime> time;

private:
  template <class T>
  void take(const qvData<T>& node) {
    if (!node.empty()) {
      time = node.getLastDataChunk().continuousTime;
    }
  }
};

}  // namespace

void markSampleLoss(QvNode& node) {
  NewestContinuity newest;
  node.accept(newest);
  if (newest.time) {
    newest.time->dataloss = true;
    newest.time->blockloss = true;
    node.setLastContinuousTime(*newest.time);
  }
}

void PollToNodeTree::execute(ClientSession& session, QVAPIVersion_enum apiLevel, TimestampManager& timestamps,
                             detail::MissingSampleHandler& missingSamples, detail::ChunkSizeHints& hints,
                             detail::SessionPollNodeData& source) {
  // The values go from the receive buffer straight into their node; nothing below talks to the
  // connection before they are appended, except the time-base read of a new node, before which
  // they are detached.
  // Consecutive blocks of one path come as one item, so that a stream of small blocks pays what
  // an item costs once for many blocks. Not when a loss is to be raised: the poll ends at the
  // block that shows it, and the blocks after it wait in the connection for the next poll,
  // where a run would have taken them along.
  const Lending lending = hasFlag(flags_, PollFlags::THROW) ? Lending::block : Lending::run;
  PollNodeData poll(timeout_, lending, &tree_);
  session.execute(poll);
  auto data = poll.result();
  if (!data) {
    appended_.reset();
    return;
  }
  AsyncReplyCheck reply;
  data->accept(reply);
  // Nothing below changes the tree before the item's node is found or made.
  auto entry = tree_.find(data->path());
  // A new node needs its device's time base, read here before the item has changed any state,
  // so that when the read fails the item can wait for the next cycle instead of being lost.
  if (!reply.isReply) {
    if (entry == tree_.end() || !entry->second) {
      if (!source.mayMakeNode(data->path())) {
        appended_.reset();
        return;
      }
      // The read is a round trip on the connection, which reuses the buffer the values lie in.
      data->detachFromConnection();
      try {
        session.getTimeBase(data->path());
        source.nodeMade(data->path());
      } catch (...) {
        appended_.reset();
        // Raised once a path; later refusals of it drop its items and the poll goes on.
        if (source.keep(std::move(data))) {
          throw;
        }
        return;
      }
    }
  }
  // A loss raises only once the item's values are in the tree, so that they are not lost too.
  bool newLoss = false;
  ContinuousTime& continuity = missingSamples.check(*data, flags_, newLoss);
  if (requests_ != nullptr) {
    detail::AsyncRepliesHandler replies(*requests_);
    data->accept(replies);
  }
  // A reply carries the path of the node it was about, but none of its values: it settles its
  // request and never becomes a sample of that node.
  if (reply.isReply) {
    appended_.reset();
    return;
  }

  // Values of the path that the connection dropped unpolled came before these: the path's record
  // and the node's newest chunk carry the loss.
  const bool dropped = session.takeDroppedValues(data->path()) != 0;
  if (dropped) {
    continuity.dataloss = true;
    continuity.blockloss = true;
  }
  detail::ConverterToQvNode converter(session, flags_, apiLevel, continuity);
  bool inserted = false;
  if (entry == tree_.end() || !entry->second) {
    std::shared_ptr<QvNode> node = converter.makeEmpty(*data);
    missingSamples.continueStream(*node);
    if (sink_ == nullptr || !sink_->keepValues(data->path(), *node)) {
      hints.prepare(data->path(), *node);
    }
    if (entry == tree_.end()) {
      entry = tree_.insert(data->path(), std::move(node)).first;
      inserted = true;
    } else {
      // A caller's tree may hold an entry without a node.
      entry->second = std::move(node);
    }
  }
  appended_ = AppendedNode{entry, inserted};
  // The node is in the tree before it takes the values: a loss it raises on appending leaves
  // them there.
  std::exception_ptr nodeLoss;
  try {
    converter.transfer(*data, *entry->second);
  } catch (const ApiSampleLossException&) {
    nodeLoss = std::current_exception();
  } catch (const QVTypeMismatchException&) {
    // A block that is not of the kind of the node the tree holds for its path goes; a later
    // poll, with a tree of its own, takes it.
    source.droppedOfOtherKind(data->path(), data->blocks());
    appended_.reset();
    return;
  }
  missingSamples.noteStreamEnd(*entry->second);
  if (dropped) {
    markSampleLoss(*entry->second);
  }
  updateTimestamps(entry->first, *entry->second, timestamps);
  if (nodeLoss) {
    std::rethrow_exception(nodeLoss);
  }
  if (newLoss && continuity.throwOnLoss) {
    QV_THROW(ApiSampleLossException("Sample loss in '" + data->path() + "' detected."));
  }
}

}  // namespace vornak
