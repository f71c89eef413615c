// Register allocation and constant splitting of the optimiser's post stage.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "qvAWG/qvAWGCompilerLib/optimize/AsmOptimize.hpp"
#include "qvAWG/qvAWGUtils/CompileThreadState.hpp"
#include "qvAWG/qvAWGUtils/CompilerStageExceptions.hpp"
#include "qvAWG/qvAWGUtils/ErrorMessages.hpp"

namespace vornak {

namespace {

// `srcReg` of a spacer record that constant splitting has not used.
constexpr int spacerTag = -2;

bool isUnusedSpacer(const AsmList::Asm& entry) {
  return isDeleted(entry) && entry.assembler.srcReg == spacerTag;
}

// The highest register any record names; the use table must cover every one of them, also
// when the scan that computed `highest` was cancelled part-way. Reads the records themselves or
// their compact copy, whichever the caller has.
template <class Records>
std::uint64_t highestRegisterIn(const Records& records) {
  std::int64_t highest = 0;
  for (const auto& record : records) {
    pollCancel();
    const RegisterUse a = registerUseOf(record);
    if (a.isInstruction()) {
      highest = std::max<std::int64_t>({highest, a.srcReg, a.dstReg, a.auxReg});
    }
  }
  return static_cast<std::uint64_t>(highest);
}

// A fresh record in place of an existing one: new id, the given line, no node.
AsmList::Asm freshCopy(const AsmList::Asm& source, std::int32_t line) {
  AsmList::Asm copy = source;
  copy.id = AsmList::Asm::createUniqueID(false);
  copy.line = line;
  copy.node.reset();
  copy.keepJump = false;
  copy.timingElement = -1;
  return copy;
}

// Counts of flagged positions that stay cheap to ask while flags change: how many instruction
// records lie between two positions, and where the next record that is not deleted stands.
class PositionCounts {
public:
  explicit PositionCounts(std::size_t size) : tree_(size + 1, 0), flags_(size, false) {}

  void set(std::size_t position, bool flag) {
    if (flags_[position] == flag) {
      return;
    }
    flags_[position] = flag;
    const int delta = flag ? 1 : -1;
    for (std::size_t i = position + 1; i < tree_.size(); i += i & (~i + 1)) {
      tree_[i] += delta;
    }
  }

  // Flagged positions below `end`.
  int before(std::size_t end) const {
    int sum = 0;
    for (std::size_t i = end; i > 0; i -= i & (~i + 1)) {
      sum += tree_[i];
    }
    return sum;
  }

  // The first flagged position after `position`, or the size when there is none.
  std::size_t nextAfter(std::size_t position) const {
    int wanted = before(position + 1) + 1;
    std::size_t found = 0;
    std::size_t step = 1;
    while (step * 2 < tree_.size()) {
      step *= 2;
    }
    for (; step > 0; step /= 2) {
      if (found + step < tree_.size() && tree_[found + step] < wanted) {
        found += step;
        wanted -= tree_[found];
      }
    }
    return found;
  }

private:
  std::vector<int> tree_;
  std::vector<bool> flags_;
};

}  // namespace

bool AsmOptimize::isRead(const Assembler& a, int reg) const {
  const int type = Assembler::getCmdType(a.command);
  return (a.srcReg == reg && (type & 1)) || (a.auxReg == reg && (type == 1 || type == 7));
}

bool AsmOptimize::isWritten(const Assembler& a, int reg) const {
  const int type = Assembler::getCmdType(a.command);
  return (a.dstReg == reg && (type & 2)) || (a.auxReg == reg && type == 7);
}

bool AsmOptimize::registerIsNeverWritten(AsmList& target, int reg, Iterator from,
                                         Iterator except) const {
  for (auto it = from + 1; it != target.asmList.end(); ++it) {
    if (it != except && isWritten(it->assembler, reg)) {
      return false;
    }
  }
  return true;
}

void AsmOptimize::registerAllocation(std::uint64_t highest) {
  registerAllocation(highest, RecordIndex(list.asmList));
}

void AsmOptimize::registerAllocation(std::uint64_t highest, const RecordIndex& index) {
  auto& records = list.asmList;
  const std::vector<RegisterUse>& uses = index.uses;
  const std::uint64_t top = std::max(highest, highestRegisterIn(uses));
  const std::size_t registers = static_cast<std::size_t>(top) + 1;

  // Phase 1: each register's lifetime, from its first to its last mention. Flat arrays: the
  // later phases read the lifetimes of every register again and again.
  std::vector<int> lifeFirst(registers, -1);
  std::vector<int> lifeLast(registers, -1);
  for (std::size_t i = 0; i < uses.size(); ++i) {
    pollCancel();
    const RegisterUse& a = uses[i];
    if (!a.isInstruction()) {
      continue;
    }
    for (const std::int32_t reg : {a.dstReg, a.srcReg, a.auxReg}) {
      if (reg > 0) {
        const auto r = static_cast<std::size_t>(reg);
        if (lifeFirst[r] < 0) {
          lifeFirst[r] = static_cast<int>(i);
        }
        lifeLast[r] = static_cast<int>(i);
      }
    }
  }

  // Phase 2: a branch from outside into a register's lifetime (a loop's back edge) keeps the
  // register alive up to that branch. The positions of labels and branches and the first
  // record naming each label are gathered once, so that each register looks only at the
  // labels and branches inside its lifetime. The record that widens a lifetime never names
  // the register (it would lie inside the lifetime), so widening changes the lifetime only,
  // never the records to rename.
  // Label names are numbered by the index, so that the registers whose lifetimes span most of
  // the program (the addresses of waves played throughout) compare numbers instead of building
  // sets of names: a register costs the labels inside its lifetime, not their text.
  const std::vector<std::string>& labelNames = index.names;
  std::vector<int> labelPositions;
  std::vector<int> branchPositions;
  std::vector<int> labelAt(uses.size(), -1);
  std::vector<int> branchAt(uses.size(), -1);
  std::vector<int> firstNaming(labelNames.size(), -1);
  for (std::size_t i = 0; i < uses.size(); ++i) {
    pollCancel();
    const RegisterUse& a = uses[i];
    const int position = static_cast<int>(i);
    const int labelId = index.labels[i];
    const bool named = labelId != 0;
    const bool names = a.isInstruction() && named;
    const bool label = a.command == Assembler::LABEL;
    if (!label && !names) {
      continue;
    }
    if (label) {
      labelPositions.push_back(position);
      labelAt[i] = labelId;
    }
    if (Assembler::isBranch(a.command) && named) {
      branchPositions.push_back(position);
      branchAt[i] = labelId;
    }
    if (names && firstNaming[static_cast<std::size_t>(labelId)] < 0) {
      firstNaming[static_cast<std::size_t>(labelId)] = position;
    }
  }
  const auto within = [](const std::vector<int>& positions, int first, int last) {
    return std::make_pair(std::lower_bound(positions.begin(), positions.end(), first),
                          std::lower_bound(positions.begin(), positions.end(), last));
  };
  std::vector<int> inside;
  std::vector<int> branchedTo;
  std::vector<int> open;
  std::uint64_t comparisons = 0;
  const auto ascendingAsking = [&comparisons](int a, int b) {
    if (++comparisons % 1024 == 0) {
      pollCancel();
    }
    return a < b;
  };
  for (std::size_t reg = 1; reg <= top; ++reg) {
    pollCancel();
    if (lifeFirst[reg] < 0 || lifeFirst[reg] >= lifeLast[reg]) {
      continue;
    }
    const int first = lifeFirst[reg];
    const int last = lifeLast[reg];
    const auto [labelsBegin, labelsEnd] = within(labelPositions, first, last);
    if (labelsBegin == labelsEnd) {
      continue;
    }
    // The labels inside the lifetime that no branch inside it names.
    inside.clear();
    for (auto it = labelsBegin; it != labelsEnd; ++it) {
      pollCancel();
      inside.push_back(labelAt[static_cast<std::size_t>(*it)]);
    }
    // A register living through a long program spans most of its labels and branches: the
    // sorts ask for a cancel as they compare (every 1024th comparison: a question per
    // comparison would cost more than the sorts themselves).
    std::sort(inside.begin(), inside.end(), ascendingAsking);
    inside.erase(std::unique(inside.begin(), inside.end()), inside.end());
    branchedTo.clear();
    const auto [branchesBegin, branchesEnd] = within(branchPositions, first, last);
    for (auto it = branchesBegin; it != branchesEnd; ++it) {
      pollCancel();
      branchedTo.push_back(branchAt[static_cast<std::size_t>(*it)]);
    }
    std::sort(branchedTo.begin(), branchedTo.end(), ascendingAsking);
    open.clear();
    std::set_difference(inside.begin(), inside.end(), branchedTo.begin(), branchedTo.end(),
                        std::back_inserter(open));
    // In the order of their names, as the lifetimes have always been widened.
    std::sort(open.begin(), open.end(), [&](int a, int b) {
      if (++comparisons % 1024 == 0) {
        pollCancel();
      }
      return labelNames[static_cast<std::size_t>(a)] < labelNames[static_cast<std::size_t>(b)];
    });
    for (const int label : open) {
      pollCancel();
      const int index = firstNaming[static_cast<std::size_t>(label)];
      if (index < 0) {
        continue;
      }
      if (index < lifeFirst[reg]) {
        lifeFirst[reg] = index;
      } else if (index > lifeLast[reg]) {
        lifeLast[reg] = index;
      }
    }
  }

  // Phase 3: greedy first fit, each register into the lowest-numbered one with room. The
  // lifetimes merged into a register stay disjoint and ordered, so the holes between them
  // are disjoint and at most one of them can take a register: they are kept by their lower
  // end instead of being searched for. Merged registers leave the queue of candidates, so
  // each register looks only at those still unplaced.
  const auto outOfRegisters = [&](int index) {
    throw OptimizeException(ErrorMessages::format(MSG_OUT_OF_REGISTERS),
                            records.at(static_cast<std::size_t>(index)).line);
  };
  std::vector<std::size_t> unplaced;
  for (std::size_t reg = 1; reg <= top; ++reg) {
    pollCancel();
    if (lifeFirst[reg] >= 0) {
      unplaced.push_back(reg);
    }
  }
  // The renamings are applied only once the allocation has succeeded (or been cancelled, with
  // what it placed so far), in the order they were decided: a failed allocation leaves the
  // list untouched for the second attempt, so nothing needs to be copied to undo it.
  std::vector<std::pair<std::size_t, std::size_t>> merges;
  // A register is merged away before any register is merged into it, so each register is
  // renamed at most once, and all renamings can be made in one walk in list order through a
  // table from old number to new: the index shows the records to change, and only those are
  // read.
  const auto applyMerges = [&] {
    if (merges.empty()) {
      return;
    }
    std::vector<std::int32_t> renamed(registers, 0);
    for (const auto& [from, to] : merges) {
      renamed[from] = static_cast<std::int32_t>(to);
    }
    const auto newName = [&](std::int32_t reg) {
      return reg > 0 ? renamed[static_cast<std::size_t>(reg)] : 0;
    };
    for (std::size_t i = 0; i < uses.size(); ++i) {
      pollCancel();
      const RegisterUse& use = uses[i];
      if (!use.isInstruction() ||
          (newName(use.srcReg) == 0 && newName(use.dstReg) == 0 && newName(use.auxReg) == 0)) {
        continue;
      }
      Assembler& a = records[i].assembler;
      for (std::int32_t* reg : {&a.srcReg, &a.dstReg, &a.auxReg}) {
        if (const std::int32_t to = newName(*reg); to != 0) {
          *reg = to;
        }
      }
    }
  };
  std::size_t firstUnplaced = 0;
  std::map<int, int> holes;
  for (std::size_t q = 1; q <= top; ++q) {
    if (cancelled()) {
      applyMerges();
      return;
    }
    while (firstUnplaced < unplaced.size() && unplaced[firstUnplaced] <= q) {
      ++firstUnplaced;
    }
    bool empty = lifeFirst[q] < 0;
    int front = empty ? 0 : lifeFirst[q];
    int back = empty ? 0 : lifeLast[q];
    // Hole between two lifetimes: entry before it -> entry after it.
    // A register shared by many lifetimes leaves as many holes; many go one by one.
    while (holes.size() > 1024) {
      pollCancel();
      holes.erase(holes.begin());
    }
    holes.clear();
    const bool beyondDevice = q >= static_cast<std::size_t>(std::max(registerCount, 0));
    if (!empty && beyondDevice) {
      outOfRegisters(front);
    }
    std::size_t kept = firstUnplaced;
    for (std::size_t c = firstUnplaced; c < unplaced.size(); ++c) {
      pollCancel();
      const std::size_t k = unplaced[c];
      const int kf = lifeFirst[k];
      const int kl = lifeLast[k];
      if (beyondDevice) {
        outOfRegisters(empty ? kf : front);
      }
      bool merged = true;
      if (empty) {
        front = kf;
        back = kl;
        empty = false;
      } else if (kf > back) {
        holes.emplace(back, kf);
        back = kl;
      } else if (kl < front) {
        holes.emplace(kl, front);
        front = kf;
      } else {
        merged = false;
        auto hole = holes.lower_bound(kf);
        if (hole != holes.begin()) {
          --hole;
          if (kl < hole->second) {
            const int after = hole->second;
            hole->second = kf;
            holes.emplace(kl, after);
            merged = true;
          }
        }
      }
      if (merged) {
        merges.emplace_back(k, q);
        lifeFirst[k] = -1;
      } else {
        unplaced[kept++] = k;
      }
    }
    unplaced.resize(kept);
  }
  applyMerges();
}

std::uint64_t AsmOptimize::splitConstRegisters(std::uint64_t highest) {
  // Every instruction gets room in front of it for one re-loaded constant (two records for a
  // constant that needs an "addi"/"addiu" pair).
  // A spacer is either overwritten by a load or dropped at the end, so it carries nothing but
  // its tag and the record number it takes.
  AsmList spaced;
  spaced.asmList.reserve(list.size() * 3);
  for (AsmList::Asm& entry : list) {
    pollCancel();
    if (isInstruction(entry)) {
      for (int i = 0; i < 2; ++i) {
        AsmList::Asm& spacer = spaced.asmList.emplace_back();
        spacer.id = AsmList::Asm::createUniqueID(false);
        spacer.assembler.srcReg = spacerTag;
      }
    }
    spaced.asmList.push_back(std::move(entry));
  }
  list.asmList.clear();

  // The walk below asks, for every constant load, about all other records naming its register
  // and about the instruction records up to each use. The records naming each register and
  // running counts of instruction and present records answer that without walking the whole
  // list per load; both are kept up to date as loads are copied and deleted.
  auto& records = spaced.asmList;
  const std::size_t size = records.size();
  PositionCounts instructions(size);
  PositionCounts present(size);
  const auto recount = [&](std::size_t position) {
    instructions.set(position, isInstruction(records[position]));
    present.set(position, !isDeleted(records[position]));
  };
  // Every position at which a register has stood, in order; a record that no longer names
  // the register fails the checks made on it, so stale positions do no harm.
  boost::unordered_flat_map<int, std::vector<std::size_t>> naming;
  const auto noteRegisters = [&](std::size_t position) {
    const Assembler& a = records[position].assembler;
    for (const int reg : {a.srcReg, a.dstReg, a.auxReg}) {
      if (reg <= 0) {
        continue;
      }
      std::vector<std::size_t>& positions = naming[reg];
      const auto at = std::lower_bound(positions.begin(), positions.end(), position);
      if (at == positions.end() || *at != position) {
        positions.insert(at, position);
      }
    }
  };
  for (std::size_t i = 0; i < size; ++i) {
    pollCancel();
    recount(i);
    noteRegisters(i);
  }

  for (std::size_t p = 0; p < size; ++p) {
    pollCancel();
    const Assembler& r = records[p].assembler;
    const bool isAddi = r.command == Assembler::ADDI;
    if (!(isAddi || isDeleted(records[p])) || r.srcReg != 0 || r.dstReg <= 0) {
      continue;
    }
    const int reg = r.dstReg;
    std::size_t second = present.nextAfter(p);
    if (second < size) {
      const Assembler& n = records[second].assembler;
      const bool completes =
          n.command == Assembler::ADDIU && n.dstReg == reg && n.srcReg == (isAddi ? reg : 0);
      if (!completes) {
        second = size;
      }
    }
    if (second == size && !isAddi) {
      continue;
    }
    // The register must hold this constant wherever it is read: a write before the load
    // (another branch assigning the variable, for example) or a read before it (the next
    // pass of a loop) means some reads see a different value, and a re-loaded copy would
    // change them.
    const std::vector<std::size_t>& mentions = naming[reg];
    const auto firstAfter = std::upper_bound(mentions.begin(), mentions.end(), p);
    // A register named all over a long program (a constant read in every case of a switch)
    // has as many mentions as the program has records: each walk over them asks as it goes.
    const bool onlyDefinition = std::none_of(mentions.begin(), firstAfter, [&](std::size_t i) {
      pollCancel();
      return i < p && (isWritten(records[i].assembler, reg) || isRead(records[i].assembler, reg));
    });
    if (!onlyDefinition) {
      continue;
    }
    const bool neverWritten = std::none_of(firstAfter, mentions.end(), [&](std::size_t i) {
      pollCancel();
      return i != second && isWritten(records[i].assembler, reg);
    });
    if (!neverWritten) {
      continue;
    }

    // `splitReg` on the uses only; the instruction counts still show the list as it was when
    // the split began, as a walk over it would have seen it.
    const bool hasSecond = second < size;
    const bool loadIsAddi = isAddi;
    bool nearUse = false;
    bool reloaded = false;
    // Records written by this split, re-indexed once it is done.
    std::vector<std::size_t> filled;
    const int instructionsUpToLoad = instructions.before(p + 1);
    const std::vector<std::size_t> uses(firstAfter, mentions.end());
    for (const std::size_t position : uses) {
      pollCancel();
      Assembler& a = records[position].assembler;
      if (!isRead(a, reg) || isWritten(a, reg)) {
        continue;
      }
      const int distance = instructions.before(position) - instructionsUpToLoad;
      const bool roomInFront = position >= 2 && isUnusedSpacer(records[position - 2]) &&
                               isUnusedSpacer(records[position - 1]);
      if (distance < FAR_USE_DISTANCE || !roomInFront) {
        nearUse = true;
        continue;
      }
      const int fresh = CompileThreadState::current().takeRegister();
      AsmList::Asm low = freshCopy(records[p], records[position].line);
      low.assembler.dstReg = fresh;
      records[position - 2] = low;
      filled.push_back(position - 2);
      if (hasSecond) {
        AsmList::Asm high = freshCopy(records[second], records[position].line);
        high.assembler.dstReg = fresh;
        high.assembler.srcReg = loadIsAddi ? fresh : 0;
        records[position - 1] = high;
        filled.push_back(position - 1);
      }
      if (a.srcReg == reg) {
        a.srcReg = fresh;
      }
      if (a.auxReg == reg) {
        a.auxReg = fresh;
      }
      filled.push_back(position);
      reloaded = true;
    }
    if (!nearUse && reloaded) {
      records[p].assembler.command = Assembler::NONE;
      recount(p);
      if (hasSecond) {
        records[second].assembler.command = Assembler::NONE;
        recount(second);
      }
    }
    for (const std::size_t position : filled) {
      pollCancel();
      recount(position);
      noteRegisters(position);
    }
  }

  // The spacers go and the list before the split is let go of record by record, asking as
  // they go: both are as long as the program.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i % 16 == 0) {
      pollCancel();
    }
    if (!isUnusedSpacer(records[i])) {
      if (kept != i) {
        records[kept] = std::move(records[i]);
      }
      ++kept;
    }
  }
  // Most records are spacers by now, and the tail left behind is as long as the program.
  spaced.truncateGradually(kept);
  AsmList before = std::move(list);
  list = std::move(spaced);
  before.clearGradually();
  // So do the position lists of every register.
  std::size_t freed = 0;
  for (auto& entry : naming) {
    if (++freed % 64 == 0) {
      pollCancel();
    }
    std::vector<std::size_t>().swap(entry.second);
  }
  return highestRegisterIn(list.asmList);
}

void AsmOptimize::splitReg(AsmList& target, int reg, Iterator load, Iterator second) {
  const bool hasSecond = second != target.asmList.end();
  const bool loadIsAddi = load->assembler.command == Assembler::ADDI;
  bool nearUse = false;
  bool reloaded = false;
  int distance = 0;
  for (auto it = load + 1; it != target.asmList.end(); ++it) {
    Assembler& a = it->assembler;
    if (isRead(a, reg) && !isWritten(a, reg)) {
      const std::size_t position = static_cast<std::size_t>(it - target.asmList.begin());
      // Room for one re-loaded constant per instruction; a second far constant of the same
      // instruction keeps its register and its load.
      const bool roomInFront =
          position >= 2 && isUnusedSpacer(*(it - 2)) && isUnusedSpacer(*(it - 1));
      if (distance < FAR_USE_DISTANCE || !roomInFront) {
        nearUse = true;
      } else {
        const int fresh = CompileThreadState::current().takeRegister();
        AsmList::Asm low = freshCopy(*load, it->line);
        low.assembler.dstReg = fresh;
        *(it - 2) = low;
        if (hasSecond) {
          AsmList::Asm high = freshCopy(*second, it->line);
          high.assembler.dstReg = fresh;
          high.assembler.srcReg = loadIsAddi ? fresh : 0;
          *(it - 1) = high;
        }
        if (a.srcReg == reg) {
          a.srcReg = fresh;
        }
        if (a.auxReg == reg) {
          a.auxReg = fresh;
        }
        reloaded = true;
      }
    }
    if (isInstruction(*it)) {
      ++distance;
    }
  }
  if (!nearUse && reloaded) {
    load->assembler.command = Assembler::NONE;
    if (hasSecond) {
      second->assembler.command = Assembler::NONE;
    }
  }
}

}  // namespace vornak
