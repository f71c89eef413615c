#include "qvInterface/qvCore/commands/poll_functions.hpp"

#include "qvInterface/qvCore/ClientSession.hpp"
#include "qvInterface/qvCore/Exception.hpp"
#include "qvInterface/qvCore/commands/PollAndAppend.hpp"

namespace vornak {

CoreNodeTree poll(ClientSession& session, double recordingTimeS, int64_t timeoutMs, PollFlags flags) {
  if (!(recordingTimeS >= 0)) {
    QV_THROW(Exception("Recording time must be positive."));
  }
  CoreNodeTree tree;
  pollAndAppend(session, recordingTimeS, timeoutMs, tree, flags);
  for (auto node = tree.begin(); node != tree.end();) {
    node = !node->second || node->second->emptyChunks() ? tree.erase(node) : std::next(node);
  }
  return tree;
}

void pollAndAppend(ClientSession& session, double recordingTimeS, int64_t timeoutMs, CoreNodeTree& tree,
                   PollFlags flags) {
  PollAndAppend command(recordingTimeS, timeoutMs, tree, flags);
  session.execute(command);
}

bool alignTimestamp(const CoreNodeTree& tree) {
  // The first pass finds the latest front, the second cuts every node to it.
  uint64_t front = 0;
  for (const auto& [path, node] : tree) {
    if (node) {
      node->alignFront(front);
    }
  }
  bool aligned = true;
  for (const auto& [path, node] : tree) {
    if (node && !node->alignFront(front)) {
      aligned = false;
    }
  }
  return aligned;
}

}  // namespace vornak
