// Load hoisting: loads move to earlier places where the cache allows, repeated loads of the
// same wave merge, and a load at the top of a loop body leaves the loop with a reloading copy
// at the body's end.
#include <algorithm>

#include "qvAWG/qvAWGCompilerLib/base/Node.hpp"
#include "qvAWG/qvAWGCompilerLib/prefetch/Prefetch.hpp"
#include "qvAWG/qvAWGCompilerLib/prefetch/PrefetchInternal.hpp"

namespace vornak {

using prefetch::pop;
using prefetch::pushIf;

namespace {

// A restart leaves older entries on the stack; one of them may have been merged away since.
// Such a node still names its former parent, and moving it would put it back into the tree.
bool stillLinked(const std::shared_ptr<Node>& node, const std::shared_ptr<Node>& parent) {
  return parent->next == node || parent->body == node ||
         std::find(parent->branches.begin(), parent->branches.end(), node) !=
             parent->branches.end();
}

// Cache bytes one part of the load's wave takes.
std::uint64_t need(const Node& load) {
  if (!load.wave) {
    return 0;
  }
  return prefetch::waveByteSize(*load.wave) / std::max<std::uint32_t>(load.partCount, 1);
}

std::uint64_t room(const std::shared_ptr<Node>& node) { return node ? node->cacheSize : 0; }

}  // namespace

void Prefetch::optimize(const std::shared_ptr<Node>& start) const {
  std::vector<std::shared_ptr<Node>> stack;
  pushIf(stack, start);
  while (!stack.empty()) {
    const std::shared_ptr<Node> node = pop(stack);
    if (!node) {
      continue;
    }
    const auto proceed = [&] { pushIf(stack, node->next); };
    const auto restart = [&] { stack.push_back(start); };
    if (node->type == Node::LOOP) {
      pushIf(stack, node->next);
      pushIf(stack, node->body);
      continue;
    }
    if (node->type == Node::BRANCH) {
      pushIf(stack, node->next);
      stack.insert(stack.end(), node->branches.begin(), node->branches.end());
      continue;
    }
    const std::shared_ptr<Node> parent = node->parent.lock();
    if (node->type != Node::LOAD || !parent) {
      proceed();
      continue;
    }
    if (!stillLinked(node, parent)) {
      continue;
    }

    if (parent->type == Node::LOAD) {
      node->asmID = parent->asmID;
      const std::shared_ptr<Node> following = node->next;
      // A run of loads is searched back for one of the same wave.
      for (std::shared_ptr<Node> earlier = parent; earlier && earlier->wave;) {
        if (sameLoads(earlier, node)) {
          mergeLoads(node, earlier);
          restart();
          break;
        }
        earlier = earlier->parent.lock();
        if (earlier && earlier->type != Node::LOAD) {
          break;
        }
      }
      pushIf(stack, following);
      continue;
    }

    if (parent->type == Node::PLAY) {
      if (sameLoads(parent, node)) {
        const std::shared_ptr<Node> playLoad = parent->loadNode.lock();
        if (node->partCount >= 2 || !playLoad) {
          proceed();
          continue;
        }
        // The play keeps its block for the repeated load.
        parent->pointerState = CACHE_READY;
        mergeLoads(node, playLoad);
        restart();
        continue;
      }
      if (room(parent->parent.lock()) >= need(*node)) {
        Node::Swap(parent, node);
        node->asmID = parent->asmID;
        restart();
        continue;
      }
      proceed();
      continue;
    }

    if (parent->type == Node::SETVAR && parent->offsetRegister == node->offsetRegister) {
      // The load needs the offset the setvar writes: it stays after it but is emitted there.
      const std::shared_ptr<Node> above = parent->parent.lock();
      if (above && above->type != Node::LOOP) {
        node->asmID = parent->asmID;
      }
      proceed();
      continue;
    }

    if (room(parent) < need(*node)) {
      if (parent->type == Node::WTRIG) {
        Node::Swap(parent, node);
        restart();
      } else {
        proceed();
      }
      continue;
    }
    if (parent->type != Node::LOOP) {
      Node::Swap(parent, node);
      restart();
      continue;
    }
    if (parent->body == node) {
      if (node->rotationCount > 0) {
        --node->rotationCount;
      } else if (!node->loadNode.lock()) {
        // The load leaves the loop for the first pass; a copy at the end of the body reloads
        // the wave for every next pass.
        const std::shared_ptr<Node> last = lastOfChain(node);
        const std::shared_ptr<Node> copy = node->clone();
        Node::UpdateParent(last, nullptr, copy);
        copy->asmID = last->asmID;
        copy->loadNode = node;
        if (config.directMemoryPlay != 0) {
          copy->addressRegister = node->addressRegister;
        } else {
          copy->cacheRegister = node->cacheRegister;
        }
      }
      Node::Swap(parent, node);
      restart();
      continue;
    }
    if (parent->next == node) {
      // A loop without a body has no end to move the load to: it stays where it is.
      if (!parent->body) {
        proceed();
        continue;
      }
      ++node->rotationCount;
      const std::shared_ptr<Node> last = lastOfChain(parent->body);
      node->asmID = last->asmID;
      Node::UpdateParent(parent, node, node->next);
      Node::UpdateParent(last, nullptr, node);
      node->next.reset();
      restart();
      continue;
    }
    Node::Swap(parent, node);
    restart();
  }
}

void Prefetch::optimizeSync(const std::shared_ptr<Node>& start) {
  if ((nodeKinds & Node::SYNC_OSTREL) == 0) {
    return;
  }
  Node* sync = nullptr;
  prefetch::walkTree(start.get(), [&sync](Node& node) {
    if (node.type != Node::LOAD) {
      sync = node.type == Node::SYNC_OSTREL ? &node : nullptr;
      return;
    }
    // Only a load that directly follows the sync moves; the walk may also reach a load at the
    // start of another branch alternative right after a sync that ended the previous one.
    if (sync && node.parent.lock().get() == sync) {
      Node::Swap(sync->shared_from_this(), node.shared_from_this());
    } else {
      sync = nullptr;
    }
  });
}

}  // namespace vornak
