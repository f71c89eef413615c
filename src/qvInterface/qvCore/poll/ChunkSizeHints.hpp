#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "qvInterface/qvCore/nodes/CoreNodeTree.hpp"
#include "qvInterface/qvCore/poll/IdlePaths.hpp"

namespace vornak {
class QvNode;
}

namespace vornak::detail {

// The room a stream's node needs, learnt from its recent polls. A stream polled again and again
// fills about as many values each time, so a new node gets that room from the start instead of
// being moved to ever larger storage while its values arrive. The largest of the recent polls
// counts: their lengths wander with the machine's load, and room for a shorter last poll would
// have the next longer one moved, all of it, to fresh storage. And once the caller has let go of
// the last poll's node, its storage, already in memory, is handed on to the new node instead of
// fresh storage that the system must first provide page by page. The storage kept is what the
// path's last poll used, however long that poll recorded: what the process held anyway.
class ChunkSizeHints {
public:
  // A path that this many polls in a row brought no values gives its kept storage back, and
  // its counts are forgotten.
  static constexpr std::uint64_t idlePolls = detail::idlePolls;

  // 0 for a path not seen.
  std::size_t expected(const std::string& path) const;
  // Readies `node`, new for `path`: the storage of the last poll's node when nobody else holds
  // that node any more, and room for the values expected.
  void prepare(const std::string& path, QvNode& node);
  void remember(const CoreNodeTree& tree);
  void clear() noexcept;
  void erase(const std::vector<std::string>& paths);
  std::size_t paths() const noexcept { return counts_.size(); }

private:
  // The values of the path's newest chunk in each of its last `idlePolls` polls.
  struct Recent {
    std::array<std::size_t, idlePolls> values{};
    std::size_t next = 0;
    std::uint64_t lastPoll = 0;  // the last poll that brought the path values
  };
  std::unordered_map<std::string, Recent> counts_;
  struct Kept {
    std::shared_ptr<QvNode> node;
    std::uint64_t poll = 0;  // the last poll that brought the path values
  };
  std::unordered_map<std::string, Kept> kept_;
  std::uint64_t polls_ = 0;
};

}  // namespace vornak::detail
