#pragma once

// Arithmetic shared by the planner's passes. Wave and cache sizes are computed in 64 bits and
// saturate instead of wrapping, so a huge wave reads as "too large" rather than as a small
// number that happens to fit.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "qvAWG/qvAWGCompilerLib/base/Node.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Waveform.hpp"

namespace vornak::prefetch {

// A value as an immediate operand: registers are 32 bits wide, and the sequencer wraps as the
// hardware does.
inline std::int32_t immediate(std::uint64_t value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

inline std::uint64_t addSaturated(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

inline std::uint64_t mulSaturated(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return a * b;
}

inline std::uint32_t toUint32Saturated(std::uint64_t value) {
  return value > std::numeric_limits<std::uint32_t>::max()
             ? std::numeric_limits<std::uint32_t>::max()
             : static_cast<std::uint32_t>(value);
}

// Bytes of the wave's aligned samples over all channels (0 for an empty wave).
inline std::uint64_t waveByteSize(const Waveform& wave) {
  const std::uint64_t bits = wave.deviceConstants ? wave.deviceConstants->sampleBits : 16;
  const std::uint64_t total =
      mulSaturated(mulSaturated(wave.signal.channels, wave.alignedLength()), bits);
  return total / 8 + (total % 8 != 0 ? 1 : 0);
}

// The tree walks keep their pending nodes on an explicit stack: programs are deep enough to
// overflow the call stack.
inline std::shared_ptr<Node> pop(std::vector<std::shared_ptr<Node>>& stack) {
  std::shared_ptr<Node> node = std::move(stack.back());
  stack.pop_back();
  return node;
}

inline void pushIf(std::vector<std::shared_ptr<Node>>& stack, const std::shared_ptr<Node>& node) {
  if (node) {
    stack.push_back(node);
  }
}

// Goes through the tree from `start` depth first: a node, its body, its alternatives from the
// last to the first, then what follows it. A chain is followed in place and only the nodes
// after a body or alternatives wait on the stack, so a long program costs no stack traffic
// (nor reference counting) per node. The links of a node are read before `visit` sees it:
// `visit` may move the node within the tree, but must not free a node still to be visited.
template <typename Visit>
void walkTree(Node* start, Visit&& visit) {
  std::vector<Node*> pending;
  for (Node* node = start; node || !pending.empty();) {
    if (!node) {
      node = pending.back();
      pending.pop_back();
    }
    Node* const following = node->next.get();
    const bool nested =
        node->body || std::any_of(node->branches.begin(), node->branches.end(),
                                  [](const std::shared_ptr<Node>& b) { return b != nullptr; });
    if (nested) {
      if (following) {
        pending.push_back(following);
      }
      for (const auto& alternative : node->branches) {
        if (alternative) {
          pending.push_back(alternative.get());
        }
      }
      if (node->body) {
        pending.push_back(node->body.get());
      }
    }
    visit(*node);
    node = nested ? nullptr : following;
  }
}

// The last node of the chain that `node` starts; null for null.
inline Node* lastOf(Node* node) {
  while (node && node->next) {
    node = node->next.get();
  }
  return node;
}

}  // namespace vornak::prefetch
