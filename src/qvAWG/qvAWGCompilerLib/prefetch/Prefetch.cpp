/*
 * Builds the root of the prefetch tree, merges loads, and works out and prints the cache the tree
 * holds. A tree is a chain along `next`, with loop bodies and branch alternatives as nested
 * chains; parent links run the other way and are set from the forward ones. The cache figures are
 * signed sums over such chains, shared by getUsedCache and the dump.
 */
#include "qvAWG/qvAWGCompilerLib/prefetch/Prefetch.hpp"

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <limits>

#include "qvAWG/qvAWGCompilerLib/asm/AsmCommands.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Node.hpp"
#include "qvAWG/qvAWGCompilerLib/prefetch/PrefetchInternal.hpp"
#include "qvAWG/qvAWGCompilerLib/scope/Resources.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Waveform.hpp"

namespace vornak {

using prefetch::addSaturated;
using prefetch::mulSaturated;

// Both references are kept, not copied. usedWaves gets its empty lists here, one for each unit of
// the channel grouping, and that size is what bounds the core index in getUsedWavesForDevice.
Prefetch::Prefetch(const AWGCompilerConfig& config_, const DeviceConstants& constants_,
                   std::shared_ptr<AsmCommands> asmCommands_,
                   std::shared_ptr<Resources> resources_,
                   const WarningCallback& warningCallback_)
    : config(config_),
      constants(constants_),
      asmCommands(std::move(asmCommands_)),
      resources(std::move(resources_)),
      cache(std::make_shared<Cache>(constants_.waveMemorySize, constants_.cachePageSize,
                                    config_.directMemoryPlay != 0)),
      usedWaves(static_cast<std::size_t>(config_.channelGrouping)),
      warningCallback(warningCallback_) {}

namespace {

// The parent of a node is its predecessor in the chain, or the loop or branch that holds it when
// it is the first of a nested chain. The link is weak, so parent and child do not keep each other
// alive; the node must already be owned by a shared_ptr for it to work.
void linkChildren(Node& node) {
  const auto adopt = [&node](Node* child) {
    if (child) {
      child->parent = node.weak_from_this();
    }
  };
  adopt(node.next.get());
  for (const auto& alternative : node.branches) {
    adopt(alternative.get());
  }
  adopt(node.body.get());
}

}  // namespace

void Prefetch::mainNode(std::shared_ptr<Node> node, AsmList::Asm* record) {
  auto first = Node::make(record ? record->id : -1, Node::LOAD);
  if (record) {
    record->node = first;
  }
  first->next = std::move(node);
  first->cacheSize = cache->getSize();
  // Set before the walk, which starts from the root and compares each node with it.
  root = first;
  // One walk links the tree back and notes the kinds of node below the root.
  nodeKinds = 0;
  prefetch::walkTree(root.get(), [this](Node& current) {
    linkChildren(current);
    // The root is itself a load; counting it would set the LOAD bit even for a program without any
    // load of its own.
    if (&current != root.get()) {
      nodeKinds |= current.type;
    }
  });
}

// Sets the same links as mainNode, but leaves the root and nodeKinds alone.
void Prefetch::backwardTree(const std::shared_ptr<Node>& node) {
  prefetch::walkTree(node.get(), linkChildren);
}

const std::vector<std::shared_ptr<Waveform>>& Prefetch::getUsedWavesForDevice(
    std::size_t core) const {
  return usedWaves.at(core);
}

// Waves are compared by pointer, so two records with equal samples are still different loads. An
// empty node matches nothing, not even another empty one.
bool Prefetch::sameLoads(const std::shared_ptr<Node>& a, const std::shared_ptr<Node>& b) const {
  return a && b && a->wave == b->wave && a->partCount == b->partCount &&
         a->offsetRegister == b->offsetRegister;
}

// The const covers the planner only: the loads, their plays and the tree around them are changed.
void Prefetch::mergeLoads(const std::shared_ptr<Node>& from,
                          const std::shared_ptr<Node>& into) const {
  // Merging a load into itself would only take it out of the tree.
  if (!from || !into || from == into || from->type != Node::LOAD || into->type != Node::LOAD) {
    return;
  }
  // The two loads are known to differ here, so adding to the plays of `into` cannot disturb this
  // loop over those of `from`.
  for (const auto& entry : from->plays) {
    if (into->loadNode.lock()) {
      continue;
    }
    const std::shared_ptr<Node> play = entry.lock();
    if (!play) {
      continue;
    }
    // The load link and the register change together: a play left with the old register would read
    // one that its new load does not set. Which register counts depends on the play mode.
    play->loadNode = into;
    if (config.directMemoryPlay != 0) {
      play->addressRegister = into->addressRegister;
    } else {
      play->cacheRegister = into->cacheRegister;
    }
    // Weak pointers have no equality of their own, so each is locked and compared by the node it
    // refers to. This keeps a play from being listed twice under one load.
    const bool listed = std::any_of(into->plays.begin(), into->plays.end(),
                                    [&](const std::weak_ptr<Node>& p) { return p.lock() == play; });
    if (!listed) {
      into->plays.push_back(entry);
    }
  }
  Node::Remove(from);
}

namespace {

// Cache bytes a load or play of `node` stands for: its explicit length over all channels, or
// the whole wave.
std::uint64_t usedBytes(const Node& node) {
  if (node.length != 0) {
    return mulSaturated(node.length, node.wave->signal.channels);
  }
  return prefetch::waveByteSize(*node.wave);
}

// A quarter of the range lets a running total, a node's own share and one nested sum, each at the
// limit, be added without overflow before the result is clamped.
constexpr std::int64_t USED_LIMIT = std::numeric_limits<std::int64_t>::max() / 4;

// What one node itself adds to the cache in use: a load its wave's part, a play that releases
// its block the same amount back.
std::int64_t ownUsedCache(const Node& node) {
  if (!node.wave || (node.type != Node::LOAD && node.type != Node::PLAY)) {
    return 0;
  }
  // A part count of 0 is taken as 1, which also keeps the division below defined. The share rounds
  // down: 1000 bytes in 3 parts count as 333, for the load and for the play that releases it
  // alike, so the pair cancels to 0.
  const std::uint64_t parts = std::max<std::uint32_t>(node.partCount, 1);
  const auto share = static_cast<std::int64_t>(
      std::min<std::uint64_t>(usedBytes(node) / parts, static_cast<std::uint64_t>(USED_LIMIT)));
  if (node.type == Node::LOAD) {
    return share;
  }
  // A play whose pointer state is CACHE_READY leaves the block in place and so gives nothing back.
  return node.pointerState != CACHE_READY ? -share : 0;
}

// Declared ahead because this function and nestedUsedCache call each other, one level of nesting
// at a time.
std::int64_t usedCacheOf(const std::shared_ptr<Node>& node);

// Net change over the loop body, counted once, and over all alternatives added together. A nested
// chain that releases everything it loads adds 0.
std::int64_t nestedUsedCache(const Node& node) {
  std::int64_t total = 0;
  if (node.body) {
    total += usedCacheOf(node.body);
  }
  for (const auto& alternative : node.branches) {
    if (alternative) {
      total += usedCacheOf(alternative);
    }
  }
  return total;
}

// Signed, so that a play met before its load does not wrap the sum. Along `next` without
// recursion; only bodies and alternatives recurse.
std::int64_t usedCacheOf(const std::shared_ptr<Node>& node) {
  std::int64_t total = 0;
  for (const Node* current = node.get(); current; current = current->next.get()) {
    total = std::clamp(total + ownUsedCache(*current) + nestedUsedCache(*current), -USED_LIMIT,
                       USED_LIMIT);
  }
  return total;
}

// A chain that begins at a releasing play can sum to, say, -1000; it is reported as 0.
std::uint32_t usedCacheFigure(std::int64_t used) {
  return used <= 0 ? 0 : prefetch::toUint32Saturated(static_cast<std::uint64_t>(used));
}

}  // namespace

std::uint32_t Prefetch::getUsedCache(const std::shared_ptr<Node>& node) const {
  return usedCacheFigure(usedCacheOf(node));
}

void Prefetch::print(std::shared_ptr<Node> node, int indent) const {
  if (!node) {
    // Before mainNode has run there is no root either, and nothing is printed.
    node = root;
  }
  if (!node) {
    return;
  }
  // printNode switches the stream to hexadecimal and does not switch back; without the restore,
  // later output of the program would stay hexadecimal.
  const std::ios_base::fmtflags flags = std::cout.flags();
  printNode(node, indent);
  std::cout.flags(flags);
}

void Prefetch::printNode(const std::shared_ptr<Node>& first, int indent) const {
  std::ostream& out = std::cout;
  const std::string margin(static_cast<std::size_t>(std::max(indent, 0)), ' ');
  const bool direct = config.directMemoryPlay != 0;
  // The cache in use from each node of the chain to its end, summed once from the back: asking
  // getUsedCache per load would walk the rest of the chain again for every line.
  std::vector<const Node*> chain;
  for (const Node* node = first.get(); node; node = node->next.get()) {
    chain.push_back(node);
  }
  // The extra last element is the 0 after the end of the chain. A load of 1000 bytes followed by
  // the play that releases it gives -1000 for the play and 0 for the load.
  std::vector<std::int64_t> usedFrom(chain.size() + 1, 0);
  for (std::size_t i = chain.size(); i-- > 0;) {
    usedFrom[i] = std::clamp(
        usedFrom[i + 1] + ownUsedCache(*chain[i]) + nestedUsedCache(*chain[i]), -USED_LIMIT,
        USED_LIMIT);
  }
  // Moves in step with the node, so that it indexes usedFrom.
  std::size_t position = 0;
  for (std::shared_ptr<Node> node = first; node; node = node->next, ++position) {
    // The hexadecimal format holds for the integers after the mask too: register 16 is printed as
    // R10.
    out << "[" << std::hex << std::setw(8) << node->playConfig.selectMask << "]" << margin;
    const Waveform* wave = node->wave.get();
    // Direct memory play addresses waves through the address register, cached play through the
    // cache register.
    const std::int32_t reg = direct ? node->addressRegister : node->cacheRegister;
    switch (node->type) {
      case Node::LOAD:
        if (!wave) {
          out << "load asmID " << node->asmID << "\n";
          break;
        }
        out << "load " << wave->name << " (" << node->partCount << ")";
        if (node->cachePointer) {
          out << " @ " << node->cachePointer->start;
        }
        out << " with R" << reg << " asmID " << node->asmID;
        // The list holds weak links, and plays may be gone by now; the heading is printed only
        // when at least one is left to follow it.
        if (std::any_of(node->plays.begin(), node->plays.end(),
                        [](const std::weak_ptr<Node>& p) { return !p.expired(); })) {
          out << " pointing to asmID ";
          for (const auto& entry : node->plays) {
            if (const auto play = entry.lock()) {
              out << play->asmID << " ";
            }
          }
        }
        out << "(" << usedCacheFigure(usedFrom[position]) << "," << node->cacheSize << ")\n";
        break;
      case Node::PLAY:
      case Node::TABLE: {
        const bool table = node->type == Node::TABLE;
        if (!wave) {
          out << (table ? "table\n" : "play\n");
          break;
        }
        out << (table ? "table " : "play ") << wave->name << " (" << node->partCount << ")";
        if (node->cachePointer) {
          out << " @ " << node->cachePointer->start;
        }
        if (const auto load = node->loadNode.lock()) {
          if (load->cachePointer) {
            out << " @ " << load->cachePointer->start;
          }
          out << " (load-asmID " << load->asmID << ")";
        }
        // A table entry shows its cache register in both play modes.
        out << " with R" << (table ? node->cacheRegister : reg) << " asmID " << node->asmID
            << " rate " << node->playConfig.rate << " globalRate " << node->rate
            << " precompFlags " << node->playConfig.precompFlags << "\n";
        break;
      }
      case Node::PLAINLOAD:
        if (!wave) {
          out << "plainload asmID " << node->asmID << "\n";
          break;
        }
        out << "plainload " << wave->name << " (" << node->partCount << ")"
            << " with R" << reg << " asmID " << node->asmID << "\n";
        break;
      case Node::BRANCH:
        for (std::size_t i = 0; i < node->branches.size(); ++i) {
          if (!node->branches[i]) {
            continue;
          }
          if (i != 0) {
            // Ten blanks take the place of the bracketed eight-character mask, which was printed
            // once for the whole branch node, so that later alternatives line up with the first.
            out << std::string(10, ' ') << margin;
          }
          out << "branch\n";
          // Each nested chain is printed by a call of its own, which sums its cache figures only
          // to the end of that chain, not on into what follows the branch.
          printNode(node->branches[i], indent + 2);
        }
        break;
      case Node::LOOP:
        if (node->body) {
          out << "loop\n";
          printNode(node->body, indent + 2);
        }
        break;
      case Node::SETVAR:
        out << "setvar " << " R" << node->offsetRegister << " asmID " << node->asmID << "\n";
        break;
      case Node::RATE:
        out << "rate " << node->rate << "\n";
        break;
      case Node::LOCK:
        out << "lock " << (wave ? wave->name : std::string()) << "\n";
        break;
      case Node::UNLOCK:
        out << "unlock " << (wave ? wave->name : std::string()) << "\n";
        break;
      case Node::SYNC_OSTREL:
        out << "sync_ostrel\n";
        break;
      case Node::WTRIG:
        out << "wtrig " << node->triggerArg << "\n";
        break;
      case Node::DUMMYPLAY:
        out << "dummyPlay asmID " << node->asmID << "\n";
        break;
      case Node::SETPRECOMP:
        out << "setPrecomp " << node->playConfig.precompFlags << "\n";
        break;
      case Node::SYNC_PALLUN:
        out << "sync_pallun asmID " << node->asmID << "\n";
        break;
      case Node::AWG_READY:
        out << "awg_ready asmID " << node->asmID << "\n";
        break;
      default:
        // A kind the dump does not know ends its chain.
        return;
    }
  }
}

}  // namespace vornak
