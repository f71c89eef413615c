// Load placement: whether every wave is loaded once at program start or each play keeps its
// load, the synchronisation marker, the ordering of the later passes, and the cache block of
// every load.
#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

#include "foundation/Exception.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Node.hpp"
#include "qvAWG/qvAWGCompilerLib/prefetch/Prefetch.hpp"
#include "qvAWG/qvAWGCompilerLib/prefetch/PrefetchInternal.hpp"
#include "qvAWG/qvAWGCompilerLib/scope/Resources.hpp"
#include "qvAWG/qvAWGUtils/CompileThreadState.hpp"
#include "qvAWG/qvAWGUtils/ErrorMessages.hpp"

namespace vornak {

using prefetch::addSaturated;
using prefetch::mulSaturated;
using prefetch::toUint32Saturated;

namespace {

constexpr auto MSG_ALIGN_ACROSS_AWGS = static_cast<ErrorMessage_t>(47);
constexpr auto MSG_NOT_GAPLESS = static_cast<ErrorMessage_t>(48);
constexpr auto MSG_WAVE_MEMORY_FULL = static_cast<ErrorMessage_t>(49);

bool isSignalGenerator(AwgDeviceType type) {
  return type == AWG_DEVICE_MORSK_SG || type == AWG_DEVICE_MORSK_QC_SG;
}

[[noreturn]] void prefetchError(const std::string& text) {
  QV_THROW(QVAWGCompilerException(ErrorMessages::format(MSG_PREFETCH_ERROR, text)));
}

}  // namespace

std::vector<std::size_t> Prefetch::countedCores() const {
  if (config.channelGrouping > 1 && config.deviceType == AWG_DEVICE_PALLUN) {
    std::vector<std::size_t> cores(static_cast<std::size_t>(config.channelGrouping));
    for (std::size_t core = 0; core < cores.size(); ++core) {
      cores[core] = core;
    }
    return cores;
  }
  if (config.deviceIndex == ~std::uint64_t{0}) {
    return {};
  }
  return {static_cast<std::size_t>(config.deviceIndex)};
}

std::uint32_t Prefetch::getRequiredMemory() const {
  std::uint64_t required = 0;
  for (const std::size_t core : countedCores()) {
    std::uint64_t sum = 0;
    for (const auto& wave : usedWaves.at(core)) {
      sum = addSaturated(sum, prefetch::waveByteSize(*wave));
    }
    required = std::max(required, sum);
  }
  return toUint32Saturated(required);
}

std::uint32_t Prefetch::getMemoryHighWatermark() const {
  std::uint64_t highest = 0;
  for (const std::size_t core : countedCores()) {
    for (const auto& wave : usedWaves.at(core)) {
      const std::uint64_t end = addSaturated(wave->address, prefetch::waveByteSize(*wave));
      const std::uint64_t base = config.waveMemoryOffset;
      highest = std::max(highest, end > base ? end - base : 0);
    }
  }
  return toUint32Saturated(highest);
}

void Prefetch::placeLoads() {
  if (!root) {
    return;
  }
  const std::uint32_t cacheBytes = constants.waveMemorySize;
  if (isSignalGenerator(config.deviceType) && getMemoryHighWatermark() > cacheBytes) {
    QV_THROW(QVAWGCompilerException(ErrorMessages::table().at(MSG_WAVE_MEMORY_FULL)));
  }
  std::shared_ptr<Node> anchor = root;
  if (config.directMemoryPlay != 0 || getRequiredMemory() <= cacheBytes) {
    loadsAtFront = true;
    anchor = moveLoadsToFront(root);
  }
  if (anchor) {
    insertSyncNode(anchor);
  }
  if (!loadsAtFront) {
    const bool group = config.channelGrouping >= 2 && config.deviceType == AWG_DEVICE_PALLUN;
    if (warningCallback) {
      warningCallback(ErrorMessages::table().at(group ? MSG_ALIGN_ACROSS_AWGS : MSG_NOT_GAPLESS));
    }
    optimize(root);
  }
  optimizeSync(root);
  // The configuration in force at program start is that of a fresh node.
  root->activeConfig = root->playConfig;
  optimizeCwvf(root);
  allocate(root, cache);
}

void Prefetch::insertSyncNode(const std::shared_ptr<Node>& anchor) {
  Node::NodeType type;
  switch (config.deviceType) {
    case AWG_DEVICE_PALLUN:
      type = config.channelGrouping >= 2 ? Node::SYNC_PALLUN : Node::AWG_READY;
      break;
    case AWG_DEVICE_MORSK_QA:
    case AWG_DEVICE_MORSK_SG:
    case AWG_DEVICE_MORSK_QC_SG:
      type = Node::AWG_READY;
      break;
    default:
      return;
  }
  auto marker = Node::make(anchor->asmID, type);
  if (anchor->next) {
    anchor->next->insertBefore(marker);
  } else {
    Node::UpdateParent(anchor, nullptr, marker);
  }
}

std::shared_ptr<Node> Prefetch::moveLoadsToFront(const std::shared_ptr<Node>& node) {
  if (!node || !node->next) {
    return node;
  }
  const bool direct = config.directMemoryPlay != 0;
  std::shared_ptr<Node> current = node;
  // The front load of each wave; the first one when a wave is listed twice.
  std::unordered_map<const Waveform*, std::shared_ptr<Node>> fronts;
  for (const auto& wave : usedWaves.at(static_cast<std::size_t>(config.deviceIndex))) {
    if (!wave->loadAtFront) {
      continue;
    }
    auto load = Node::make(current->asmID, Node::LOAD);
    load->wave = wave;
    if (direct) {
      load->addressRegister = Resources::getRegister();
      load->waveFlag = wave->cacheMapped;
    } else {
      load->cacheRegister = Resources::getRegister();
    }
    if (current->next) {
      current->next->insertBefore(load);
    } else {
      Node::UpdateParent(current, nullptr, load);
    }
    current = load;
    fronts.emplace(wave.get(), load);
  }

  // Every other load of those waves hands its plays to the front load and leaves the tree.
  // One walk serves all waves: removing a load changes neither the order in which the walk
  // meets the other nodes nor which nodes it meets.
  std::vector<std::shared_ptr<Node>> stack;
  if (!fronts.empty() && current->next) {
    stack.push_back(current->next);
  }
  while (!stack.empty()) {
    pollCancel();
    const std::shared_ptr<Node> other = std::move(stack.back());
    stack.pop_back();
    const auto front = other->type == Node::LOAD ? fronts.find(other->wave.get()) : fronts.end();
    if (front != fronts.end()) {
      const std::shared_ptr<Node>& load = front->second;
      load->plays.insert(load->plays.end(), other->plays.begin(), other->plays.end());
      for (const auto& entry : other->plays) {
        if (const auto play = entry.lock()) {
          play->loadNode = load;
          if (direct) {
            play->addressRegister = load->addressRegister;
          } else {
            play->cacheRegister = load->cacheRegister;
          }
        }
      }
      Node::UpdateParent(other->parent.lock(), other, other->next);
    }
    if (other->next) {
      stack.push_back(other->next);
    }
    for (const auto& alternative : other->branches) {
      if (alternative) {
        stack.push_back(alternative);
      }
    }
    if (other->body) {
      stack.push_back(other->body);
    }
  }
  return current;
}

void Prefetch::allocate(const std::shared_ptr<Node>& node, const std::shared_ptr<Cache>& blocks) {
  // Only waves, plays and locks use the cache, and the loads the planner adds all stand for
  // one of these: a program with none of them has nothing to allocate.
  constexpr std::int32_t CACHE_USERS = Node::LOAD | Node::PLAY | Node::TABLE | Node::LOCK |
                                       Node::UNLOCK | Node::DUMMYPLAY | Node::PLAINLOAD;
  if ((nodeKinds & CACHE_USERS) == 0) {
    return;
  }
  const auto ways = static_cast<int>(std::max(maxBranchCount, 1));
  // Chains still to go through, each with the cache it works on; an alternative or loop body
  // gets its copy of its parent's cache when its turn comes. Alternatives and bodies go
  // before what follows their branch or loop, in their order, as a recursion would take them,
  // without its depth: a long else-if chain nests its branches as deep as it is long.
  struct Pending {
    std::shared_ptr<Node> first;
    std::shared_ptr<Cache> blocks;
    bool ownScope = false;
  };
  std::vector<Pending> pending{{node, blocks, false}};
  while (!pending.empty()) {
    pollCancel();
    const Pending chain = std::move(pending.back());
    pending.pop_back();
    const std::shared_ptr<Cache> scoped =
        chain.ownScope ? chain.blocks->getScope() : chain.blocks;
    std::shared_ptr<Node> following;
    const std::shared_ptr<Node> stop = allocateChain(chain.first, scoped, ways, following);
    if (!stop) {
      continue;
    }
    pending.push_back({following, scoped, false});
    if (stop->type == Node::LOOP) {
      pending.push_back({stop->body, scoped, true});
      continue;
    }
    for (auto it = stop->branches.rbegin(); it != stop->branches.rend(); ++it) {
      if (*it) {
        pending.push_back({*it, scoped, true});
      }
    }
  }
}

std::shared_ptr<Node> Prefetch::allocateChain(const std::shared_ptr<Node>& node,
                                              const std::shared_ptr<Cache>& blocks, int ways,
                                              std::shared_ptr<Node>& following) {
  const auto cacheCall = [](const auto& call) {
    try {
      return call();
    } catch (const CacheException& e) {
      prefetchError(e.what());
    }
  };
  // The chain is followed by plain pointers: a merged load leaves the tree, and is freed, only
  // after what follows it has been noted, and that stays in the tree.
  for (Node* current = node.get(); current;) {
    pollCancel();
    Node* const after = current->next.get();
    switch (current->type) {
      case Node::LOAD: {
        if (!current->wave) {
          break;
        }
        const std::shared_ptr<Waveform>& wave = current->wave;
        if (const std::shared_ptr<Node> original = current->loadNode.lock()) {
          const Cache::PointerPtr& block = original->cachePointer;
          if (block && block->chunkCount >= 2) {
            // A streamed double buffer is refilled in place.
            current->cachePointer = block;
            break;
          }
          if (blocks->stillInMemory(block)) {
            blocks->reuse(block);
            std::shared_ptr<Node> holder = nodeByCachePointer(block);
            // Only a load that holds this very block may take over the plays.
            if (!holder || holder.get() == current || holder->cachePointer != block) {
              holder = original;
            }
            mergeLoads(current->shared_from_this(), holder);
            break;
          }
        }
        const std::uint64_t wholeWave = prefetch::waveByteSize(*wave);
        const std::shared_ptr<Node> firstPlay =
            current->plays.empty() ? nullptr : current->plays.front().lock();
        if (loadsAtFront) {
          current->cachePointer = cacheCall([&] {
            return blocks->allocate(wave, toUint32Saturated(wholeWave), ways, true);
          });
        } else if (!firstPlay) {
          // No play to size the block by: the load takes none.
        } else if (firstPlay->length == 0) {
          current->cachePointer = cacheCall([&] {
            return blocks->allocate(wave, toUint32Saturated(wholeWave), ways, false);
          });
        } else {
          const std::uint64_t bytes =
              mulSaturated(mulSaturated(2, wave->signal.channels), firstPlay->length);
          current->cachePointer = cacheCall(
              [&] { return blocks->allocate(wave, toUint32Saturated(bytes), ways, false); });
        }
        break;
      }
      case Node::PLAY:
      case Node::TABLE:
        if (const std::shared_ptr<Node> load = current->loadNode.lock()) {
          cacheCall([&] {
            blocks->play(load->cachePointer,
                         static_cast<Cache::PointerState>(current->pointerState));
            return 0;
          });
        } else if (!current->playConfig.zero) {
          prefetchError("play without load");
        }
        break;
      case Node::LOCK:
        if (current->wave) {
          current->wave->cacheLocked = true;
        }
        break;
      case Node::UNLOCK:
        if (current->wave) {
          current->wave->cacheLocked = false;
        }
        break;
      case Node::BRANCH:
        following = current->next;
        return current->shared_from_this();
      case Node::LOOP:
        if (current->body) {
          following = current->next;
          return current->shared_from_this();
        }
        break;
      default:
        break;
    }
    current = after;
  }
  following.reset();
  return nullptr;
}

std::shared_ptr<Node> Prefetch::nodeByCachePointer(const Cache::PointerPtr& pointer) const {
  if (!pointer) {
    return nullptr;
  }
  // A node's successors come first, then its body, then its alternatives from the first.
  std::vector<Node*> pending;
  for (Node* node = root.get(); node || !pending.empty();) {
    if (!node) {
      node = pending.back();
      pending.pop_back();
    }
    if (node->type == Node::LOAD && node->wave && node->wave == pointer->waveform) {
      return node->shared_from_this();
    }
    for (const auto& alternative : node->branches) {
      if (alternative) {
        pending.push_back(alternative.get());
      }
    }
    if (node->body) {
      pending.push_back(node->body.get());
    }
    node = node->next.get();
  }
  return nullptr;
}

}  // namespace vornak
