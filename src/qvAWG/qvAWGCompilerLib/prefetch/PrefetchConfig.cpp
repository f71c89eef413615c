// Play configuration propagation: which play configuration is in force at every node, so that
// a configuration is only set where it changes.
#include <vector>

#include "foundation/Exception.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Node.hpp"
#include "qvAWG/qvAWGCompilerLib/prefetch/Prefetch.hpp"
#include "qvAWG/qvAWGCompilerLib/prefetch/PrefetchInternal.hpp"
#include "qvAWG/qvAWGUtils/CompileThreadState.hpp"
#include "qvAWG/qvAWGUtils/ErrorMessages.hpp"

namespace vornak {

namespace {

constexpr auto MSG_PRECOMP_BRANCHES = static_cast<ErrorMessage_t>(192);
constexpr auto MSG_PRECOMP_LOOP = static_cast<ErrorMessage_t>(193);

// Whether a precompensation change comes before the next play, branch or loop after `start`
// (included), so that ambiguous flags are settled before anything plays with them.
template <Node::NodeType PARTIAL>
bool nextPlayIsPrecededByPartialCwvfSetting(const std::shared_ptr<Node>& start) {
  bool partial = false;
  for (const Node* node = start.get(); node; node = node->next.get()) {
    if (node->type == PARTIAL) {
      partial = true;
    } else if (node->type == Node::PLAY || node->type == Node::BRANCH ||
               node->type == Node::LOOP) {
      return partial;
    }
  }
  return true;
}

}  // namespace

bool Prefetch::isKeepingPlay(const Node& play, std::int32_t rateInForce) const {
  const PlayConfig& own = play.playConfig;
  return constants.cwvfSupported != 0 && (own.hold || own.zero) &&
         (own.rate == 0 || (own.rate == -1 && rateInForce <= 0));
}

bool Prefetch::equalConfigs(const PlayConfig& reference, const PlayConfig& other) {
  return reference.channelMask == other.channelMask && reference.rate == other.rate &&
         reference.selectMask == other.selectMask && reference.aux == other.aux &&
         reference.markerBits == other.markerBits &&
         reference.triggerIndex == other.triggerIndex &&
         reference.precompFlags == other.precompFlags && reference.zero == other.zero &&
         (reference.rate <= 0 || reference.hold == other.hold);
}

bool Prefetch::isIndeterminate(const PlayConfig& config) {
  return config.channelMask == -1 && config.rate == 0 && config.selectMask == 0 && !config.aux &&
         config.markerBits == 0 && config.triggerIndex == 0 && config.precompFlags == 0 &&
         !config.zero;
}

void Prefetch::globalCwvf(const std::shared_ptr<Node>& play) {
  if (!play || play->type != Node::PLAY || isKeepingPlay(*play, play->rate)) {
    return;
  }
  if (!globalConfigPlay) {
    globalConfig = play->playConfig;
    globalConfigPlay = play;
    globalConfigValid = true;
  } else if (!equalConfigs(globalConfig, play->playConfig)) {
    globalConfigValid = false;
  }
}

void Prefetch::optimizeCwvf(const std::shared_ptr<Node>& first) {
  if (!first) {
    return;
  }
  // The first node of an alternative or loop body starts from the state before it.
  const auto prepareEntry = [this](Node& entry, const PlayConfig& before, std::int32_t rate,
                                   std::int32_t flags) {
    // A table play keeps its own configuration like a play does.
    if (entry.type == Node::PLAY || entry.type == Node::TABLE) {
      entry.rate = rate;
      entry.precompFlags = flags;
      entry.activeConfig =
          entry.type == Node::PLAY && isKeepingPlay(entry, rate) ? before : entry.playConfig;
      return;
    }
    entry.playConfig = before;
    if (entry.type == Node::RATE) {
      entry.precompFlags = flags;
    } else {
      entry.rate = rate;
      if (entry.type != Node::SETPRECOMP) {
        entry.precompFlags = flags;
      }
    }
    entry.activeConfig = entry.playConfig;
  };

  // One chain of nodes being gone through, with the state in force at its current node. A
  // branch or loop opens the chains of its alternatives or body on top and takes their
  // outcome up when they are done: nested branches (a long else-if chain) cost no depth of
  // the call stack.
  // Plain pointers: the pass changes no links, and a long program should cost no reference
  // counting per node.
  struct Chain {
    Node* node = nullptr;
    PlayConfig config;
    std::int32_t rate = 0;
    std::int32_t flags = 0;
    // The node's alternatives or body are being gone through.
    bool open = false;
    std::size_t alternative = 0;
    Node* child = nullptr;
    PlayConfig before;
    PlayConfig common;
    std::int32_t commonFlags = 0;
    bool firstPath = true;
    bool same = true;
    bool flagsSame = true;
  };
  std::vector<Chain> chains;
  const auto enter = [&chains](Node* start) {
    Chain chain;
    chain.node = start;
    chain.config = start->activeConfig;
    chain.rate = start->rate;
    chain.flags = start->precompFlags;
    chains.push_back(std::move(chain));
  };
  enter(first.get());
  std::size_t visits = 0;
  while (!chains.empty()) {
    if (++visits % 16 == 0) {
      pollCancel();
    }
    Chain& c = chains.back();
    if (!c.node) {
      chains.pop_back();
      continue;
    }
    Node& node = *c.node;
    switch (node.type) {
      case Node::PLAY:
      case Node::TABLE:
        node.rate = c.rate;
        if (node.playConfig.rate == -1) {
          node.playConfig.rate = c.rate;
        }
        node.precompFlags = c.flags;
        node.playConfig.precompFlags = c.flags;
        if (node.type == Node::TABLE || !isKeepingPlay(node, c.rate)) {
          c.config = node.playConfig;
          if (node.type == Node::PLAY) {
            globalCwvf(node.shared_from_this());
          }
        }
        break;
      case Node::RATE:
        node.playConfig = c.config;
        c.rate = node.rate;
        node.precompFlags = c.flags;
        break;
      case Node::SETPRECOMP:
        node.playConfig = c.config;
        node.rate = c.rate;
        c.flags = node.precompFlags;
        break;
      case Node::BRANCH: {
        if (!c.open) {
          node.rate = c.rate;
          c.open = true;
          c.alternative = 0;
          c.before = c.config;
          c.common = c.before;
          c.commonFlags = c.flags;
          c.firstPath = true;
          c.same = true;
          c.flagsSame = true;
        } else {
          const Node* const last = prefetch::lastOf(c.child);
          if (c.firstPath) {
            c.firstPath = false;
            // With an empty path the state before the branch is one of the outcomes.
            if (!node.hasEmptyPath) {
              c.common = last->activeConfig;
              c.commonFlags = last->precompFlags;
            }
          }
          if (!equalConfigs(c.common, last->activeConfig) || isIndeterminate(c.common)) {
            c.same = false;
          }
          if (last->precompFlags != c.commonFlags) {
            c.flagsSame = false;
          }
        }
        while (c.alternative < node.branches.size() && !node.branches[c.alternative]) {
          ++c.alternative;
        }
        if (c.alternative < node.branches.size()) {
          c.child = node.branches[c.alternative++].get();
          prepareEntry(*c.child, c.before, c.rate, c.flags);
          Node* const child = c.child;
          enter(child);
          continue;
        }
        c.open = false;
        c.child = nullptr;
        c.config = c.same ? c.common : PlayConfig{};
        c.flags = c.commonFlags;
        node.playConfig = c.config;
        if (!c.flagsSame &&
            !nextPlayIsPrecededByPartialCwvfSetting<Node::SETPRECOMP>(node.next)) {
          QV_THROW(QVAWGCompilerException(ErrorMessages::format(MSG_PRECOMP_BRANCHES)));
        }
        node.precompFlags = c.flags;
        break;
      }
      case Node::LOOP:
        if (!c.open) {
          node.playConfig = c.config;
          node.activeConfig = c.config;
          node.rate = c.rate;
          node.precompFlags = c.flags;
          if (node.body) {
            c.open = true;
            prepareEntry(*node.body, c.config, c.rate, c.flags);
            enter(node.body.get());
            continue;
          }
        } else {
          c.open = false;
          const Node* const last = prefetch::lastOf(node.body.get());
          // The configuration in force after the body: a keeping play at its end changed
          // nothing, so its own record is not what the sequencer holds.
          c.config = last->activeConfig;
          node.playConfig = c.config;
          c.rate = last->rate;
          if (last->precompFlags != c.flags) {
            if (!(nextPlayIsPrecededByPartialCwvfSetting<Node::SETPRECOMP>(node.body) &&
                  nextPlayIsPrecededByPartialCwvfSetting<Node::SETPRECOMP>(node.next))) {
              QV_THROW(QVAWGCompilerException(ErrorMessages::format(MSG_PRECOMP_LOOP)));
            }
            c.flags = last->precompFlags;
          }
        }
        break;
      default:
        node.playConfig = c.config;
        node.rate = c.rate;
        node.precompFlags = c.flags;
        break;
    }
    node.activeConfig = c.config;
    c.node = c.node->next.get();
  }
}

}  // namespace vornak
