#include "qvAWG/qvAWGCompilerLib/base/Node.hpp"

#include <algorithm>
#include <memory_resource>

#include "foundation/Exception.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Waveform.hpp"
#include "qvAWG/qvAWGUtils/CompileThreadState.hpp"
#include "qvAWG/qvAWGUtils/ErrorMessages.hpp"

namespace vornak {

namespace {

// A run of nodes made one after another on one thread, in one block of memory. The run's
// memory is given back as a whole once no node of it is left; a node that leaves the tree early
// keeps its place until then.
struct NodeRun {
  static constexpr std::size_t NODES = 256;
  // Room for the nodes with their reference counts.
  std::pmr::monotonic_buffer_resource memory{NODES * (sizeof(Node) + 64)};
  std::size_t made = 0;
};

// Every node (and its reference counts) holds its run.
template <typename T>
struct NodeRunAllocator {
  using value_type = T;
  std::shared_ptr<NodeRun> run;

  explicit NodeRunAllocator(std::shared_ptr<NodeRun> nodeRun) : run(std::move(nodeRun)) {}
  template <typename U>
  NodeRunAllocator(const NodeRunAllocator<U>& other) : run(other.run) {}

  T* allocate(std::size_t n) {
    return static_cast<T*>(run->memory.allocate(n * sizeof(T), alignof(T)));
  }
  void deallocate(T*, std::size_t) noexcept {}
  template <typename U>
  bool operator==(const NodeRunAllocator<U>& other) const {
    return run == other.run;
  }
};

}  // namespace

std::shared_ptr<Node> Node::make(std::int32_t asmID, NodeType type) {
  thread_local std::shared_ptr<NodeRun> current;
  if (!current || current->made == NodeRun::NODES) {
    current = std::make_shared<NodeRun>();
  }
  ++current->made;
  CompileThreadState::current().recordBytes += sizeof(Node);
  return std::allocate_shared<Node>(NodeRunAllocator<Node>(current), asmID, type);
}

Node::Node(std::int32_t id, NodeType nodeType) : type(nodeType), asmID(id) {}

// A long program chains its nodes, and a long else-if chain nests its branches, as deep as the
// program is long: the nodes this one alone owns are released with a work list instead of by
// recursion. A chain is released in place, so only bodies and alternatives use the list; a
// cancel is asked for as it goes, a tree as long as the program taking milliseconds to go.
Node::~Node() {
  std::vector<std::shared_ptr<Node>> pending;
  const auto takeNested = [&pending](Node& node) {
    if (node.body) {
      pending.push_back(std::move(node.body));
    }
    for (auto& branch : node.branches) {
      if (branch) {
        pending.push_back(std::move(branch));
      }
    }
    node.branches.clear();
  };
  takeNested(*this);
  std::shared_ptr<Node> chain = std::move(next);
  while (chain || !pending.empty()) {
    if (!chain) {
      chain = std::move(pending.back());
      pending.pop_back();
    }
    if (chain.use_count() != 1) {
      chain.reset();
      continue;
    }
    pollCancelQuietly();
    takeNested(*chain);
    // The node is freed here with no links left to follow.
    chain = std::shared_ptr<Node>(std::move(chain->next));
  }
}

std::string Node::type2str(NodeType nodeType) {
  switch (nodeType) {
    case LOAD:
      return "load";
    case PLAY:
      return "play";
    case BRANCH:
      return "branch";
    case LOOP:
      return "loop";
    case SETVAR:
      return "setvar";
    case RATE:
      return "rate";
    case LOCK:
      return "lock";
    case UNLOCK:
      return "unlock";
    case SYNC_OSTREL:
      return "sync_ostrel";
    case TABLE:
      return "table";
    case WTRIG:
      return "wtrig";
    case DUMMYPLAY:
      return "dummyplay";
    case SETPRECOMP:
      return "setprecomp";
    case SYNC_PALLUN:
      return "sync_pallun";
    case PLAINLOAD:
      return "plainload";
    case AWG_READY:
      return "awg_ready";
  }
  return "unknown";
}

std::string Node::toString() const {
  return "Node (asm id " + std::to_string(asmID) + ", type " + type2str(type) + ")";
}

std::shared_ptr<Node> Node::clone() const {
  auto copy = Node::make(asmID, type);
  copy->wave = wave;
  copy->deviceWaves = deviceWaves;
  copy->partCount = partCount;
  copy->cacheRegister = cacheRegister;
  copy->addressRegister = addressRegister;
  copy->offsetRegister = offsetRegister;
  copy->lengthRegister = lengthRegister;
  copy->triggerArg = triggerArg;
  copy->plays.insert(copy->plays.end(), plays.begin(), plays.end());
  return copy;
}

void Node::insertBefore(std::shared_ptr<Node> newNode) {
  const std::shared_ptr<Node> self = shared_from_this();
  const std::shared_ptr<Node> oldParent = parent.lock();
  newNode->next = self;
  newNode->parent = oldParent;
  UpdateParent(oldParent, self, newNode);
  parent = newNode;
}

void Node::Swap(const std::shared_ptr<Node>& first, const std::shared_ptr<Node>& second) {
  if (second->parent.lock() != first) {
    QV_THROW(QVAWGCompilerException(
        ErrorMessages::format(MSG_PREFETCH_ERROR, ErrorMessages::format(MSG_SWAP_NOT_CONNECTED))));
  }
  // The moved node takes the place of the statement it now precedes: the first enclosing
  // node that is neither a loop nor a branch.
  std::shared_ptr<Node> anchor = first;
  while (anchor && (anchor->type == LOOP || anchor->type == BRANCH)) {
    anchor = anchor->parent.lock();
  }
  if (anchor && anchor->asmID > 0) {
    second->asmID = anchor->asmID;
  }
  const std::shared_ptr<Node> grandParent = first->parent.lock();
  const std::shared_ptr<Node> after = second->next;
  UpdateParent(grandParent, first, second);
  UpdateParent(second, after, first);
  UpdateParent(first, second, after);
}

void Node::UpdateParent(std::shared_ptr<Node> parent, std::shared_ptr<Node> oldChild,
                        std::shared_ptr<Node> newChild) {
  if (!parent) {
    return;
  }
  if (parent->next == oldChild) {
    parent->next = newChild;
  } else if (parent->type == BRANCH) {
    auto& slots = parent->branches;
    std::size_t at = oldChild ? oldChild->branchSlot : slots.size();
    if (at >= slots.size() || slots[at] != oldChild) {
      // Each alternative's place is noted when one is looked for and not where its note says:
      // a branch whose every alternative is replaced in turn (a load put in front of each
      // case's play) is searched once, not once per alternative.
      at = slots.size();
      for (std::size_t i = slots.size(); i-- > 0;) {
        if (slots[i]) {
          slots[i]->branchSlot = static_cast<std::uint32_t>(i);
        }
        if (slots[i] == oldChild) {
          at = i;
        }
      }
    }
    if (at < slots.size()) {
      if (newChild) {
        slots[at] = newChild;
        newChild->branchSlot = static_cast<std::uint32_t>(at);
      } else {
        slots.erase(slots.begin() + static_cast<std::ptrdiff_t>(at));
      }
    }
  } else if (parent->body == oldChild) {
    parent->body = newChild;
  }
  if (newChild) {
    newChild->parent = parent;
  }
}

void Node::Remove(std::shared_ptr<Node> node) {
  if (!node) {
    return;
  }
  const std::shared_ptr<Node> owner = node->parent.lock();
  if (node->next) {
    const std::shared_ptr<Node> successor = node->next;
    if (owner) {
      successor->parent = owner;
      UpdateParent(owner, node, successor);
    }
    node->next.reset();
  } else if (owner) {
    UpdateParent(owner, node, nullptr);
  }
  if (node->body) {
    Remove(node->body);
  }
  for (auto slot = std::find_if(node->branches.begin(), node->branches.end(),
                                [](const auto& b) { return b != nullptr; });
       slot != node->branches.end();
       slot = std::find_if(node->branches.begin(), node->branches.end(),
                           [](const auto& b) { return b != nullptr; })) {
    const std::shared_ptr<Node> alternative = std::move(*slot);
    slot->reset();
    Remove(alternative);
  }
}

std::shared_ptr<Node> lastOfChain(std::shared_ptr<Node> node) {
  while (node && node->next) {
    node = node->next;
  }
  return node;
}

}  // namespace vornak
