#include "qvAWG/qvAWGCompilerLib/optimize/AsmOptimize.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "qvAWG/qvAWGCompilerLib/prefetch/Node.hpp"
#include "qvAWG/qvAWGUtils/CompilerStageExceptions.hpp"

namespace vornak {

namespace {

bool isDeleted(const AsmList::Asm& entry) { return entry.assembler.command == Assembler::NONE; }
bool isLabel(const AsmList::Asm& entry) { return entry.assembler.command == Assembler::LABEL; }
bool isInstruction(const AsmList::Asm& entry) { return !isDeleted(entry) && !isLabel(entry); }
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

}  // namespace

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

AsmList AsmOptimize::optimizePreWaveform(const AsmList& in) {
  if (&in != &list) {
    list = in;
  }
  if (mode & DEAD_CODE) {
    deadCodeElimination();
  }
  return list;
}

AsmList AsmOptimize::optimizePostWaveform(const AsmList& in) {
  if (&in != &list) {
    list = in;
  }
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
    const AsmList backup = list;
    try {
      registerAllocation(highest);
    } catch (const OptimizeException&) {
      list = backup;
      registerAllocation(splitConstRegisters(highest));
    }
  }
  reportUserMessages();
  return list;
}

bool AsmOptimize::isLabelCalled(const std::string& label, Iterator end) {
  return std::any_of(list.asmList.begin(), end, [&](const AsmList::Asm& entry) {
    return isBranch(entry) && entry.assembler.label == label;
  });
}

void AsmOptimize::deadCodeElimination() {
  bool dead = false;
  for (auto it = list.asmList.begin(); it != list.asmList.end(); ++it) {
    Assembler& a = it->assembler;
    if (!dead) {
      // An unconditional jump, or a zero test of R0, which always branches.
      dead = a.command == Assembler::JMP || (a.command == Assembler::BRZ && a.srcReg == 0);
      continue;
    }
    if (isLabel(*it)) {
      // Only a branch standing before the label makes it reachable from above; code behind
      // a label that only later branches target stays unreachable.
      dead = !isLabelCalled(a.label, it);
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
  for (auto it = list.asmList.begin(); it != list.asmList.end(); ++it) {
    if (isLabel(*it) && !isLabelCalled(it->assembler.label, list.asmList.end())) {
      deleteRecord(*it);
      it->assembler.label.clear();
    }
  }
}

void AsmOptimize::mergeLabels() {
  auto& records = list.asmList;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!isLabel(records[i])) {
      continue;
    }
    const std::string target = records[i].assembler.label;
    std::size_t j = i + 1;
    for (; j < records.size() && isLabel(records[j]); ++j) {
      const std::string merged = records[j].assembler.label;
      for (AsmList::Asm& entry : records) {
        if (isBranch(entry) && entry.assembler.label == merged) {
          entry.assembler.label = target;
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
  constexpr int read = 1;
  constexpr int written = 2;
  constexpr int live = 3;
  int seen = 0;
  for (auto it = from; it != list.asmList.end(); ++it) {
    const Assembler& a = it->assembler;
    if (a.srcReg == reg) {
      if (isBranch(*it)) {
        return live;
      }
      seen |= read;
    }
    if (a.dstReg == reg) {
      seen |= written;
    }
    if (a.auxReg == reg) {
      return live;
    }
    if (seen == (read | written)) {
      return live;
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
  std::int64_t highest = 0;
  std::set<int> examined;
  for (auto it = list.asmList.begin(); it != list.asmList.end(); ++it) {
    if (cancelled()) {
      break;
    }
    if (!isInstruction(*it)) {
      continue;
    }
    Assembler& a = it->assembler;
    highest = std::max<std::int64_t>({highest, a.srcReg, a.dstReg, a.auxReg});
    if (!(mode & ASSIGNMENTS) || !(Assembler::getCmdType(a.command) & 2)) {
      continue;
    }
    const int target = a.dstReg > 0 ? a.dstReg : a.auxReg;
    // R0 reads zero whatever is written to it; nothing to learn from its writes.
    if (target <= 0 || !examined.insert(target).second) {
      continue;
    }
    if (it + 1 == list.asmList.end()) {
      deleteRecord(*it);
      a.dstReg = -1;
      continue;
    }
    switch (getNextActionForReg(it + 1, target)) {
      case 0:
      case 2:
        deleteRecord(*it);
        a.dstReg = -1;
        break;
      case 1:
        simplifyAssign(it);
        break;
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
