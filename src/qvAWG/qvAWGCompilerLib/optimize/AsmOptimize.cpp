#include "qvAWG/qvAWGCompilerLib/optimize/AsmOptimize.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "qvAWG/qvAWGCompilerLib/base/Node.hpp"
#include "qvAWG/qvAWGUtils/CompileThreadState.hpp"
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
  explicit RegisterMentions(const std::vector<RegisterUse>& records) {
    std::int32_t highest = 0;
    for (const RegisterUse& a : records) {
      pollCancel();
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
        pollCancel();
        named(entry, count);
      }
      for (std::size_t r = 1; r < starts_.size(); ++r) {
        starts_[r] += starts_[r - 1];
      }
      positions_.resize(starts_.back());
      effects_.resize(starts_.back());
      std::vector<std::size_t> next(starts_.begin(), starts_.end() - 1);
      for (std::size_t i = 0; i < records.size(); ++i) {
        pollCancel();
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

RecordIndex::RecordIndex(const std::vector<AsmList::Asm>& records) : names{std::string()} {
  uses.reserve(records.size());
  labels.reserve(records.size());
  // Sized for every label at once: grown as they come, the table of a long program's labels
  // moves them all into a larger one in a single stretch of milliseconds.
  std::size_t labelCount = 0;
  for (const AsmList::Asm& entry : records) {
    pollCancel();
    labelCount += entry.assembler.label.empty() ? 0 : 1;
  }
  boost::unordered_flat_map<std::string, std::int32_t> numbers;
  numbers.reserve(labelCount);
  for (const AsmList::Asm& entry : records) {
    pollCancel();
    uses.push_back(registerUseOf(entry));
    const std::string& label = entry.assembler.label;
    if (label.empty()) {
      labels.push_back(0);
      continue;
    }
    const auto [it, added] = numbers.emplace(label, static_cast<std::int32_t>(names.size()));
    if (added) {
      names.push_back(label);
    }
    labels.push_back(it->second);
  }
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
  RecordIndex index(list.asmList);
  if (mode & JUMPS) {
    oneStepJumpElimination(index);
  }
  if (mode & LABELS) {
    removeUnusedLabels(index);
    mergeLabels(index);
  }
  if (mode & ASSIGNMENTS) {
    mergeRegisterZeroing(index);
  }
  if (mode & REGISTERS) {
    const std::uint64_t highest = removeUnusedRegs(index);
    try {
      registerAllocation(highest, index);
    } catch (const OptimizeException&) {
      // The failed allocation changed nothing, so splitting starts from the list as the
      // scan left it.
      registerAllocation(splitConstRegisters(highest));
      // Splitting moved the records; the messages are found in the list itself.
      reportUserMessages();
      return std::move(list);
    }
  }
  reportUserMessages(index);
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
  // Sized for every branch at once (see `RecordIndex`).
  std::size_t branches = 0;
  for (const AsmList::Asm& entry : list.asmList) {
    pollCancel();
    branches += isBranch(entry) ? 1 : 0;
  }
  boost::unordered_flat_set<std::string> calledFromAbove;
  calledFromAbove.reserve(branches);
  bool dead = false;
  for (auto it = list.asmList.begin(); it != list.asmList.end(); ++it) {
    pollCancel();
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

void AsmOptimize::deleteIndexed(RecordIndex& index, std::size_t i) {
  deleteRecord(list.asmList[i]);
  index.uses[i].command = Assembler::NONE;
}

void AsmOptimize::oneStepJumpElimination() {
  RecordIndex index(list.asmList);
  oneStepJumpElimination(index);
}

void AsmOptimize::oneStepJumpElimination(RecordIndex& index) {
  const std::size_t size = index.uses.size();
  for (std::size_t i = 0; i < size; ++i) {
    pollCancel();
    if (!index.isBranch(i) || list.asmList[i].keepJump) {
      continue;
    }
    for (std::size_t next = i + 1; next < size; ++next) {
      if (index.isDeleted(next)) {
        continue;
      }
      if (!index.isLabel(next)) {
        break;
      }
      if (index.labels[next] == index.labels[i]) {
        deleteIndexed(index, i);
        break;
      }
    }
  }
}

void AsmOptimize::removeUnusedLabels() {
  RecordIndex index(list.asmList);
  removeUnusedLabels(index);
}

void AsmOptimize::removeUnusedLabels(RecordIndex& index) {
  // Branches are not touched here, so their targets can be collected once.
  std::vector<bool> called(index.names.size(), false);
  const std::size_t size = index.uses.size();
  for (std::size_t i = 0; i < size; ++i) {
    pollCancel();
    if (index.isBranch(i)) {
      called[static_cast<std::size_t>(index.labels[i])] = true;
    }
  }
  for (std::size_t i = 0; i < size; ++i) {
    pollCancel();
    if (index.isLabel(i) && !called[static_cast<std::size_t>(index.labels[i])]) {
      deleteIndexed(index, i);
      list.asmList[i].assembler.label.clear();
      index.labels[i] = 0;
    }
  }
}

void AsmOptimize::mergeLabels() {
  RecordIndex index(list.asmList);
  mergeLabels(index);
}

void AsmOptimize::mergeLabels(RecordIndex& index) {
  auto& records = list.asmList;
  const std::size_t size = index.uses.size();
  // Only labels standing right behind another label are merged away, and only branches to
  // those are ever retargeted: the branches are indexed by target for those labels alone,
  // so that retargeting visits only the branches concerned.
  std::vector<bool> merged(index.names.size(), false);
  bool anyMerged = false;
  for (std::size_t i = 1; i < size; ++i) {
    pollCancel();
    if (index.isLabel(i) && index.isLabel(i - 1)) {
      merged[static_cast<std::size_t>(index.labels[i])] = true;
      anyMerged = true;
    }
  }
  if (!anyMerged) {
    return;
  }
  boost::unordered_flat_map<std::int32_t, std::vector<std::size_t>> branchesTo;
  for (std::size_t i = 0; i < size; ++i) {
    pollCancel();
    if (index.isBranch(i) && merged[static_cast<std::size_t>(index.labels[i])]) {
      branchesTo[index.labels[i]].push_back(i);
    }
  }
  for (std::size_t i = 0; i < size; ++i) {
    pollCancel();
    if (!index.isLabel(i)) {
      continue;
    }
    const std::int32_t target = index.labels[i];
    const bool targetMerged = merged[static_cast<std::size_t>(target)];
    std::size_t j = i + 1;
    for (; j < size && index.isLabel(j); ++j) {
      const std::int32_t name = index.labels[j];
      const auto found = branchesTo.find(name);
      if (name != target && found != branchesTo.end()) {
        const std::vector<std::size_t> retargeted = std::move(found->second);
        branchesTo.erase(found);
        for (const std::size_t branch : retargeted) {
          records[branch].assembler.label = index.names[static_cast<std::size_t>(target)];
          index.labels[branch] = target;
        }
        // Branches are looked up again only when their new target is merged later on.
        if (targetMerged) {
          std::vector<std::size_t>& joined = branchesTo[target];
          joined.insert(joined.end(), retargeted.begin(), retargeted.end());
        }
      }
      deleteIndexed(index, j);
      records[j].assembler.label.clear();
      index.labels[j] = 0;
    }
    i = j - 1;
  }
}

void AsmOptimize::mergeRegisterZeroing() {
  RecordIndex index(list.asmList);
  mergeRegisterZeroing(index);
}

void AsmOptimize::mergeRegisterZeroing(RecordIndex& index) {
  auto& records = list.asmList;
  std::vector<RegisterUse>& uses = index.uses;
  for (std::size_t i = 0; i + 1 < uses.size(); ++i) {
    pollCancel();
    const RegisterUse& zeroing = uses[i];
    const RegisterUse& next = uses[i + 1];
    // The index rules out all but candidates; only those records are read.
    if (zeroing.command != Assembler::ADDI || zeroing.srcReg != 0 ||
        next.command != Assembler::ADDIU || next.srcReg != zeroing.dstReg ||
        next.dstReg != zeroing.dstReg) {
      continue;
    }
    if (records[i].keepJump || !isZeroing(records[i].assembler)) {
      continue;
    }
    // The deleted zeroing keeps its registers: constant splitting recognises the pair.
    deleteIndexed(index, i);
    records[i + 1].assembler.srcReg = 0;
    uses[i + 1].srcReg = 0;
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
  RecordIndex index(list.asmList);
  return removeUnusedRegs(index);
}

std::uint64_t AsmOptimize::removeUnusedRegs(RecordIndex& index) {
  auto& records = list.asmList;
  std::vector<RegisterUse>& uses = index.uses;
  std::int64_t highest = 0;
  std::optional<RegisterMentions> mentions;
  // The registers whose first write has been looked at, by number.
  std::vector<bool> examined;
  if (mode & ASSIGNMENTS) {
    mentions.emplace(uses);
    examined.resize(mentions->registerCount());
  }
  const auto drop = [&](std::size_t i) {
    deleteIndexed(index, i);
    records[i].assembler.dstReg = -1;
    uses[i].dstReg = -1;
  };
  for (std::size_t i = 0; i < uses.size(); ++i) {
    pollCancel();
    if (cancelled()) {
      break;
    }
    const RegisterUse& a = uses[i];
    if (!a.isInstruction()) {
      continue;
    }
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
    if (i + 1 == uses.size()) {
      drop(i);
      continue;
    }
    switch (mentions->nextAction(i + 1, target)) {
      case 0:
      case 2:
        drop(i);
        break;
      case 1: {
        // The copy folding of `simplifyAssign`, with the look-ahead answered by the index.
        const int source = a.dstReg;
        const RegisterUse& next = uses[i + 1];
        if (next.command == Assembler::ADDI && next.srcReg == source &&
            isCopyOf(records[i + 1].assembler, source) && !mentions->isReadFrom(source, i + 2)) {
          records[i].assembler.dstReg = next.dstReg;
          uses[i].dstReg = next.dstReg;
          deleteIndexed(index, i + 1);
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
    pollCancel();
    if (entry.assembler.command == Assembler::MESSAGE) {
      reportUserMessage(entry);
    }
  }
}

void AsmOptimize::reportUserMessages(const RecordIndex& index) {
  for (std::size_t i = 0; i < index.uses.size(); ++i) {
    pollCancel();
    if (index.uses[i].command == Assembler::MESSAGE) {
      reportUserMessage(list.asmList[i]);
    }
  }
}

void AsmOptimize::reportUserMessage(AsmList::Asm& entry) {
  const std::string& text = entry.assembler.label;
  if (!text.empty() && text.front() == 'e') {
    errorCallback(text.substr(1), entry.line);
  } else if (!text.empty() && text.front() == 'i') {
    infoCallback(text.substr(1), entry.line);
  }
  deleteRecord(entry);
}

}  // namespace vornak
