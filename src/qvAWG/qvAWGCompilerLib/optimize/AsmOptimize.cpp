#include "qvAWG/qvAWGCompilerLib/optimize/AsmOptimize.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "qvAWG/qvAWGCompilerLib/prefetch/Node.hpp"
#include "qvAWG/qvAWGUtils/CompilerStageExceptions.hpp"

namespace vornak {

namespace {

bool isBranch(const AsmList::Asm& entry) { return Assembler::isBranch(entry.assembler.command); }

void deleteRecord(AsmList::Asm& entry) { entry.assembler.command = Assembler::NONE; }

// The zeroing "addi Rd, R0, 0".
bool isZeroing(const Assembler& a) {
  return a.command == Assembler::ADDI && a.srcReg == 0 && a.values.size() == 1 &&
         a.values.front() == 0;
}

// A copy "addi Ry, Rx, 0" of register x.
bool isCopyOf(const Assembler& a, int x) {
  return a.command == Assembler::ADDI && !a.values.empty() && a.values.front() == 0 &&
         a.srcReg == x;
}

constexpr int readFlag = 1;
constexpr int writtenFlag = 2;
constexpr int liveFlag = 3;

// One record's share of `getNextActionForReg`: the flags seen so far, with this record added;
// `liveFlag` is final. `Record` is an `Assembler` or a `RegisterUse`.
template <typename Record>
int classifyUse(const Record& a, int reg, int seen) {
  if (a.srcReg == reg) {
    if (Assembler::isBranch(a.command)) {
      return liveFlag;
    }
    seen |= readFlag;
  }
  if (a.dstReg == reg) {
    seen |= writtenFlag;
  }
  if (a.auxReg == reg) {
    return liveFlag;
  }
  return seen;
}

// Where each register is named, so that the look-ahead of the unused-register scan visits only
// the records that matter instead of the whole rest of the list. The scan changes only the
// record it stands on and the one after it, both behind every later look-ahead, so an index
// taken before the scan stays true for the records ahead of it. Registers are numbered densely,
// so the positions of each register are gathered by counting, in list order, without sorting;
// and each mention keeps what it means for its register, so that a look-ahead reads the index
// alone and not the records it names, which lie anywhere in a long list.
class RegisterMentions {
public:
  explicit RegisterMentions(const std::vector<AsmList::Asm>& list) {
    const std::vector<RegisterUse> records = registerUsesOf(list);
    std::int32_t highest = 0;
    for (const RegisterUse& a : records) {
      highest = std::max({highest, a.srcReg, a.dstReg, a.auxReg});
    }
    const auto top = static_cast<std::size_t>(highest);
    mentions_.build(records, top, [](const RegisterUse& a, auto add) {
      // What `classifyUse` adds for the register: live is final.
      const auto effect = [&](std::int32_t reg) {
        return static_cast<std::uint8_t>(classifyUse(a, reg, 0));
      };
      add(a.srcReg, effect(a.srcReg));
      if (a.dstReg != a.srcReg) {
        add(a.dstReg, effect(a.dstReg));
      }
      if (a.auxReg != a.srcReg && a.auxReg != a.dstReg) {
        add(a.auxReg, effect(a.auxReg));
      }
    });
    reads_.build(records, top, [](const RegisterUse& a, auto add) {
      add(a.srcReg, 0);
      if (a.auxReg != a.srcReg) {
        add(a.auxReg, 0);
      }
    });
  }

  std::size_t registerCount() const { return mentions_.registerCount(); }

  // `getNextActionForReg` from position `from` on.
  int nextAction(std::size_t from, int reg) const {
    int seen = 0;
    const auto [begin, end] = mentions_.from(reg, from);
    for (std::size_t m = begin; m != end; ++m) {
      seen |= mentions_.effect(m);
      if (seen == liveFlag) {
        break;
      }
    }
    return seen;
  }

  // Some record from position `from` on has `reg` as `srcReg` or `auxReg`.
  bool isReadFrom(int reg, std::size_t from) const {
    const auto [begin, end] = reads_.from(reg, from);
    return begin != end;
  }

private:
  // The positions naming each register 1 and up, ascending, one block per register, each with
  // a byte of what it means.
  class Positions {
  public:
    template <typename Named>
    void build(const std::vector<RegisterUse>& records, std::size_t highest, Named named) {
      starts_.assign(highest + 2, 0);
      const auto count = [&](std::int32_t reg, std::uint8_t) {
        if (reg > 0) {
          ++starts_[static_cast<std::size_t>(reg) + 1];
        }
      };
      for (const RegisterUse& entry : records) {
        named(entry, count);
      }
      for (std::size_t r = 1; r < starts_.size(); ++r) {
        starts_[r] += starts_[r - 1];
      }
      positions_.resize(starts_.back());
      effects_.resize(starts_.back());
      std::vector<std::size_t> next(starts_.begin(), starts_.end() - 1);
      for (std::size_t i = 0; i < records.size(); ++i) {
        named(records[i], [&](std::int32_t reg, std::uint8_t effect) {
          if (reg > 0) {
            const std::size_t m = next[static_cast<std::size_t>(reg)]++;
            positions_[m] = i;
            effects_[m] = effect;
          }
        });
      }
    }

    std::size_t registerCount() const { return starts_.empty() ? 0 : starts_.size() - 1; }

    // The mentions of `reg` from position `from` on, as a range of mention numbers.
    std::pair<std::size_t, std::size_t> from(int reg, std::size_t from) const {
      if (reg <= 0 || static_cast<std::size_t>(reg) >= registerCount()) {
        return {0, 0};
      }
      const auto r = static_cast<std::size_t>(reg);
      const auto begin = positions_.begin() + static_cast<std::ptrdiff_t>(starts_[r]);
      const auto end = positions_.begin() + static_cast<std::ptrdiff_t>(starts_[r + 1]);
      const auto first = std::lower_bound(begin, end, from);
      return {static_cast<std::size_t>(first - positions_.begin()),
              static_cast<std::size_t>(end - positions_.begin())};
    }

    int effect(std::size_t mention) const { return effects_[mention]; }

  private:
    std::vector<std::size_t> starts_;
    std::vector<std::size_t> positions_;
    std::vector<std::uint8_t> effects_;
  };

  Positions mentions_;
  Positions reads_;
};

}  // namespace

std::vector<RegisterUse> registerUsesOf(const std::vector<AsmList::Asm>& records) {
  std::vector<RegisterUse> uses;
  uses.reserve(records.size());
  for (const AsmList::Asm& entry : records) {
    uses.push_back(registerUseOf(entry));
  }
  return uses;
}

AsmOptimize::AsmOptimize(int count, OptMode optMode, const MessageCallback& onError,
                         MessageCallback onInfo)
    : registerCount(count),
      mode(optMode),
      errorCallback(onError),
      infoCallback(std::move(onInfo)) {}

bool AsmOptimize::cancelled() const {
  const auto callback = cancelCallback.lock();
  return callback && callback->cancel();
}

AsmList AsmOptimize::optimizePreWaveform(AsmList in) {
  list = std::move(in);
  if (mode & DEAD_CODE) {
    deadCodeElimination();
  }
  return std::move(list);
}

AsmList AsmOptimize::optimizePostWaveform(AsmList in) {
  list = std::move(in);
  if (mode & JUMPS) {
    oneStepJumpElimination();
  }
  if (mode & LABELS) {
    removeUnusedLabels();
    mergeLabels();
  }
  if (mode & ASSIGNMENTS) {
    mergeRegisterZeroing();
  }
  if (mode & REGISTERS) {
    const std::uint64_t highest = removeUnusedRegs();
    try {
      registerAllocation(highest);
    } catch (const OptimizeException&) {
      // The failed allocation changed nothing, so splitting starts from the list as the
      // scan left it.
      registerAllocation(splitConstRegisters(highest));
    }
  }
  reportUserMessages();
  return std::move(list);
}

bool AsmOptimize::isLabelCalled(const std::string& label, Iterator end) {
  return std::any_of(list.asmList.begin(), end, [&](const AsmList::Asm& entry) {
    return isBranch(entry) && entry.assembler.label == label;
  });
}

void AsmOptimize::deadCodeElimination() {
  // The labels that the live branches behind the walk target: what `isLabelCalled` up to the
  // walk's position finds, without scanning from the start at every label.
  boost::unordered_flat_set<std::string> calledFromAbove;
  bool dead = false;
  for (auto it = list.asmList.begin(); it != list.asmList.end(); ++it) {
    Assembler& a = it->assembler;
    if (!dead) {
      if (isBranch(*it)) {
        calledFromAbove.insert(a.label);
      }
      // An unconditional jump, or a zero test of R0, which always branches.
      dead = a.command == Assembler::JMP || (a.command == Assembler::BRZ && a.srcReg == 0);
      continue;
    }
    if (isLabel(*it)) {
      // Only a branch standing before the label makes it reachable from above; code behind
      // a label that only later branches target stays unreachable.
      dead = calledFromAbove.count(a.label) == 0;
      continue;
    }
    deleteRecord(*it);
    if (it->node) {
      Node::Remove(it->node);
    }
  }
}

void AsmOptimize::oneStepJumpElimination() {
  for (auto it = list.asmList.begin(); it != list.asmList.end(); ++it) {
    if (!isBranch(*it) || it->keepJump) {
      continue;
    }
    for (auto next = it + 1; next != list.asmList.end(); ++next) {
      if (isDeleted(*next)) {
        continue;
      }
      if (!isLabel(*next)) {
        break;
      }
      if (next->assembler.label == it->assembler.label) {
        deleteRecord(*it);
        break;
      }
    }
  }
}

void AsmOptimize::removeUnusedLabels() {
  // Branches are not touched here, so their targets can be collected once.
  boost::unordered_flat_set<std::string> called;
  for (const AsmList::Asm& entry : list.asmList) {
    if (isBranch(entry)) {
      called.insert(entry.assembler.label);
    }
  }
  for (auto it = list.asmList.begin(); it != list.asmList.end(); ++it) {
    if (isLabel(*it) && called.count(it->assembler.label) == 0) {
      deleteRecord(*it);
      it->assembler.label.clear();
    }
  }
}

void AsmOptimize::mergeLabels() {
  auto& records = list.asmList;
  // Only labels standing right behind another label are merged away, and only branches to
  // those are ever retargeted: the branches are indexed by target for those labels alone,
  // so that retargeting visits only the branches concerned.
  boost::unordered_flat_set<std::string> merged;
  for (std::size_t i = 1; i < records.size(); ++i) {
    if (isLabel(records[i]) && isLabel(records[i - 1])) {
      merged.insert(records[i].assembler.label);
    }
  }
  if (merged.empty()) {
    return;
  }
  boost::unordered_flat_map<std::string, std::vector<std::size_t>> branchesTo;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (isBranch(records[i]) && merged.count(records[i].assembler.label) != 0) {
      branchesTo[records[i].assembler.label].push_back(i);
    }
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!isLabel(records[i])) {
      continue;
    }
    const std::string target = records[i].assembler.label;
    const bool targetMerged = merged.count(target) != 0;
    std::size_t j = i + 1;
    for (; j < records.size() && isLabel(records[j]); ++j) {
      const std::string& name = records[j].assembler.label;
      const auto found = branchesTo.find(name);
      if (name != target && found != branchesTo.end()) {
        const std::vector<std::size_t> retargeted = std::move(found->second);
        branchesTo.erase(found);
        for (const std::size_t index : retargeted) {
          records[index].assembler.label = target;
        }
        // Branches are looked up again only when their new target is merged later on.
        if (targetMerged) {
          std::vector<std::size_t>& joined = branchesTo[target];
          joined.insert(joined.end(), retargeted.begin(), retargeted.end());
        }
      }
      deleteRecord(records[j]);
      records[j].assembler.label.clear();
    }
    i = j - 1;
  }
}

void AsmOptimize::mergeRegisterZeroing() {
  auto& records = list.asmList;
  for (std::size_t i = 0; i + 1 < records.size(); ++i) {
    Assembler& zeroing = records[i].assembler;
    Assembler& next = records[i + 1].assembler;
    if (records[i].keepJump || !isZeroing(zeroing)) {
      continue;
    }
    if (next.command == Assembler::ADDIU && next.srcReg == zeroing.dstReg &&
        next.dstReg == zeroing.dstReg) {
      // The deleted zeroing keeps its registers: constant splitting recognises the pair.
      deleteRecord(records[i]);
      next.srcReg = 0;
    }
  }
}

int AsmOptimize::getNextActionForReg(Iterator from, int reg) {
  int seen = 0;
  for (auto it = from; it != list.asmList.end(); ++it) {
    seen = classifyUse(it->assembler, reg, seen);
    if (seen == liveFlag) {
      return liveFlag;
    }
  }
  return seen;
}

bool AsmOptimize::simplifyAssign(Iterator it) {
  if (it == list.asmList.end() || it + 1 == list.asmList.end()) {
    return false;
  }
  const int source = it->assembler.dstReg;
  Assembler& copy = (it + 1)->assembler;
  if (!isCopyOf(copy, source)) {
    return false;
  }
  const bool readLater = std::any_of(it + 2, list.asmList.end(), [&](const AsmList::Asm& e) {
    return e.assembler.srcReg == source || e.assembler.auxReg == source;
  });
  if (readLater) {
    return false;
  }
  it->assembler.dstReg = copy.dstReg;
  deleteRecord(*(it + 1));
  return true;
}

std::uint64_t AsmOptimize::removeUnusedRegs() {
  auto& records = list.asmList;
  std::int64_t highest = 0;
  std::optional<RegisterMentions> mentions;
  // The registers whose first write has been looked at, by number.
  std::vector<bool> examined;
  if (mode & ASSIGNMENTS) {
    mentions.emplace(records);
    examined.resize(mentions->registerCount());
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (cancelled()) {
      break;
    }
    if (!isInstruction(records[i])) {
      continue;
    }
    Assembler& a = records[i].assembler;
    highest = std::max<std::int64_t>({highest, a.srcReg, a.dstReg, a.auxReg});
    if (!(mode & ASSIGNMENTS) || !(Assembler::getCmdType(a.command) & 2)) {
      continue;
    }
    const int target = a.dstReg > 0 ? a.dstReg : a.auxReg;
    // R0 reads zero whatever is written to it; nothing to learn from its writes.
    if (target <= 0 || examined[static_cast<std::size_t>(target)]) {
      continue;
    }
    examined[static_cast<std::size_t>(target)] = true;
    if (i + 1 == records.size()) {
      deleteRecord(records[i]);
      a.dstReg = -1;
      continue;
    }
    switch (mentions->nextAction(i + 1, target)) {
      case 0:
      case 2:
        deleteRecord(records[i]);
        a.dstReg = -1;
        break;
      case 1: {
        // The copy folding of `simplifyAssign`, with the look-ahead answered by the index.
        const int source = a.dstReg;
        Assembler& copy = records[i + 1].assembler;
        if (isCopyOf(copy, source) && !mentions->isReadFrom(source, i + 2)) {
          a.dstReg = copy.dstReg;
          deleteRecord(records[i + 1]);
        }
        break;
      }
      default:
        break;
    }
  }
  return static_cast<std::uint64_t>(highest);
}

void AsmOptimize::reportUserMessages() {
  for (AsmList::Asm& entry : list.asmList) {
    if (entry.assembler.command != Assembler::MESSAGE) {
      continue;
    }
    const std::string& text = entry.assembler.label;
    if (!text.empty() && text.front() == 'e') {
      errorCallback(text.substr(1), entry.line);
    } else if (!text.empty() && text.front() == 'i') {
      infoCallback(text.substr(1), entry.line);
    }
    deleteRecord(entry);
  }
}

}  // namespace vornak
