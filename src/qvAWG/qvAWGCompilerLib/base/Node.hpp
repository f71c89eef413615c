#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qvAWG/qvAWGCompilerLib/base/PlayConfig.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Cache.hpp"

namespace vornak {

class Waveform;

// States of a cache block, as the model's `Cache::PointerState`.
enum CachePointerState : std::int32_t {
  CACHE_READY = 0,
  CACHE_LAST_PLAYED = 1,
  CACHE_PLAYING = 2,
  CACHE_FREE = 3,
};

// A node of the prefetch tree: the compiler's picture of the program as far as wave playback
// is concerned. A node owns its `next`, `branches` and `body`; `parent`, `loadNode` and
// `plays` are weak, so the tree has no ownership cycles. Always made with Node::make.
class Node : public std::enable_shared_from_this<Node> {
public:
  enum NodeType : std::int32_t {
    LOAD = 1,
    PLAY = 2,
    BRANCH = 4,
    LOOP = 8,
    SETVAR = 16,
    RATE = 32,
    LOCK = 64,
    UNLOCK = 128,
    SYNC_OSTREL = 256,
    TABLE = 512,
    WTRIG = 1024,
    DUMMYPLAY = 2048,
    SETPRECOMP = 4096,
    SYNC_PALLUN = 8192,
    PLAINLOAD = 0x4000,
    AWG_READY = 0x8000,
  };

  // The links and the fields every pass reads come first, so that a walk over a long
  // program touches as few cache lines per node as it can.
  NodeType type;
  std::int32_t branchCount = 1;
  std::shared_ptr<Node> next;
  // On a loop: the first node of the body.
  std::shared_ptr<Node> body;
  // On a branch: the first node of each alternative; null for an empty alternative.
  std::vector<std::shared_ptr<Node>> branches;
  std::weak_ptr<Node> parent;
  // The node's own play configuration, and the one in force after it.
  PlayConfig playConfig;
  PlayConfig activeConfig;
  // Rate node: the divider it sets; others: the divider in force.
  std::int32_t rate = -1;
  // Setprecomp node: the flags it sets; others: the flags in force.
  std::int32_t precompFlags = 0;
  // Id of the placeholder record the node stands for; several nodes may share one.
  std::int32_t asmID;
  // Parts in which a streamed wave is played; divides the node's cache use.
  std::uint32_t partCount = 1;
  // Where the node last stood among its branch's alternatives: a guess that `UpdateParent`
  // checks before it trusts it.
  std::uint32_t branchSlot = 0;
  // On the root only: the size of the wave cache at the start.
  std::uint32_t cacheSize = 0;
  std::int32_t addressRegister = -1;
  std::int32_t cacheRegister = -1;
  // Setvar: the register it sets; play, table and load: the start-offset register.
  std::int32_t offsetRegister = -1;
  // Samples; 0 means the whole wave.
  std::uint32_t length = 0;
  std::int32_t lengthRegister = -1;
  std::int32_t tableIndex = -1;
  CachePointerState pointerState = CACHE_FREE;
  std::int32_t rotationCount = 0;
  std::int32_t triggerArg = 0;
  bool waveFlag = false;
  bool unconditionalBody = false;
  bool hasEmptyPath = false;
  // The cache block the allocation gave a load's wave.
  Cache::PointerPtr cachePointer;
  // On a play or table play: the load that feeds it.
  std::weak_ptr<Node> loadNode;
  // On a load: the plays and table plays it serves.
  std::vector<std::weak_ptr<Node>> plays;
  std::shared_ptr<Waveform> wave;
  // On a play or dummy play of a multi-core group: one wave per core.
  std::vector<std::shared_ptr<Waveform>> deviceWaves;
  // What the walk back from this node to the configuration in force before it meets, as the
  // command placement last worked it out (`Prefetch::ConfigReach`), valid while `reachStamp`
  // is the placement's.
  const Node* reachStop = nullptr;
  const Node* reachLoop = nullptr;
  std::uint32_t reachStamp = 0;
  bool reachLoopBeforeStop = false;
  bool reachLoopsDiffer = false;

  // A new node. Nodes made one after another lie together in memory, so a pass over a long
  // program walks through memory in order instead of jumping over the whole heap.
  static std::shared_ptr<Node> make(std::int32_t asmID, NodeType type);

  Node(std::int32_t asmID, NodeType type);
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  static std::string type2str(NodeType type);
  std::string toString() const;

  // A new unlinked node of the same kind carrying the wave, registers and served plays.
  std::shared_ptr<Node> clone() const;
  // Puts `newNode` into this node's place, with this node following it.
  void insertBefore(std::shared_ptr<Node> newNode);
  // Lets `second`, which directly follows `first`, run before it.
  static void Swap(const std::shared_ptr<Node>& first, const std::shared_ptr<Node>& second);
  // In `parent`, the link holding `oldChild` is made to hold `newChild` (a branch slot is
  // erased when `newChild` is null).
  static void UpdateParent(std::shared_ptr<Node> parent, std::shared_ptr<Node> oldChild,
                           std::shared_ptr<Node> newChild);
  // Detaches `node` from the tree; its successor takes its place, and its body and
  // alternatives are detached as well.
  static void Remove(std::shared_ptr<Node> node);
};

// The last node of the chain that `node` starts (following `next`); null for null.
std::shared_ptr<Node> lastOfChain(std::shared_ptr<Node> node);

}  // namespace vornak
