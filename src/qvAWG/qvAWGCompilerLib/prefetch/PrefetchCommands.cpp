// Command placement: turns the planned prefetch tree into sequencer instructions, each node's
// in front of its placeholder record.
#include <algorithm>
#include <cstdint>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "foundation/Exception.hpp"
#include "qvAWG/qvAWGCompilerLib/asm/AsmCommands.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Node.hpp"
#include "qvAWG/qvAWGCompilerLib/prefetch/Prefetch.hpp"
#include "qvAWG/qvAWGCompilerLib/prefetch/PrefetchEmit.hpp"
#include "qvAWG/qvAWGCompilerLib/prefetch/PrefetchInternal.hpp"
#include "qvAWG/qvAWGCompilerLib/scope/Resources.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Waveform.hpp"
#include "qvAWG/qvAWGUtils/CompileThreadState.hpp"
#include "qvAWG/qvAWGUtils/ErrorMessages.hpp"
#include "utils/scope_exit.hpp"

namespace vornak {

using prefetch::immediate;

namespace {

// The configuration of a program that has played nothing yet: no channel, every selection
// bit set, the rate in force.
constexpr std::uint32_t START_CONFIG_WORD = 0x4fffc0;
// Sequencer address whose write tells the instrument that the sequencer is ready.
constexpr std::int32_t ADDRESS_AWG_READY = 146;
// Largest byte count one prefetch carries when the cache is not single-slot.
constexpr std::uint64_t MAX_PREFETCH = 0xfffff;

[[noreturn]] void refuseUnknownPlaceholder() {
  // The text is used as it stands.
  throw QVAWGCompilerException(ErrorMessages::format(static_cast<ErrorMessage_t>(160)));
}

AsmList loadCommands(Prefetch& planner, const std::shared_ptr<Node>& load) {
  AsmList list;
  const Cache::PointerPtr& block = load->cachePointer;
  if (!block || block->size == 0) {
    return list;
  }
  const AsmCommands& commands = *planner.asmCommands;
  const bool direct = planner.config.directMemoryPlay != 0;
  const std::uint32_t size = block->size;
  const std::int32_t half = immediate(size / 2);
  // Playing straight from memory, a load that prefetches nothing only gives its plays the
  // wave's address; without a play (a wave loaded for its index alone) nothing reads it.
  const bool served = std::any_of(load->plays.begin(), load->plays.end(),
                                  [](const std::weak_ptr<Node>& play) { return !play.expired(); });
  if (direct && !load->waveFlag && load->offsetRegister <= 0 && !served) {
    return list;
  }
  if (load->addressRegister < 0) {
    load->addressRegister = Resources::getRegister();
  }
  const std::int32_t address = load->addressRegister;
  list.append(commands.ADDI(address, 0, immediate(load->wave->address)));
  if (!direct && load->next) {
    list.append(commands.ADDI(load->cacheRegister, 0, immediate(block->start)));
  }
  // The single-slot cache is one block at address 0, which needs no register of its own.
  const std::int32_t cacheAddress = direct && load->cacheRegister < 0 ? 0 : load->cacheRegister;
  if (load->offsetRegister > 0) {
    if (block->chunkCount >= 2) {
      list.append(commands.WWVF());
    }
    prefetch::appendOffset(planner, list, load->offsetRegister, load->wave->signal.channels, address);
    if (size < planner.constants.cacheLineSize) {
      list.append(commands.WWVF());
      list.append(commands.PRF(address, cacheAddress, immediate(planner.clampToCache(size))));
    } else {
      list.append(commands.PRF(address, cacheAddress, immediate(planner.clampToCache(size / 2))));
    }
  } else if (!direct) {
    if (block->chunkCount >= 2) {
      // A streamed block starts with its first half; the play loop fetches the rest.
      list.append(commands.PRF(address, cacheAddress, half));
    } else if (size == planner.constants.waveMemorySize) {
      // One prefetch carries less than a whole cache: two halves.
      list.append(commands.PRF(address, cacheAddress, half));
      const std::int32_t cacheHalf = Resources::getRegister();
      const std::int32_t memoryHalf = Resources::getRegister();
      list.append(commands.ADDI(cacheHalf, cacheAddress, half));
      list.append(commands.ADDI(memoryHalf, address, half));
      list.append(commands.WPRF());
      list.append(commands.PRF(memoryHalf, cacheHalf, half));
    } else {
      list.append(commands.PRF(address, cacheAddress, immediate(size)));
    }
  } else if (load->waveFlag) {
    list.append(commands.PRF(address, 0, immediate(planner.clampToCache(size))));
  }
  if (!direct) {
    list.append(commands.WPRF());
  }
  return list;
}

// The program-wide configuration, set once where all plays share it.
AsmList startConfigCommands(Prefetch& planner, const std::shared_ptr<Node>& load) {
  AsmList list;
  if (!planner.globalConfigValid || !planner.globalConfigPlay) {
    return list;
  }
  planner.globalConfig = planner.globalConfigPlay->playConfig;
  planner.emittedConfigs.push_back(planner.globalConfig);
  prefetch::appendConfigWord(planner, list, planner.globalConfig, load->rate);
  return list;
}

// An explicit prefetch of the program; no wait follows it.
AsmList plainLoadCommands(const Prefetch& planner, const std::shared_ptr<Node>& load) {
  AsmList list;
  if (!load->wave) {
    return list;
  }
  const AsmCommands& commands = *planner.asmCommands;
  if (load->addressRegister < 0) {
    load->addressRegister = Resources::getRegister();
  }
  const std::int32_t address = load->addressRegister;
  list.append(commands.ADDI(address, 0, immediate(load->wave->address)));
  std::uint64_t bytes = prefetch::waveByteSize(*load->wave);
  if (load->offsetRegister > 0) {
    const std::uint32_t channels = load->wave->signal.channels;
    prefetch::appendOffset(planner, list, load->offsetRegister, channels, address);
    bytes = prefetch::mulSaturated(std::uint64_t{channels} * 2, load->length);
  }
  list.append(commands.PRF(address, 0, immediate(planner.clampToCache(bytes))));
  return list;
}

// The instructions of one node that are its own (branches and loops have none).
AsmList nodeCommands(Prefetch& planner, const std::shared_ptr<Node>& node) {
  const AsmCommands& commands = *planner.asmCommands;
  const AWGCompilerConfig& config = planner.config;
  const bool group = config.channelGrouping >= 2;
  AsmList list;
  switch (node->type) {
    case Node::LOAD:
      return node->wave ? loadCommands(planner, node) : startConfigCommands(planner, node);
    case Node::PLAY:
      return prefetch::playCommands(planner, node);
    case Node::TABLE:
      return prefetch::tableCommands(planner, node);
    case Node::SYNC_OSTREL:
      if (group) {
        const std::int32_t a = Resources::getRegister();
        const std::int32_t b = Resources::getRegister();
        list = commands.syncOstrel(a, b, config.deviceIndex == 0);
      }
      break;
    case Node::WTRIG:
      if (config.channelGrouping != 0) {
        list.append(commands.WTRIGI(node->triggerArg));
      }
      break;
    case Node::DUMMYPLAY:
      if (config.directMemoryPlay == 0 && !planner.loadsAtFront && group &&
          config.deviceType == AWG_DEVICE_PALLUN) {
        list.append(commands.asmSyncPallun());
      }
      break;
    case Node::SYNC_PALLUN:
      if (group && config.deviceType == AWG_DEVICE_PALLUN) {
        list.append(commands.asmSyncPallun());
      }
      break;
    case Node::PLAINLOAD:
      return plainLoadCommands(planner, node);
    case Node::AWG_READY:
      list.append(commands.ST(0, ADDRESS_AWG_READY));
      break;
    default:
      break;
  }
  return list;
}

// Builds a node's records with the placeholder's source line and timing element.
AsmList placeholderCommands(Prefetch& planner, const std::shared_ptr<Node>& node,
                            const AsmList::Asm& placeholder) {
  planner.asmCommands->currentLine = placeholder.line;
  AsmList built = nodeCommands(planner, node);
  for (auto& record : built) {
    record.timingElement = placeholder.timingElement;
  }
  return built;
}

// The whole placement in one pass over the list: the placeholders' positions are looked up
// once, and every node's records wait beside their placeholder until the walk is done. The
// records of nodes sharing a placeholder keep the order in which the nodes were placed.
class Placement {
public:
  // The records of `list` are moved into the result.
  Placement(Prefetch& planner, AsmList& list) : planner_(planner), list_(list) {
    // Record ids count up from 0 in each compilation, so the first position of each id goes
    // into an array indexed by the id: filled in list order and a fraction of a hash table's
    // size, it stays in the caches where a program-long table does not. An id outside the
    // array's span (a record made apart from a compilation) goes to a table of its own. One
    // pass: on a long list, reading each record's id is what the indexing costs.
    for (std::size_t i = 0; i < list.size(); ++i) {
      // Every pass over a program-long list asks for a cancel as it goes.
      if (i % 16 == 0) {
        pollCancel();
      }
      const std::int32_t id = list[i].id;
      if (!inSpan(id)) {
        otherIds_.emplace(id, i);  // keeps the first record of an id
        continue;
      }
      const auto slot = static_cast<std::size_t>(id);
      if (slot >= firstOfId_.size()) {
        firstOfId_.resize(std::min(idSpan_, std::max(slot + 1, 2 * firstOfId_.size())),
                          noPosition);
      }
      if (firstOfId_[slot] == noPosition) {
        firstOfId_[slot] = static_cast<std::uint32_t>(i);
      }
    }
  }

  // The nodes in tree order: a branch's alternatives and a loop's body before what follows
  // them. The chains still to go through wait on a stack of their own, so a tree nested as
  // deep as a long else-if chain costs no depth of the call stack.
  void walk(const std::shared_ptr<Node>& node) {
    if (!node) {
      return;
    }
    if (node == planner_.root && !planner_.globalConfigValid) {
      front_.append(planner_.asmCommands->CWVF(START_CONFIG_WORD));
    }
    const std::shared_ptr<CancelCallback> cancel = planner_.cancelCallback.lock();
    std::vector<std::shared_ptr<Node>> chains{node};
    while (!chains.empty()) {
      std::shared_ptr<Node> current = std::move(chains.back());
      chains.pop_back();
      for (; current; current = current->next) {
        if (!place(current, chains)) {
          break;
        }
        if (cancel && cancel->cancel()) {
          return;
        }
      }
    }
  }

  AsmList result() {
    const std::size_t total = list_.size() + front_.size() + added_;
    if (list_.asmList.capacity() >= total) {
      return resultInPlace(total);
    }
    sortPlaced();
    AsmList out;
    out.asmList.reserve(list_.size() + front_.size() + added_);
    out.append(std::move(front_));
    auto waiting = placed_.begin();
    for (std::size_t i = 0; i < list_.size(); ++i) {
      if (i % 16 == 0) {
        pollCancel();
      }
      for (; waiting != placed_.end() && waiting->position == i; ++waiting) {
        out.append(std::move(waiting->records));
      }
      out.asmList.push_back(std::move(list_[i]));
    }
    list_.asmList.clear();
    return out;
  }

private:
  // The same records in the list's own storage, which has room for all: each record moves up
  // by the number of records placed in front of it, from the back, so that none is
  // overwritten before it has moved.
  AsmList resultInPlace(std::size_t total) {
    sortPlaced();
    auto& records = list_.asmList;
    std::size_t write = total;
    std::size_t read = records.size();
    records.resize(total);
    auto waiting = placed_.rbegin();
    while (read > 0 && write > read) {
      if (read % 16 == 0) {
        pollCancel();
      }
      --read;
      records[--write] = std::move(records[read]);
      for (; waiting != placed_.rend() && waiting->position == read; ++waiting) {
        auto& placed = waiting->records.asmList;
        for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
          records[--write] = std::move(*it);
        }
        // Given back here, not all at once when the placement ends: there is one per node.
        placed = std::vector<AsmList::Asm>();
      }
    }
    for (auto it = front_.asmList.rbegin(); it != front_.asmList.rend(); ++it) {
      records[--write] = std::move(*it);
    }
    AsmList out;
    out.asmList = std::move(records);
    records.clear();
    return out;
  }

  // Places one node; a branch or loop instead stacks what follows it and then its
  // alternatives or body, to be gone through first, and returns false.
  bool place(const std::shared_ptr<Node>& node, std::vector<std::shared_ptr<Node>>& chains) {
    const std::size_t position = positionOf(node->asmID);
    if (node->type == Node::BRANCH || node->type == Node::LOOP) {
      chains.push_back(node->next);
      if (node->type == Node::LOOP) {
        chains.push_back(node->body);
      } else {
        chains.insert(chains.end(), node->branches.rbegin(), node->branches.rend());
      }
      return false;
    }
    AsmList built = placeholderCommands(planner_, node, list_[position]);
    if (!built.empty()) {
      added_ += built.size();
      placed_.push_back(Placed{position, std::move(built)});
    }
    return true;
  }

  bool inSpan(std::int32_t id) const { return id >= 0 && static_cast<std::size_t>(id) < idSpan_; }

  std::size_t positionOf(std::int32_t id) const {
    if (inSpan(id)) {
      const auto slot = static_cast<std::size_t>(id);
      if (slot >= firstOfId_.size() || firstOfId_[slot] == noPosition) {
        refuseUnknownPlaceholder();
      }
      return firstOfId_[slot];
    }
    const auto found = otherIds_.find(id);
    if (found == otherIds_.end()) {
      refuseUnknownPlaceholder();
    }
    return found->second;
  }

  // By position; the records of nodes sharing a placeholder stay in the order they were placed.
  // There is an entry per node of a program-long tree: the sort asks for a cancel as it goes,
  // every 1024th comparison.
  void sortPlaced() {
    const auto byPosition = [](const Placed& a, const Placed& b) { return a.position < b.position; };
    std::uint64_t comparisons = 0;
    const auto askingByPosition = [&comparisons](const Placed& a, const Placed& b) {
      if (++comparisons % 1024 == 0) {
        pollCancel();
      }
      return a.position < b.position;
    };
    if (!std::is_sorted(placed_.begin(), placed_.end(), byPosition)) {
      std::stable_sort(placed_.begin(), placed_.end(), askingByPosition);
    }
  }

  // The records one node places in front of its placeholder's record.
  struct Placed {
    std::size_t position;
    AsmList records;
  };

  // A list holds far fewer than 2^32 records of 128 bytes.
  static constexpr std::uint32_t noPosition = 0xFFFFFFFFu;

  Prefetch& planner_;
  AsmList& list_;
  // Ids below this are indexed by the array: room for the ids a compilation hands out,
  // without letting one stray id size the array.
  const std::size_t idSpan_ = 4 * list_.size() + 1024;
  std::vector<std::uint32_t> firstOfId_;
  boost::unordered_flat_map<std::int32_t, std::size_t> otherIds_;
  AsmList front_;
  std::vector<Placed> placed_;
  std::size_t added_ = 0;
};

}  // namespace

namespace prefetch {

void appendConfigWord(const Prefetch& planner, AsmList& list, const PlayConfig& config,
                      std::int32_t fallbackRate) {
  const std::uint32_t word = playConfigWord(config, fallbackRate);
  // The immediate holds 24 bits; marker, trigger and precompensation bits need a register.
  if (word < 0x1000000) {
    list.append(planner.asmCommands->CWVF(word));
    return;
  }
  const std::int32_t r = Resources::getRegister();
  list.append(planner.asmCommands->ADDI(r, 0, immediate(word)));
  list.append(planner.asmCommands->CWVFR(r));
}

void appendOffset(const Prefetch& planner, AsmList& list, std::int32_t offsetRegister,
                  std::uint32_t channels, std::int32_t target) {
  const AsmCommands& commands = *planner.asmCommands;
  const std::int32_t r = Resources::getRegister();
  list.append(commands.ADDI(r, offsetRegister, 0));
  for (std::uint32_t c = 0; c < channels; ++c) {
    list.append(commands.SSL(r));
  }
  list.append(commands.ADDR(target, r));
}

}  // namespace prefetch

// The evaluated list is copied once and each record moved at most once, however many nodes
// the program has: a long program is placed in linear time.
AsmList Prefetch::fillInPlaceholders(AsmList list) {
  // The walks back to the configuration in force, kept in the nodes for this placement.
  placing_ = true;
  ++reachStamp_;
  const utils::ScopeExit placed([this] { placing_ = false; });
  Placement placement(*this, list);
  placement.walk(root);
  return placement.result();
}

void Prefetch::placeCommands(AsmList* list, const std::shared_ptr<Node>& node) {
  if (!node) {
    return;
  }
  if (node == root && !globalConfigValid) {
    list->asmList.insert(list->asmList.begin(), asmCommands->CWVF(START_CONFIG_WORD));
  }
  const std::shared_ptr<CancelCallback> cancel = cancelCallback.lock();
  for (std::shared_ptr<Node> current = node; current; current = current->next) {
    placeSingleCommand(list, current);
    if (cancel && cancel->cancel()) {
      return;
    }
  }
}

std::size_t Prefetch::findPlaceholder(const AsmList& list,
                                      const std::shared_ptr<Node>& node) const {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].id == node->asmID) {
      return i;
    }
  }
  refuseUnknownPlaceholder();
}

void Prefetch::placeSingleCommand(AsmList* list, const std::shared_ptr<Node>& node) {
  const std::size_t position = findPlaceholder(*list, node);
  if (node->type == Node::BRANCH) {
    for (const auto& alternative : node->branches) {
      placeCommands(list, alternative);
    }
    return;
  }
  if (node->type == Node::LOOP) {
    placeCommands(list, node->body);
    return;
  }
  const AsmList built = placeholderCommands(*this, node, (*list)[position]);
  list->asmList.insert(list->asmList.begin() + static_cast<std::ptrdiff_t>(position),
                       built.begin(), built.end());
}

std::uint32_t Prefetch::clampToCache(std::uint64_t length) const {
  if (config.directMemoryPlay == 0) {
    return static_cast<std::uint32_t>(std::min(length, MAX_PREFETCH));
  }
  const bool fifo = config.fifoPlay != 0;
  const std::uint64_t granule = constants.cacheLineSize;
  const std::uint64_t limit = std::min(granule * constants.granuleCount(fifo), MAX_PREFETCH);
  std::uint64_t clamped = std::min(length, limit);
  if (fifo && granule != 0 && clamped % granule != 0) {
    clamped += granule - clamped % granule;
  }
  return static_cast<std::uint32_t>(clamped);
}

std::uint32_t Prefetch::getUsedChannels() const {
  std::uint32_t channels = 0;
  for (const PlayConfig& played : emittedConfigs) {
    channels |= ~static_cast<std::uint32_t>(played.selectMask);
  }
  return channels;
}

bool Prefetch::getUsedFourChannelMode() const {
  return std::any_of(emittedConfigs.begin(), emittedConfigs.end(),
                     [](const PlayConfig& played) { return played.aux; });
}

}  // namespace vornak
