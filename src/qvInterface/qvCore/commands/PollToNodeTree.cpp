#include "qvInterface/qvCore/commands/PollToNodeTree.hpp"

#include "api/common/path_signal_components.hpp"
#include "logging/log_record.hpp"
#include "qvInterface/qvCore/ClientSession.hpp"
#include "qvInterface/qvCore/CoreEvent.hpp"
#include "qvInterface/qvCore/CoreNode.hpp"
#include "qvInterface/qvCore/commands/AsyncRepliesHandler.hpp"
#include "qvInterface/qvCore/commands/PollNodeData.hpp"
#include "qvInterface/qvCore/poll/ConverterToQvNode.hpp"
#include "qvInterface/qvCore/poll/MissingSampleHandler.hpp"
#include "qvInterface/qvCore/poll/TimestampManager.hpp"

namespace vornak {

namespace {

bool isServerPath(const std::string& path) {
  return path.size() >= 4 && detail::asciiEqualIgnoreCase(path.substr(0, 4), "/qv/");
}

// Values with device time stamps move their device's clock on; values without get the clock's
// reading, which then advances so that the next value without a stamp gets a later one.
void updateTimestamps(const std::string& path, QvNode& node, TimestampManager& timestamps) {
  if (node.isTimestamped()) {
    // The path is a polled event's, lower case already: checking it as a node path once per
    // cycle would cost more than the rest of the cycle.
    if (dynamic_cast<const qvData<CoreDemodSample>*>(&node) != nullptr) {
      if (const std::string device = extractDeviceFromPath(path); !device.empty()) {
        timestamps.currentTimestampIterForDevice(device)->second = node.getLatestTimeStamp();
      }
    }
    return;
  }
  if (isServerPath(path)) {
    node.updateTimeStamp(fakeCurrentServerTimestamp());
    return;
  }
  if (const std::string device = extractDeviceFromPath(path); !device.empty()) {
    const uint64_t latest = node.getLatestTimeStamp();
    auto entry = timestamps.currentTimestampIterForDevice(device);
    if (latest == entry->second) {
      entry->second = latest + 1;
    } else if (latest > entry->second) {
      logging::status() << "Timestamp inversion on path " << path;
    }
  }
  node.updateTimeStamp(timestamps.currentTimestampForPath(NodePath(path)));
}

}  // namespace

void PollToNodeTree::execute(ClientSession& session, QVAPIVersion_enum apiLevel, TimestampManager& timestamps,
                             detail::MissingSampleHandler& missingSamples) {
  PollNodeData poll(timeout_);
  session.execute(poll);
  auto data = poll.result();
  if (!data) {
    appended_.reset();
    return;
  }
  ContinuousTime& continuity = missingSamples.process(*data, flags_);
  if (requests_ != nullptr) {
    detail::AsyncRepliesHandler replies(*requests_);
    data->accept(replies);
  }

  detail::ConverterToQvNode converter(session, flags_, apiLevel, continuity);
  auto entry = tree_.find(data->path());
  bool inserted = false;
  if (entry == tree_.end()) {
    entry = tree_.insert(data->path(), converter.convert(*data)).first;
    inserted = true;
  } else if (!entry->second) {
    // A caller's tree may hold an entry without a node.
    entry->second = converter.convert(*data);
  } else {
    converter.transfer(*data, *entry->second);
  }
  appended_ = AppendedNode{entry, inserted};
  updateTimestamps(entry->first, *entry->second, timestamps);
}

}  // namespace vornak
