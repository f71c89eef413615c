// Play and table-entry instructions of the command placement: whether a play sets its own
// configuration, plays from the cache, dummy plays, the streaming loop of waves larger than
// their cache block, and the table-map writes of table entries.
#include <algorithm>
#include <vector>

#include "qvAWG/qvAWGCompilerLib/asm/AsmCommands.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Node.hpp"
#include "qvAWG/qvAWGCompilerLib/prefetch/Prefetch.hpp"
#include "qvAWG/qvAWGCompilerLib/prefetch/PrefetchEmit.hpp"
#include "qvAWG/qvAWGCompilerLib/prefetch/PrefetchInternal.hpp"
#include "qvAWG/qvAWGCompilerLib/scope/Resources.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Waveform.hpp"

namespace vornak {

using prefetch::immediate;
using prefetch::mulSaturated;

namespace {

// Plays and dummy plays carry lengths below 2^20 as immediates.
constexpr std::int64_t PLAY_IMMEDIATE_LIMIT = 0x100000;
constexpr std::uint64_t LARGEST_DUMMY_COUNT = 0xfffff;
// Table-map entries of a table entry i: the address at i, the configuration word at
// i + 0x400, the byte length at i + 0x800.
constexpr std::int32_t MAP_CONFIG = 0x400;
constexpr std::int32_t MAP_LENGTH = 0x800;
// The immediate range of one "addi"; beyond it the builder splits the value in two.
constexpr std::int64_t ADDI_LOWEST = -524287;
constexpr std::int64_t ADDI_HIGHEST = 524286;

// The configuration in force after `earlier` is not the one `play` needs.
bool differs(const std::shared_ptr<Node>& earlier, const std::shared_ptr<Node>& play) {
  return !Prefetch::equalConfigs(earlier->activeConfig, play->activeConfig);
}

// Bytes of a one-channel dummy play of `samples` samples, padded as a wave would be.
std::uint64_t dummyBytes(const DeviceConstants& constants, std::uint64_t samples) {
  if (samples == 0) {
    return 0;
  }
  const std::uint64_t granularity = std::max<std::uint64_t>(1, constants.waveformGranularity);
  std::uint64_t padded = (samples + granularity - 1) / granularity * granularity;
  padded = std::max<std::uint64_t>(padded, constants.minWaveformLength);
  const std::uint64_t bits = mulSaturated(padded, constants.sampleBits);
  return bits / 8 + (bits % 8 != 0 ? 1 : 0);
}

// Address register and byte count of a play or table entry served from a whole cache block.
struct BlockPlay {
  std::int32_t address;
  std::uint64_t bytes;
};

BlockPlay blockPlay(const Prefetch& planner, const Node& node, const Cache::Pointer& block,
                    AsmList& list) {
  const Waveform& wave = *node.wave;
  const bool direct = planner.config.directMemoryPlay != 0;
  const std::uint64_t channels = wave.signal.channels;
  if (node.offsetRegister <= 0) {
    std::uint64_t bytes = prefetch::waveByteSize(wave);
    if (!direct) {
      bytes /= std::max<std::uint32_t>(1, node.partCount);
      return {node.cacheRegister, bytes};
    }
    return {node.addressRegister, bytes};
  }
  if (!planner.loadsAtFront) {
    std::uint64_t bytes = mulSaturated(node.length, channels);
    if (block.size < planner.constants.cacheLineSize) {
      bytes = mulSaturated(bytes, 2);
    }
    return {node.cacheRegister, bytes};
  }
  const std::int32_t r = Resources::getRegister();
  const AsmCommands& commands = *planner.asmCommands;
  list.append(commands.ADDI(r, node.offsetRegister, 0));
  for (std::uint64_t c = 0; c < channels; ++c) {
    list.append(commands.SSL(r));
  }
  list.append(commands.ADDR(r, direct ? node.addressRegister : node.cacheRegister));
  return {r, mulSaturated(channels * 2, node.length)};
}

}  // namespace

namespace prefetch {

AsmList playCommands(Prefetch& planner, const std::shared_ptr<Node>& play) {
  AsmList list;
  const AsmCommands& commands = *planner.asmCommands;
  const AWGCompilerConfig& config = planner.config;
  const std::shared_ptr<Node> load = play->loadNode.lock();
  const PlayConfig& playConfig = play->playConfig;
  const bool loaded = load && load->cachePointer;
  if (!loaded && !playConfig.zero) {
    return list;
  }
  if (config.directMemoryPlay == 0 && !planner.loadsAtFront && config.channelGrouping >= 2 &&
      config.deviceType == AWG_DEVICE_PALLUN) {
    list.append(commands.asmSyncPallun());
  }
  if (!planner.globalConfigValid && planner.needsNewCwvf(play)) {
    planner.emittedConfigs.push_back(playConfig);
    appendConfigWord(planner, list, playConfig, play->rate);
  }
  const bool indexed = playConfig.now;
  if (!loaded || load->cachePointer->size == 0) {
    if (!playConfig.zero) {
      return list;
    }
    if (planner.isKeepingPlay(*play, play->rate)) {
      list.append(planner.WVFS(playConfig.hold ? Assembler::PLAY_DUMMY_1
                                               : Assembler::PLAY_DUMMY_0,
                               play->lengthRegister, play->length));
    } else if (play->lengthRegister < 1) {
      list.append(planner.WVFImpl(0, static_cast<std::int64_t>(
                                         dummyBytes(planner.constants, play->length)),
                                  indexed));
    } else {
      list.append(planner.WVFRegImpl(0, play->lengthRegister, indexed));
    }
    return list;
  }

  const Cache::Pointer& block = *load->cachePointer;
  if (config.directMemoryPlay == 0 && block.chunkCount >= 2) {
    list.append(planner.splitPlay(play));
    return list;
  }
  const BlockPlay target = blockPlay(planner, *play, block, list);
  const auto bytes = static_cast<std::int64_t>(target.bytes);
  if (config.deviceType == AWG_DEVICE_PALLUN || target.bytes != planner.constants.waveMemorySize) {
    list.append(planner.WVFImpl(target.address, bytes, indexed));
  } else {
    // A play of the whole cache is longer than one play carries: two halves.
    const std::int64_t half = bytes / 2;
    list.append(planner.WVFImpl(target.address, half, indexed));
    const std::int32_t second = Resources::getRegister();
    list.append(commands.ADDI(second, target.address, immediate(half)));
    list.append(planner.WVFImpl(second, half, indexed));
  }
  // A play from a run-time offset fetches the part that follows it and plays that too.
  if (play->offsetRegister > 0 && !planner.loadsAtFront &&
      block.size >= planner.constants.cacheLineSize) {
    const std::int32_t memory = Resources::getRegister();
    list.append(commands.ADDI(memory, load->addressRegister, immediate(target.bytes)));
    std::int32_t cacheAddress = 0;
    if (config.directMemoryPlay == 0) {
      cacheAddress = Resources::getRegister();
      list.append(commands.ADDI(cacheAddress, play->cacheRegister, immediate(target.bytes)));
    }
    list.append(commands.PRF(memory, cacheAddress, immediate(target.bytes)));
    list.append(commands.WPRF());
    list.append(planner.WVFImpl(config.directMemoryPlay != 0 ? memory : cacheAddress, bytes,
                                indexed));
  }
  return list;
}

AsmList tableCommands(Prefetch& planner, const std::shared_ptr<Node>& table) {
  AsmList list;
  const std::shared_ptr<Node> load = table->loadNode.lock();
  if (!load || !load->cachePointer) {
    return list;
  }
  const AsmCommands& commands = *planner.asmCommands;
  const AWGCompilerConfig& config = planner.config;
  planner.emittedConfigs.push_back(table->playConfig);
  const std::int32_t map = Resources::getRegister();
  const std::int32_t data = Resources::getRegister();
  if (config.directMemoryPlay == 0 && !planner.loadsAtFront && config.channelGrouping >= 2 &&
      config.deviceType == AWG_DEVICE_PALLUN) {
    list.append(commands.asmSyncPallun());
  }
  const std::int32_t entry = table->tableIndex;
  list.append(commands.ADDI(data, 0, immediate(playConfigWord(table->playConfig, table->rate))));
  list.append(commands.SMAP(map, data, entry + MAP_CONFIG));
  const Cache::Pointer& block = *load->cachePointer;
  if (block.size == 0) {
    return list;
  }
  if (config.directMemoryPlay == 0 && block.chunkCount >= 2) {
    list.append(planner.splitPlay(table));
    return list;
  }
  const BlockPlay target = blockPlay(planner, *table, block, list);
  list.append(commands.SMAP(map, target.address, entry));
  list.append(commands.ADDI(data, 0, immediate(target.bytes)));
  list.append(commands.SMAP(map, data, entry + MAP_LENGTH));
  return list;
}

}  // namespace prefetch

namespace {

Prefetch::ConfigReach keptReach(const Node& node) {
  return {node.reachStop, node.reachLoopBeforeStop, node.reachLoop, node.reachLoopsDiffer};
}

void keepReach(Node& node, const Prefetch::ConfigReach& reach, std::uint32_t stamp) {
  node.reachStop = reach.stop;
  node.reachLoopBeforeStop = reach.loopBeforeStop;
  node.reachLoop = reach.loop;
  node.reachLoopsDiffer = reach.loopsDiffer;
  node.reachStamp = stamp;
}

}  // namespace

Prefetch::ConfigReach Prefetch::configReach(Node* node) const {
  if (!placing_ || reachStamp_ == 0) {
    ++reachStamp_;
  }
  // Climbs to the first node whose walk is known or ends at its parent, then works out the
  // walks of the nodes climbed past, from the top down.
  std::vector<Node*> climbed;
  ConfigReach reach;
  for (Node* child = node;; ) {
    if (child->reachStamp == reachStamp_) {
      reach = keptReach(*child);
      break;
    }
    const std::shared_ptr<Node> parent = child->parent.lock();
    const bool endsHere =
        !parent || parent->type == Node::PLAY ||
        (parent->type == Node::LOOP && parent->body.get() != child && parent->unconditionalBody);
    if (endsHere) {
      reach = ConfigReach{};
      if (parent) {
        reach.stop = parent.get();
        reach.loop = parent->type == Node::LOOP ? parent.get() : nullptr;
      }
      keepReach(*child, reach, reachStamp_);
      break;
    }
    climbed.push_back(child);
    child = parent.get();
  }
  for (auto at = climbed.rbegin(); at != climbed.rend(); ++at) {
    Node* child = *at;
    const Node* parent = child->parent.lock().get();
    if (parent->type == Node::LOOP) {
      if (reach.loop == nullptr) {
        reach.loop = parent;
      } else if (!equalConfigs(reach.loop->activeConfig, parent->activeConfig)) {
        reach.loopsDiffer = true;
      }
      // A loop passed by, not entered from its body, may be skipped.
      reach.loopBeforeStop = reach.loopBeforeStop || parent->body.get() != child;
    }
    keepReach(*child, reach, reachStamp_);
  }
  return reach;
}

bool Prefetch::needsNewCwvf(const std::shared_ptr<Node>& node) const {
  if (isKeepingPlay(*node, node->rate)) {
    return false;
  }
  // The play (or unconditional loop) whose configuration is in force here, and the loops on
  // the way to it: each loop's configuration is in force again whenever its body repeats.
  const ConfigReach reach = configReach(node.get());
  if (reach.loop != nullptr &&
      (reach.loopsDiffer || !equalConfigs(reach.loop->activeConfig, node->activeConfig))) {
    return true;
  }
  if (reach.stop != nullptr && reach.loopBeforeStop &&
      !equalConfigs(reach.stop->activeConfig, node->activeConfig)) {
    return true;
  }

  const std::shared_ptr<Node> before = node->parent.lock();
  if (!before) {
    return true;
  }
  if (before->next == node) {
    return differs(before, node);
  }
  if (before->body == node) {
    if (differs(before, node)) {
      return true;
    }
    const std::shared_ptr<Node> outer = before->parent.lock();
    if (outer && outer->next == before) {
      return differs(outer, node);
    }
    return needsNewCwvf(before);
  }
  if (std::find(before->branches.begin(), before->branches.end(), node) !=
      before->branches.end()) {
    const std::shared_ptr<Node> outer = before->parent.lock();
    if (outer && outer->next == before) {
      return differs(outer, node);
    }
    // An alternative that opens another alternative or a loop body: climb to the node whose
    // configuration reaches the branch.
    for (std::shared_ptr<Node> x = before;;) {
      const std::shared_ptr<Node> y = x->parent.lock();
      if (!y) {
        return false;
      }
      if (y->next == x) {
        return differs(y, node);
      }
      if (y->body == x) {
        if (differs(y, node)) {
          return true;
        }
        const std::shared_ptr<Node> above = y->parent.lock();
        return !above || differs(above, node);
      }
      x = y;
    }
  }
  return true;
}

AsmList Prefetch::splitPlay(const std::shared_ptr<Node>& node) const {
  AsmList list;
  const std::shared_ptr<Node> load = node->loadNode.lock();
  if (!load || !load->cachePointer || !node->wave) {
    return list;
  }
  const Cache::Pointer& block = *load->cachePointer;
  const Waveform& wave = *node->wave;
  const bool direct = config.directMemoryPlay != 0;
  const std::uint64_t channels = wave.signal.channels;
  const std::uint64_t half = block.size / 2;
  const std::uint64_t chunks = block.chunkCount;

  const std::uint64_t total = node->length == 0 ? prefetch::waveByteSize(wave)
                                                : mulSaturated(node->length, channels * 2);
  if (total == 0 || half == 0) {
    return list;
  }
  // The loop plays whole halves up to `first`, then `rest` from the "last" label. It plays
  // one half before it tests, so a total shorter than the chunks it was planned for keeps
  // the whole halves below it and leaves a rest of at most one half.
  std::uint64_t first = total;
  std::uint64_t rest = 0;
  if (total < mulSaturated(block.size, chunks) / 2) {
    first = (chunks - 1) * half;
    if (total < first) {
      first = (total - 1) / half * half;
    }
    rest = total - first;
  }

  const std::int32_t end = Resources::getRegister();
  list.append(asmCommands->ADDI(end, 0, immediate(first + wave.address)));
  if (node->offsetRegister > 0) {
    prefetch::appendOffset(*this, list, node->offsetRegister, wave.signal.channels, end);
  }
  std::int32_t cacheAddress = 0;
  if (!direct) {
    cacheAddress = Resources::getRegister();
    list.append(asmCommands->ADDI(cacheAddress, node->cacheRegister, 0));
  }
  const std::int32_t memory = Resources::getRegister();
  list.append(asmCommands->ADDI(memory, load->addressRegister, 0));
  const std::int32_t playFrom = direct ? memory : cacheAddress;
  const bool indexed = node->playConfig.now;
  if (first == 0) {
    // Nothing to loop over: the load has fetched the first half, which holds it all.
    list.append(WVFImpl(playFrom, static_cast<std::int64_t>(rest), indexed));
    return list;
  }

  const std::string playLabel = Resources::newLabel("play");
  const std::string lastLabel = Resources::newLabel("last");
  const std::string doneLabel = Resources::newLabel("done");
  insertPlay(list, indexed, playLabel, playFrom, static_cast<std::int64_t>(half), block.mask);
  list.append(asmCommands->ADDI(memory, memory, immediate(half)));
  const std::int32_t remaining = Resources::getRegister();
  list.append(asmCommands->ADDI(remaining, memory, 1));
  list.append(asmCommands->SUBR(remaining, end));
  if (rest == 0) {
    list.append(asmCommands->BRGZ(remaining, doneLabel, false));
  }
  if (!direct) {
    list.append(asmCommands->PRF(memory, cacheAddress, immediate(half)));
    list.append(asmCommands->WPRF());
  }
  if (rest > 0) {
    list.append(asmCommands->BRGZ(remaining, lastLabel, false));
  }
  list.append(asmCommands->BRZ(0, playLabel, false));
  if (rest > 0) {
    insertPlay(list, indexed, lastLabel, playFrom, static_cast<std::int64_t>(rest), block.mask);
  }
  list.append(asmCommands->asmLabel(doneLabel));
  return list;
}

void Prefetch::insertPlay(AsmList& list, bool indexed, const std::string& label,
                          std::int32_t addressRegister, std::int64_t length,
                          std::uint32_t mask) const {
  list.append(asmCommands->asmLabel(label));
  list.append(WVFImpl(addressRegister, length, indexed));
  if (config.directMemoryPlay != 0) {
    return;
  }
  // Flips the address between the two halves of the block.
  const auto value = static_cast<std::int32_t>(mask);
  if (value >= ADDI_LOWEST && value <= ADDI_HIGHEST) {
    list.append(asmCommands->XNORI(addressRegister, addressRegister, value));
    return;
  }
  // A mask beyond one immediate is built in a register of its own: built in the address
  // register itself, it would overwrite the address it is to flip.
  const std::int32_t maskRegister = Resources::getRegister();
  list.append(asmCommands->ADDI(maskRegister, 0, value));
  list.append(asmCommands->XNORR(addressRegister, maskRegister));
}

AsmList Prefetch::WVFImpl(std::int32_t addressRegister, std::int64_t length,
                          bool indexed) const {
  AsmList list;
  const auto play = [&](std::int32_t lengthRegister, std::int32_t bytes) {
    list.append(indexed ? asmCommands->WVFI(addressRegister, lengthRegister, bytes)
                        : asmCommands->WVF(addressRegister, lengthRegister, bytes));
  };
  if (length >= PLAY_IMMEDIATE_LIMIT) {
    const std::int32_t r = Resources::getRegister();
    list.append(asmCommands->ADDI(r, 0, immediate(static_cast<std::uint64_t>(length))));
    play(r, 0);
  } else {
    play(0, static_cast<std::int32_t>(length));
  }
  return list;
}

AsmList Prefetch::WVFRegImpl(std::int32_t addressRegister, std::int32_t lengthRegister,
                             bool indexed) const {
  AsmList list;
  const std::int32_t r = Resources::getRegister();
  list.append(asmCommands->ADDI(r, lengthRegister, 0));
  // Samples to bytes.
  list.append(asmCommands->SSL(r));
  list.append(indexed ? asmCommands->WVFI(addressRegister, r, 0)
                      : asmCommands->WVF(addressRegister, r, 0));
  return list;
}

AsmList Prefetch::WVFS(Assembler::PlayDummyType dummyType, std::int32_t lengthRegister,
                       std::uint64_t count) const {
  AsmList list;
  const std::int32_t base = lengthRegister == -1 ? 0 : lengthRegister;
  if (count < static_cast<std::uint64_t>(PLAY_IMMEDIATE_LIMIT)) {
    list.append(asmCommands->WVFS(dummyType, base, static_cast<std::uint32_t>(count)));
    return list;
  }
  const std::int32_t r = Resources::getRegister();
  const AsmList rest = asmCommands->ADDI(r, base, immediate(count - LARGEST_DUMMY_COUNT));
  list.append(rest);
  // Cores of a group run the same program length: where another core's count may need the
  // two-instruction form, this one pads its single "addi" to match.
  if (lengthRegister == -1 && config.channelGrouping >= 2 &&
      dummyBytes(constants, count) >= static_cast<std::uint64_t>(PLAY_IMMEDIATE_LIMIT) &&
      rest.size() == 1 && rest[0].assembler.command == Assembler::ADDI) {
    list.append(asmCommands->ADDIU(rest[0].assembler.dstReg, rest[0].assembler.dstReg,
                                   std::uint32_t{0}));
  }
  list.append(asmCommands->WVFS(dummyType, r, static_cast<std::uint32_t>(LARGEST_DUMMY_COUNT)));
  return list;
}

}  // namespace vornak
