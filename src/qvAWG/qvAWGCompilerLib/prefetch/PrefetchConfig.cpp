// Play configuration propagation: which play configuration is in force at every node, so that
// a configuration is only set where it changes.
#include "foundation/Exception.hpp"
#include "qvAWG/qvAWGCompilerLib/prefetch/Node.hpp"
#include "qvAWG/qvAWGCompilerLib/prefetch/Prefetch.hpp"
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
  PlayConfig config = first->activeConfig;
  std::int32_t rate = first->rate;
  std::int32_t flags = first->precompFlags;

  // The first node of an alternative or loop body starts from the state before it.
  const auto prepareEntry = [&](Node& entry, const PlayConfig& before) {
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

  for (std::shared_ptr<Node> node = first; node; node = node->next) {
    switch (node->type) {
      case Node::PLAY:
      case Node::TABLE:
        node->rate = rate;
        if (node->playConfig.rate == -1) {
          node->playConfig.rate = rate;
        }
        node->precompFlags = flags;
        node->playConfig.precompFlags = flags;
        if (node->type == Node::TABLE || !isKeepingPlay(*node, rate)) {
          config = node->playConfig;
          if (node->type == Node::PLAY) {
            globalCwvf(node);
          }
        }
        break;
      case Node::RATE:
        node->playConfig = config;
        rate = node->rate;
        node->precompFlags = flags;
        break;
      case Node::SETPRECOMP:
        node->playConfig = config;
        node->rate = rate;
        flags = node->precompFlags;
        break;
      case Node::BRANCH: {
        node->rate = rate;
        const PlayConfig before = config;
        PlayConfig common = before;
        std::int32_t commonFlags = flags;
        bool firstPath = true;
        bool same = true;
        bool flagsSame = true;
        for (const auto& alternative : node->branches) {
          if (!alternative) {
            continue;
          }
          prepareEntry(*alternative, before);
          optimizeCwvf(alternative);
          const std::shared_ptr<Node> last = lastOfChain(alternative);
          if (firstPath) {
            firstPath = false;
            // With an empty path the state before the branch is one of the outcomes.
            if (!node->hasEmptyPath) {
              common = last->activeConfig;
              commonFlags = last->precompFlags;
            }
          }
          if (!equalConfigs(common, last->activeConfig) || isIndeterminate(common)) {
            same = false;
          }
          if (last->precompFlags != commonFlags) {
            flagsSame = false;
          }
        }
        config = same ? common : PlayConfig{};
        flags = commonFlags;
        node->playConfig = config;
        if (!flagsSame &&
            !nextPlayIsPrecededByPartialCwvfSetting<Node::SETPRECOMP>(node->next)) {
          QV_THROW(QVAWGCompilerException(ErrorMessages::format(MSG_PRECOMP_BRANCHES)));
        }
        node->precompFlags = flags;
        break;
      }
      case Node::LOOP:
        node->playConfig = config;
        node->activeConfig = config;
        node->rate = rate;
        node->precompFlags = flags;
        if (node->body) {
          prepareEntry(*node->body, config);
          optimizeCwvf(node->body);
          const std::shared_ptr<Node> last = lastOfChain(node->body);
          // The configuration in force after the body: a keeping play at its end changed
          // nothing, so its own record is not what the sequencer holds.
          config = last->activeConfig;
          node->playConfig = config;
          rate = last->rate;
          if (last->precompFlags != flags) {
            if (!(nextPlayIsPrecededByPartialCwvfSetting<Node::SETPRECOMP>(node->body) &&
                  nextPlayIsPrecededByPartialCwvfSetting<Node::SETPRECOMP>(node->next))) {
              QV_THROW(QVAWGCompilerException(ErrorMessages::format(MSG_PRECOMP_LOOP)));
            }
            flags = last->precompFlags;
          }
        }
        break;
      default:
        node->playConfig = config;
        node->rate = rate;
        node->precompFlags = flags;
        break;
    }
    node->activeConfig = config;
  }
}

}  // namespace vornak
