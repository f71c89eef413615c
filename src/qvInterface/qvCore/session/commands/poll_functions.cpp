#include "qvInterface/qvCore/session/commands/poll_functions.hpp"

#include <algorithm>
#include <utility>

#include "foundation/Exception.hpp"
#include "foundation/api_error.hpp"
#include "logging/log_record.hpp"
#include "qvInterface/qvCore/poll/DeliveredStreams.hpp"
#include "qvInterface/qvCore/session/commands/PollAndAppend.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"

namespace vornak {

CoreNodeTree poll(ClientSession& session, double recordingTimeS, int64_t timeoutMs, PollFlags flags) {
  CoreNodeTree kept;
  return poll(session, recordingTimeS, timeoutMs, flags, kept);
}

CoreNodeTree poll(ClientSession& session, double recordingTimeS, int64_t timeoutMs, PollFlags flags,
                  CoreNodeTree& kept, detail::AppendedValuesSink* sink) {
  if (!(recordingTimeS >= 0)) {
    QV_THROW(Exception("Recording time must be positive."));
  }
  CoreNodeTree tree = std::exchange(kept, CoreNodeTree());
  // A kept tree goes on under this poll's flags, not those of the poll that left it: a poll
  // without THROW never raises a loss, also not one found in the nodes it continues.
  for (const auto& [path, node] : tree) {
    if (node) {
      node->fillHoles(hasFlag(flags, PollFlags::FILL));
      node->detectHoles(hasFlag(flags, PollFlags::DETECT));
      node->throwIfSampleLoss(hasFlag(flags, PollFlags::THROW));
    }
  }
  try {
    pollAndAppend(session, recordingTimeS, timeoutMs, tree, flags, sink);
  } catch (const ApiSampleLossException&) {
    kept = std::move(tree);
    throw;
  } catch (const Exception& e) {
    // Values that arrived before the connection ended are returned; the next poll raises the
    // loss, as the connection keeps failing.
    const bool received = std::any_of(tree.begin(), tree.end(), [](const auto& entry) {
      return entry.second && !entry.second->emptyChunks();
    });
    if (e.code() != QV_ERROR_CONNECTION || !received) {
      // What arrived before the failure waits for the next poll instead of being lost with it.
      kept = std::move(tree);
      throw;
    }
    logging::warning() << "The poll ended early: " << e.what();
  }
  for (auto node = tree.begin(); node != tree.end();) {
    node = !node->second || node->second->emptyChunks() ? tree.erase(node) : std::next(node);
  }
  return tree;
}

void pollAndAppend(ClientSession& session, double recordingTimeS, int64_t timeoutMs, CoreNodeTree& tree,
                   PollFlags flags, detail::AppendedValuesSink* sink) {
  PollAndAppend command(recordingTimeS, timeoutMs, tree, flags, sink);
  session.execute(command);
}

namespace {

template <class Cut>
bool alignFronts(const CoreNodeTree& tree, const Cut& mayCut) {
  // The first pass finds the latest front, the second cuts every node to it.
  uint64_t front = 0;
  for (const auto& [path, node] : tree) {
    if (node && mayCut(path)) {
      node->alignFront(front);
    }
  }
  bool aligned = true;
  for (const auto& [path, node] : tree) {
    if (node && mayCut(path) && !node->alignFront(front)) {
      aligned = false;
    }
  }
  return aligned;
}

}  // namespace

bool alignTimestamp(const CoreNodeTree& tree) {
  return alignFronts(tree, [](const std::string&) { return true; });
}

bool alignTimestamp(const CoreNodeTree& tree, const detail::DeliveredStreams& delivered) {
  return alignFronts(tree, [&delivered](const std::string& path) { return !delivered.contains(path); });
}

}  // namespace vornak
