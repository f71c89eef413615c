// Tree preparation before the waves get their wave-memory addresses: a load in front of every
// play, the used waves per core, branch counting and the split of waves too large for their
// share of the cache.
#include <algorithm>

#include "qvAWG/qvAWGCompilerLib/base/Node.hpp"
#include "qvAWG/qvAWGCompilerLib/prefetch/Prefetch.hpp"
#include "qvAWG/qvAWGCompilerLib/prefetch/PrefetchInternal.hpp"
#include "qvAWG/qvAWGCompilerLib/scope/Resources.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Waveform.hpp"
#include "qvAWG/qvAWGUtils/CompileThreadState.hpp"

namespace vornak {

using prefetch::mulSaturated;

using prefetch::pop;
using prefetch::pushIf;

namespace {

}  // namespace

// The order is fixed. prepareTree links the loads and drops empty alternatives, countBranches then
// counts the paths that are left, and definePlaySize needs both: the path count for the cache
// share and the linked load to hand the part count to.
void Prefetch::preparePlays() {
  prepareTree(root);
  countBranches(root);
  definePlaySize(root);
}

namespace {

// The loops around a node, innermost first; shared between the entries of one body.
struct EnclosingLoops {
  std::shared_ptr<Node> loop;
  // Links point outward only, so entering a loop adds one record and the bodies inside it share
  // the rest of the chain.
  std::shared_ptr<const EnclosingLoops> outer;
};

struct PrepareEntry {
  std::shared_ptr<Node> node;
  std::shared_ptr<const EnclosingLoops> loops;
};

}  // namespace

// Depth-first walk on an explicit stack, so deep nesting costs no call stack. A case that ends in
// break has its successor pushed at the bottom of the loop. BRANCH and LOOP push their own
// successors and continue, otherwise next would be visited twice.
void Prefetch::prepareTree(const std::shared_ptr<Node>& node) {
  // Each entry carries the loops around it, so that a setvar finds them without climbing the
  // whole program (which would cost a walk to the root per setvar).
  std::vector<PrepareEntry> stack;
  if (node) {
    stack.push_back({node, nullptr});
  }
  std::vector<std::shared_ptr<Node>> alternatives;
  // Each walk over a program's tree asks for a cancel as it goes.
  while (!stack.empty()) {
    pollCancel();
    // Moved out before the pop, so current refers to this local entry and stays valid while later
    // pushes reallocate the stack. The entry also keeps a node alive that removeBranches takes out
    // of the tree.
    const PrepareEntry entry = std::move(stack.back());
    stack.pop_back();
    const std::shared_ptr<Node>& current = entry.node;
    if (!current) {
      continue;
    }
    const auto push = [&](const std::shared_ptr<Node>& next,
                          std::shared_ptr<const EnclosingLoops> loops) {
      if (next) {
        stack.push_back({next, std::move(loops)});
      }
    };
    switch (current->type) {
      case Node::LOAD:
        // createLoad already records the waves of the play it links, so only a load without plays
        // has to record its own.
        if (current->wave && current->plays.empty()) {
          collectUsedWaves(current, true);
        }
        break;
      case Node::PLAY:
      case Node::TABLE:
        linkLoad(current);
        break;
      case Node::BRANCH:
        // removeBranches appends, so the reused list has to be emptied first.
        alternatives.clear();
        removeBranches(current, alternatives);
        for (const auto& alternative : alternatives) {
          push(alternative, entry.loops);
        }
        continue;
      case Node::LOOP:
        // What follows the loop lies outside it and therefore keeps the outer chain, while the
        // body gets a chain with this loop in front.
        push(current->next, entry.loops);
        // The body is prepared before what follows the loop.
        push(current->body,
             std::make_shared<const EnclosingLoops>(EnclosingLoops{current, entry.loops}));
        continue;
      case Node::SETVAR: {
        std::vector<std::shared_ptr<Node>> loops;
        for (const EnclosingLoops* around = entry.loops.get(); around;
             around = around->outer.get()) {
          loops.push_back(around->loop);
        }
        // The copies go to the heads of bodies the walk has already entered, so they are not
        // visited and expanded again.
        expandSetVar(current, loops);
        break;
      }
      case Node::LOCK:
        // With direct memory play the lock gets no shared load, and the walk goes on to link loads
        // play by play.
        if (config.directMemoryPlay == 0) {
          lockLoads(current);
        }
        break;
      case Node::DUMMYPLAY:
        collectUsedWaves(current, true);
        break;
      case Node::PLAINLOAD:
        collectUsedWaves(current, false);
        break;
      default:
        break;
    }
    push(current->next, entry.loops);
  }
}

// Gathers the loads of the plays between a lock and the unlock of its wave into one. The first
// play for which createLoad succeeds supplies the merged load, and the loads of plays found after
// it go to mergeLoads. Each search resumes behind the play found last, so the loop ends when no
// further play of the wave is reachable.
void Prefetch::lockLoads(const std::shared_ptr<Node>& lock) {
  std::shared_ptr<Node> merged;
  std::shared_ptr<Node> cursor = lock;
  while (const std::shared_ptr<Node> play = findLockedPlay(cursor->next, lock->wave)) {
    Node::Remove(play->loadNode.lock());
    cursor = play;
    if (!merged) {
      merged = createLoad(play);
      // createLoad declines a zero play or one that still has a load. merged then stays empty and
      // the next play found gets its turn.
      if (!merged) {
        continue;
      }
      // The load stands at the lock and not at the play, so it takes the lock's asmID.
      merged->asmID = lock->asmID;
      // The locked wave is fetched right before the lock.
      lock->insertBefore(merged);
    } else {
      mergeLoads(play->loadNode.lock(), merged);
      merged->asmID = lock->asmID;
    }
  }
}

// Returns the first play of the wave that the search meets from start, or null. Waves are compared
// by pointer, so an equal wave held in another object does not match.
std::shared_ptr<Node> Prefetch::findLockedPlay(const std::shared_ptr<Node>& start,
                                               const std::shared_ptr<Waveform>& wave) const {
  std::vector<std::shared_ptr<Node>> stack{start};
  while (!stack.empty()) {
    const std::shared_ptr<Node> current = pop(stack);
    // start is null when the lock or the last play found ends its chain.
    if (!current) {
      return nullptr;
    }
    if (current->type == Node::PLAY && current->wave == wave) {
      return current;
    }
    stack.insert(stack.end(), current->branches.begin(), current->branches.end());
    pushIf(stack, current->body);
    // The search does not pass the unlock of the same wave.
    if (!(current->type == Node::UNLOCK && current->wave == wave)) {
      pushIf(stack, current->next);
    }
  }
  return nullptr;
}

void Prefetch::linkLoad(const std::shared_ptr<Node>& node) {
  if (const std::shared_ptr<Node> load = createLoad(node)) {
    node->insertBefore(load);
  }
}

// Makes a load for a play or table and ties the two together, or returns null if there is nothing
// to load or a load is already linked. The play holds its load only weakly, so the caller has to
// put the result into the tree, as linkLoad and lockLoads do.
std::shared_ptr<Node> Prefetch::createLoad(const std::shared_ptr<Node>& play) {
  if (!play || (play->type != Node::PLAY && play->type != Node::TABLE) ||
      play->loadNode.lock() || play->playConfig.zero) {
    return nullptr;
  }
  // Taken after the checks, so a declined play uses up no register. Load and play get the same
  // number, which is how the play finds what the load prepared.
  const std::int32_t reg = Resources::getRegister();
  auto load = Node::make(play->asmID, Node::LOAD);
  load->wave = play->wave;
  load->offsetRegister = play->offsetRegister;
  if (config.directMemoryPlay != 0) {
    load->addressRegister = reg;
    play->addressRegister = reg;
  } else {
    load->cacheRegister = reg;
    play->cacheRegister = reg;
  }
  play->loadNode = load;
  load->plays.push_back(play);
  collectUsedWaves(play, true);
  return load;
}

// A node with exactly one device wave per core records each under its own core: with a
// channelGrouping of 2, deviceWaves[0] goes to core 0 and deviceWaves[1] to core 1. With any other
// count the node's single wave is recorded under deviceIndex.
void Prefetch::collectUsedWaves(const std::shared_ptr<Node>& node, bool cacheLoad) {
  const std::size_t cores = static_cast<std::size_t>(config.channelGrouping);
  if (node->deviceWaves.size() != cores) {
    recordUsedWave(node->wave, static_cast<std::size_t>(config.deviceIndex), cacheLoad);
    return;
  }
  for (std::size_t core = 0; core < cores; ++core) {
    recordUsedWave(node->deviceWaves[core], core, cacheLoad);
  }
}

void Prefetch::recordUsedWave(const std::shared_ptr<Waveform>& wave, std::size_t core,
                              bool cacheLoad) {
  if (!wave) {
    return;
  }
  // Once set the flag stays set: a later plain load of the same wave does not clear it.
  wave->loadAtFront = wave->loadAtFront || cacheLoad;
  auto& waves = usedWaves.at(core);
  // The list keeps the order of first use and holds each wave once per core. The same wave may
  // still appear under several cores.
  if (std::find(waves.begin(), waves.end(), wave) == waves.end()) {
    waves.push_back(wave);
  }
}

// Drops the null alternatives and appends what the walk has to visit next. The successor is
// appended before the alternatives, so a caller that takes from the back reaches it last.
void Prefetch::removeBranches(const std::shared_ptr<Node>& branch,
                              std::vector<std::shared_ptr<Node>>& stack) {
  if (branch->type != Node::BRANCH) {
    return;
  }
  auto& alternatives = branch->branches;
  const std::size_t before = alternatives.size();
  std::erase(alternatives, nullptr);
  if (alternatives.size() != before) {
    // The erased entries were paths that do nothing. The flag is the only trace of them left on
    // the node.
    branch->hasEmptyPath = true;
  }
  if (!alternatives.empty()) {
    pushIf(stack, branch->next);
    stack.insert(stack.end(), alternatives.begin(), alternatives.end());
    return;
  }
  if (const std::shared_ptr<Node> parent = branch->parent.lock()) {
    // A branch with nothing in it leaves the tree; what follows takes its place.
    Node::UpdateParent(parent, branch, branch->next);
    // The caller still owns the branch, so its next can be read after the tree has let go of it.
    pushIf(stack, branch->next);
  }
}

// Puts a copy of the setvar at the head of each enclosing loop body; the original stays where it
// is. A setvar inside two nested loops therefore yields two copies.
void Prefetch::expandSetVar(const std::shared_ptr<Node>& setVar,
                            const std::vector<std::shared_ptr<Node>>& loops) {
  for (const auto& loop : loops) {
    if (!loop->body) {
      continue;
    }
    // Every pass of the loop starts with the register set.
    auto copy = Node::make(setVar->asmID, Node::SETVAR);
    copy->offsetRegister = setVar->offsetRegister;
    loop->body->insertBefore(copy);
  }
}

// Hands path counts down the tree and keeps the highest in maxBranchCount. From a count of 1, a
// branch with 3 alternatives gives each of them 1 + 3 - 1 = 3, and a branch of 2 inside one of
// those gives 3 + 2 - 1 = 4. What follows a branch goes back to the count before it.
void Prefetch::countBranches(const std::shared_ptr<Node>& node) {
  // Paths multiply only at branches: without one, every node stays on the single path it was
  // made on.
  if ((nodeKinds & Node::BRANCH) == 0) {
    return;
  }
  // The count of a node is set by the node before it, so the order of the walk does not
  // matter; a chain is followed in place.
  std::vector<Node*> pending;
  for (Node* current = node.get(); current || !pending.empty();) {
    pollCancel();
    if (!current) {
      current = pending.back();
      pending.pop_back();
    }
    const std::int32_t count = current->branchCount;
    Node* const following = current->next.get();
    switch (current->type) {
      case Node::PLAY:
      case Node::TABLE:
        if (following) {
          following->branchCount = count == 0 ? 1 : count;
        }
        break;
      case Node::BRANCH: {
        // Summed in 64 bits and capped, so a huge count stays at INT32_MAX instead of overflowing.
        const std::int64_t wide =
            static_cast<std::int64_t>(count) + static_cast<std::int64_t>(current->branches.size()) - 1;
        const auto paths = static_cast<std::int32_t>(std::min<std::int64_t>(wide, INT32_MAX));
        maxBranchCount = std::max(maxBranchCount, paths);
        if (following) {
          following->branchCount = count;
        }
        for (const auto& alternative : current->branches) {
          if (alternative && alternative->branchCount < paths) {
            alternative->branchCount = paths;
            pending.push_back(alternative.get());
          }
        }
        break;
      }
      default:
        if (following) {
          following->branchCount = count;
        }
        if (current->body) {
          // A loop adds no paths, so its body inherits the count unchanged.
          current->body->branchCount = count;
          pending.push_back(current->body.get());
        }
        break;
    }
    current = following;
  }
}

// Bytes of cache each path may use: 4096 bytes with a maxBranchCount of 4 leave 1024. The lower
// bound of 1 prevents a division by zero when no branch was counted.
std::uint32_t Prefetch::cacheShareBytes() const {
  return cache->getSize() / static_cast<std::uint32_t>(std::max(maxBranchCount, 1));
}

// First pads each played wave to the device's granularity, then splits plays that exceed their
// cache share. The size is measured after the padding, so the added samples count towards the
// split.
void Prefetch::definePlaySize(const std::shared_ptr<Node>& node) {
  // Only plays are sized, and no pass before this one makes any.
  if ((nodeKinds & Node::PLAY) == 0) {
    return;
  }
  const std::uint64_t ways = static_cast<std::uint64_t>(std::max(maxBranchCount, 1));
  const std::uint64_t share = cacheShareBytes();
  const std::uint64_t half = cache->getSize() / 2;
  prefetch::walkTree(node.get(), [&](Node& current) {
    if (current.type != Node::PLAY || current.playConfig.zero || !current.wave) {
      return;
    }
    Waveform& wave = *current.wave;
    Signal& signal = wave.signal;
    if (signal.length != 0) {
      const std::uint64_t granularity = std::max<std::uint32_t>(constants.waveformGranularity, 1);
      // Rounds up to a whole multiple: length 100 with granularity 16 gives 115 / 16 = 7, so 112.
      // A minLength of 128 would then raise that to 128.
      std::uint64_t target = (signal.length + granularity - 1) / granularity * granularity;
      target = std::max<std::uint64_t>(target, wave.minLength);
      if (target != signal.length) {
        signal.pad(target);
      }
    }
    // half is the divisor below, so a cache of fewer than 2 bytes means no split.
    if (half == 0) {
      return;
    }
    const std::uint64_t bytes = prefetch::waveByteSize(wave);
    std::uint64_t parts = 1;
    if (bytes > share && current.length == 0) {
      // The added 1 keeps each part below half of one path's share. With a 4096-byte cache and 2
      // ways, share and half are both 2048; a 5000-byte wave gives 10000 / 2048 + 1 = 5 parts of
      // 1000 bytes, under the 1024 that half a share allows.
      parts = mulSaturated(bytes, ways) / half + 1;
    }
    // A play of explicit length is measured by its length over all channels.
    const std::uint64_t explicitSize = mulSaturated(current.length, signal.channels);
    if (explicitSize > share) {
      parts = mulSaturated(explicitSize, ways) / half + 1;
    }
    if (parts >= 2) {
      current.partCount = prefetch::toUint32Saturated(parts);
      // A split play and its load need a common address register. This one replaces whatever
      // createLoad may have set.
      current.addressRegister = Resources::getRegister();
      if (const std::shared_ptr<Node> load = current.loadNode.lock()) {
        load->addressRegister = current.addressRegister;
        load->partCount = current.partCount;
      }
    }
  });
}

// Marks a wave as fixed if it is small, if it belongs to the first play examined, or if the climb
// through the nodes in front of its play meets a branch, a loop or a play whose wave is not fixed.
// Parents are visited before their children, so the plays met on the climb have already been
// decided.
void Prefetch::determineFixedWaves() {
  const std::uint64_t smallWave =
      static_cast<std::uint64_t>(constants.granuleCount(true)) * constants.cacheLineSize;
  const std::uint64_t longPlay =
      static_cast<std::uint64_t>(constants.fixedWaveLines) * constants.cacheLineSize;
  bool first = true;
  std::vector<std::shared_ptr<Node>> stack;
  pushIf(stack, root);
  while (!stack.empty()) {
    pollCancel();
    const std::shared_ptr<Node> current = pop(stack);
    if (!current) {
      continue;
    }
    if (current->type == Node::PLAY && current->wave && !current->wave->fixed) {
      Waveform& wave = *current->wave;
      if (wave.allocationSize < smallWave || first) {
        wave.fixed = true;
      } else {
        for (std::shared_ptr<Node> above = current->parent.lock(); above;
             above = above->parent.lock()) {
          if (above->type == Node::BRANCH || above->type == Node::LOOP) {
            wave.fixed = true;
            break;
          }
          // With 16 sampleBits a play of length 4096 counts as 8192 bytes. A play without an
          // explicit length has length 0 and never counts as long.
          if (above->type == Node::PLAY) {
            // After a long play the wave has time to stream in.
            if (mulSaturated(constants.sampleBits, above->length) / 8 > longPlay) {
              break;
            }
            if (above->wave && !above->wave->fixed) {
              wave.fixed = true;
              break;
            }
          }
        }
      }
      first = false;
    }
    pushIf(stack, current->next);
    if (current->type == Node::LOOP) {
      pushIf(stack, current->body);
    }
    if (current->type == Node::BRANCH) {
      stack.insert(stack.end(), current->branches.begin(), current->branches.end());
    }
  }
}

}  // namespace vornak
