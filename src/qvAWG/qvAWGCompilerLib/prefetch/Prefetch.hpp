#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qvAWG/qvAWGCompilerLib/base/AsmList.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Assembler.hpp"
#include "qvAWG/qvAWGCompilerLib/base/PlayConfig.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Cache.hpp"
#include "qvAWG/qvAWGDevice/AWGCompilerConfig.hpp"
#include "qvAWG/qvAWGDevice/DeviceConstants.hpp"
#include "utils/long_operation_callbacks.hpp"

namespace vornak {

class AsmCommands;
class Node;
class Resources;
class Waveform;

// The wave prefetch planner of one compilation: it takes the program's prefetch tree, decides
// where waves are loaded into the wave cache and writes the fetch, configuration and play
// instructions in front of the placeholder records.
//
// The driver calls, in this order: mainNode, preparePlays, (wave table: used waves, indexes,
// sizes), determineFixedWaves in FIFO play, (wave memory allocation), placeLoads,
// fillInPlaceholders, getUsedChannels and getUsedFourChannelMode. One planner serves one
// compilation on the compiling thread.
//
// The passes share the planner's state; it is public so that the driver's dumps and the tests
// can read what each pass left.
class Prefetch {
public:
  using WarningCallback = std::function<void(const std::string&)>;

  // `config` and `constants` must outlive the planner.
  Prefetch(const AWGCompilerConfig& config, const DeviceConstants& constants,
           std::shared_ptr<AsmCommands> asmCommands, std::shared_ptr<Resources> resources,
           const WarningCallback& warningCallback);

  void setCancelCallback(std::weak_ptr<CancelCallback> callback) {
    cancelCallback = std::move(callback);
  }

  // ---- Planning and tree preparation ----

  // Makes a load node without wave, attached to `record`, the root of the tree, followed by
  // `node` (the program's first node, may be null).
  void mainNode(std::shared_ptr<Node> node, AsmList::Asm* record);
  // Sets the parent link of every node reachable from `node`.
  void backwardTree(const std::shared_ptr<Node>& node);
  void preparePlays();
  // FIFO play only: marks the waves that stay resident in the cache.
  void determineFixedWaves();
  // The distinct waves the program plays on one core; throws std::out_of_range for a core
  // that is not in the group.
  const std::vector<std::shared_ptr<Waveform>>& getUsedWavesForDevice(std::size_t core) const;
  // Cache bytes held at the end of the subtree of `node`.
  std::uint32_t getUsedCache(const std::shared_ptr<Node>& node) const;
  // Tree dump on standard output; an empty node prints from the root.
  void print(std::shared_ptr<Node> node, int indent) const;
  // Two loads the hoisting treats as one: same wave record, parts and offset register.
  bool sameLoads(const std::shared_ptr<Node>& a, const std::shared_ptr<Node>& b) const;
  // Hands the plays of load `from` to load `into` and takes `from` out of the tree.
  void mergeLoads(const std::shared_ptr<Node>& from, const std::shared_ptr<Node>& into) const;

  // ---- Load placement and cache allocation ----

  void placeLoads();
  std::uint32_t getRequiredMemory() const;
  std::uint32_t getMemoryHighWatermark() const;
  // Puts one load per front-loaded wave right after `node`; returns the last one put there,
  // or `node` when there was none.
  std::shared_ptr<Node> moveLoadsToFront(const std::shared_ptr<Node>& node);
  void allocate(const std::shared_ptr<Node>& node, const std::shared_ptr<Cache>& cache);
  // One chain of `allocate` up to its first branch or loop with a body, which it returns
  // (null at the chain's end) with the node that follows it in `following`.
  std::shared_ptr<Node> allocateChain(const std::shared_ptr<Node>& node,
                                      const std::shared_ptr<Cache>& blocks, int ways,
                                      std::shared_ptr<Node>& following);
  std::shared_ptr<Node> nodeByCachePointer(const Cache::PointerPtr& pointer) const;

  // ---- Load hoisting and merging ----

  void optimize(const std::shared_ptr<Node>& root) const;
  void optimizeSync(const std::shared_ptr<Node>& root);

  // ---- Play configuration propagation ----

  void optimizeCwvf(const std::shared_ptr<Node>& first);
  void globalCwvf(const std::shared_ptr<Node>& play);
  // A play that leaves the configuration in force unchanged: a zero or hold play, on a device
  // with sample-count dummy plays, at rate 0 or at the rate in force when that is 0 or less.
  bool isKeepingPlay(const Node& play, std::int32_t rateInForce) const;
  // Equal play configurations, `reference` deciding: `now` never counts, `hold` only when the
  // reference's rate is above 0.
  static bool equalConfigs(const PlayConfig& reference, const PlayConfig& other);
  // The configuration of a fresh node, which no play has set.
  static bool isIndeterminate(const PlayConfig& config);

  // ---- Command placement ----

  // The records of `list` with every node's instructions in front of its placeholder.
  AsmList fillInPlaceholders(AsmList list);
  void placeCommands(AsmList* list, const std::shared_ptr<Node>& node);
  std::size_t findPlaceholder(const AsmList& list, const std::shared_ptr<Node>& node) const;
  void placeSingleCommand(AsmList* list, const std::shared_ptr<Node>& node);
  // The length one prefetch may carry: at most 0xfffff bytes, with direct memory play at most
  // the device's granules per allocation, and whole granules in FIFO play.
  std::uint32_t clampToCache(std::uint64_t length) const;
  std::uint32_t getUsedChannels() const;
  bool getUsedFourChannelMode() const;

  // ---- Play and table-entry instructions ----

  // What the walk back from a node meets before the play, or the unconditional loop, whose
  // configuration is in force there: that node (`stop`, none at the root), whether a loop
  // that may be skipped lies between, and the configuration of the loops met on the way (a
  // loop's is the one at the end of its body) — none, one (that of `loop`), or several that
  // differ. A node's is its parent's with the parent added, so it is kept per node for one
  // command placement: every play's walk then takes constant time, not one step per node
  // before it: each node keeps its own (`Node::reachStop` ...) under the stamp of the
  // placement that worked it out. Outside of a placement the tree may change between two
  // questions, and each question has a stamp of its own.
  struct ConfigReach {
    const Node* stop = nullptr;
    bool loopBeforeStop = false;
    const Node* loop = nullptr;
    bool loopsDiffer = false;
  };
  bool needsNewCwvf(const std::shared_ptr<Node>& node) const;
  AsmList splitPlay(const std::shared_ptr<Node>& node) const;
  void insertPlay(AsmList& list, bool indexed, const std::string& label,
                  std::int32_t addressRegister, std::int64_t length, std::uint32_t mask) const;
  AsmList WVFImpl(std::int32_t addressRegister, std::int64_t length, bool indexed) const;
  AsmList WVFRegImpl(std::int32_t addressRegister, std::int32_t lengthRegister,
                     bool indexed) const;
  AsmList WVFS(Assembler::PlayDummyType dummyType, std::int32_t lengthRegister,
               std::uint64_t count) const;

  // ---- State ----

  const AWGCompilerConfig& config;
  const DeviceConstants& constants;
  std::shared_ptr<Node> root;
  // The kinds of node (`Node::NodeType` bits) below the root when it was made: a pass with
  // nothing to do for any of them does not walk the tree. Every kind until then.
  std::int32_t nodeKinds = ~0;
  std::shared_ptr<AsmCommands> asmCommands;
  std::shared_ptr<Resources> resources;
  std::shared_ptr<Cache> cache;
  // Per core of the group, the distinct waves it plays, in order of first use.
  std::vector<std::vector<std::shared_ptr<Waveform>>> usedWaves;
  // Largest number of alternative paths one node lies on.
  std::int32_t maxBranchCount = 1;
  // Every wave is loaded once at program start.
  bool loadsAtFront = false;
  // The configuration of the first configuring play, that play, and whether every
  // configuring play had that configuration.
  PlayConfig globalConfig;
  std::shared_ptr<Node> globalConfigPlay;
  bool globalConfigValid = false;
  // Every configuration the placed program sets, in program order.
  std::vector<PlayConfig> emittedConfigs;
  WarningCallback warningCallback;
  std::weak_ptr<CancelCallback> cancelCallback;

private:
  // Preparation steps.
  void prepareTree(const std::shared_ptr<Node>& node);
  void collectUsedWaves(const std::shared_ptr<Node>& node, bool cacheLoad);
  void recordUsedWave(const std::shared_ptr<Waveform>& wave, std::size_t core, bool cacheLoad);
  void linkLoad(const std::shared_ptr<Node>& node);
  std::shared_ptr<Node> createLoad(const std::shared_ptr<Node>& play);
  void removeBranches(const std::shared_ptr<Node>& branch,
                      std::vector<std::shared_ptr<Node>>& stack);
  // `loops`: the loops whose bodies hold the setvar, innermost first.
  void expandSetVar(const std::shared_ptr<Node>& setVar,
                    const std::vector<std::shared_ptr<Node>>& loops);
  std::shared_ptr<Node> findLockedPlay(const std::shared_ptr<Node>& start,
                                       const std::shared_ptr<Waveform>& wave) const;
  void lockLoads(const std::shared_ptr<Node>& lock);
  void countBranches(const std::shared_ptr<Node>& node);
  void definePlaySize(const std::shared_ptr<Node>& node);
  void printNode(const std::shared_ptr<Node>& node, int indent) const;

  // Placement steps.
  std::vector<std::size_t> countedCores() const;
  void insertSyncNode(const std::shared_ptr<Node>& anchor);
  std::uint32_t cacheShareBytes() const;

  // ---- Command placement helpers (defined with the command placement) ----

  ConfigReach configReach(Node* node) const;
  mutable std::uint32_t reachStamp_ = 0;
  bool placing_ = false;
};

}  // namespace vornak
