/*
 * Rewrites an instruction list in one shared working copy, `list`, through passes chosen by mode
 * bits. The pre-waveform entry point drops unreachable code; the post-waveform one removes
 * needless jumps and labels, folds zeroings, drops unneeded writes and packs registers into the
 * device's count. These steps mark a record deleted instead of erasing it, so positions stay valid
 * and later steps can still read its fields. If packing runs out of registers, the list is
 * restored from a backup, far uses of constants get their own reloads, and packing runs once more.
 */
#pragma once

// The optimiser's passes written the direct way, every look-up a fresh walk over the list
// (quadratic in its length). The optimiser answers the same look-ups from indexes; this copy
// is the yardstick its output must match record for record.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qvAWG/qvAWGCompilerLib/base/AsmList.hpp"
#include "qvAWG/qvAWGCompilerLib/optimize/AsmOptimize.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Node.hpp"
#include "qvAWG/qvAWGUtils/CompileThreadState.hpp"
#include "qvAWG/qvAWGUtils/CompilerStageExceptions.hpp"
#include "qvAWG/qvAWGUtils/ErrorMessages.hpp"

namespace vornak::test {

namespace reference_detail {

// isDeleted, isLabel and isInstruction are the library's (AsmList.hpp).
inline bool isBranch(const AsmList::Asm& entry) {
  return Assembler::isBranch(entry.assembler.command);
}

// Changes the command alone: the record keeps its place, registers and label text, so a caller
// that must not leave those behind clears them itself.
inline void deleteRecord(AsmList::Asm& entry) { entry.assembler.command = Assembler::NONE; }

// The zeroing "addi Rd, R0, 0".
inline bool isZeroing(const Assembler& a) {
  // The size test comes before front(), so an instruction without immediates is simply no match.
  return a.command == Assembler::ADDI && a.srcReg == 0 && a.values.size() == 1 &&
         a.values.front() == 0;
}

// A copy "addi Ry, Rx, 0" of register x.
inline bool isCopyOf(const Assembler& a, int x) {
  return a.command == Assembler::ADDI && !a.values.empty() && a.values.front() == 0 &&
         a.srcReg == x;
}



// Separates the lifetimes of registers merged into one use list.
constexpr int marker = -1;
// `srcReg` of a spacer record that constant splitting has not used.
constexpr int spacerTag = -2;

// The tag tells a free spacer from a record that an earlier pass deleted, which must stay in the
// list with its registers.
inline bool isUnusedSpacer(const AsmList::Asm& entry) {
  return isDeleted(entry) && entry.assembler.srcReg == spacerTag;
}

// The highest register any record names; the use table must cover every one of them, also
// when the scan that computed `highest` was cancelled part-way.
inline std::uint64_t highestRegisterIn(const AsmList& list) {
  // Starting at 0 gives an empty list the answer 0 and keeps negative "no register" values out of
  // the unsigned result.
  std::int64_t highest = 0;
  for (const AsmList::Asm& entry : list) {
    if (isInstruction(entry)) {
      const Assembler& a = entry.assembler;
      highest = std::max<std::int64_t>({highest, a.srcReg, a.dstReg, a.auxReg});
    }
  }
  return static_cast<std::uint64_t>(highest);
}

// A fresh record in place of an existing one: new id, the given line, no node.
inline AsmList::Asm freshCopy(const AsmList::Asm& source, std::int32_t line) {
  AsmList::Asm copy = source;
  // The copy stands beside its source in the list, so it needs an id of its own and must not carry
  // over the source's node, jump protection or timing element.
  copy.id = AsmList::Asm::createUniqueID(false);
  copy.line = line;
  copy.node.reset();
  copy.keepJump = false;
  copy.timingElement = -1;
  return copy;
}

}  // namespace reference_detail

// Runs the passes on `list` in place. They are public and can be called singly, but the order in
// optimizePostWaveform matters, since later passes build on what earlier ones leave.
class ReferenceOptimize {
public:
  using MessageCallback = AsmOptimize::MessageCallback;
  using Iterator = AsmOptimize::Iterator;

  static constexpr OptMode JUMPS = AsmOptimize::JUMPS;
  static constexpr OptMode LABELS = AsmOptimize::LABELS;
  static constexpr OptMode DEAD_CODE = AsmOptimize::DEAD_CODE;
  static constexpr OptMode ASSIGNMENTS = AsmOptimize::ASSIGNMENTS;
  static constexpr OptMode REGISTERS = AsmOptimize::REGISTERS;
  static constexpr int FAR_USE_DISTANCE = AsmOptimize::FAR_USE_DISTANCE;

  ReferenceOptimize(int registerCount, OptMode mode, const MessageCallback& errorCallback,
                    MessageCallback infoCallback);
  ReferenceOptimize(const ReferenceOptimize&) = delete;
  ReferenceOptimize& operator=(const ReferenceOptimize&) = delete;

  // Counts R0 too: allocation refuses numbers from registerCount upwards, so a count of 16 leaves
  // R1 to R15 for values.
  int registerCount;
  OptMode mode;
  AsmList list;
  MessageCallback errorCallback;
  MessageCallback infoCallback;
  // Held weakly: a callback that was never set or has since gone away reads as "not cancelled".
  std::weak_ptr<CancelCallback> cancelCallback;

  AsmList optimizePreWaveform(const AsmList& in);
  AsmList optimizePostWaveform(const AsmList& in);

  void deadCodeElimination();
  void oneStepJumpElimination();
  void removeUnusedLabels();
  void mergeLabels();
  void mergeRegisterZeroing();
  // Returns the highest register number met, taken before a record is deleted, so it can exceed
  // what remains in use; after a cancelled scan it can also be too low.
  std::uint64_t removeUnusedRegs();
  void reportUserMessages();

  bool isLabelCalled(const std::string& label, Iterator end);
  // Sums up the whole rest of the list from `from`, not just the next use: 0 for no mention, 1 for
  // reads, 2 for writes, 3 for both or for a use that must be left alone.
  int getNextActionForReg(Iterator from, int reg);
  bool simplifyAssign(Iterator it);

  void registerAllocation(std::uint64_t highest);
  void registerUpdate(const std::vector<int>& indices, int from, int to);
  std::uint64_t splitConstRegisters(std::uint64_t highest);
  void splitReg(AsmList& target, int reg, Iterator load, Iterator second);
  bool registerIsNeverWritten(AsmList& target, int reg, Iterator from, Iterator except) const;
  bool isRead(const Assembler& a, int reg) const;
  bool isWritten(const Assembler& a, int reg) const;

private:
  bool cancelled() const;
};

using namespace reference_detail;

inline ReferenceOptimize::ReferenceOptimize(int count, OptMode optMode,
                                            const MessageCallback& onError,
                                            MessageCallback onInfo)
    : registerCount(count),
      mode(optMode),
      errorCallback(onError),
      infoCallback(std::move(onInfo)) {}

inline bool ReferenceOptimize::cancelled() const {
  const auto callback = cancelCallback.lock();
  return callback && callback->cancel();
}

inline AsmList ReferenceOptimize::optimizePreWaveform(const AsmList& in) {
  // A caller may hand in `list` itself; then there is nothing to copy.
  if (&in != &list) {
    list = in;
  }
  if (mode & DEAD_CODE) {
    deadCodeElimination();
  }
  return list;
}

inline AsmList ReferenceOptimize::optimizePostWaveform(const AsmList& in) {
  if (&in != &list) {
    list = in;
  }
  // Jumps go first, because removing one can leave its label without a caller, and that label can
  // then go too.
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
    // Allocation renames registers in place before it finds that they do not fit, so the retry
    // must start from this copy. It is taken after the unused writes are gone, and keeps that
    // gain.
    const AsmList backup = list;
    try {
      registerAllocation(highest);
    } catch (const OptimizeException&) {
      list = backup;
      // Nothing catches a second failure here: the exception reaches the caller.
      registerAllocation(splitConstRegisters(highest));
    }
  }
  reportUserMessages();
  return list;
}

// `end` is exclusive and sets the question: a label's own position asks for branches from above,
// the list's end asks for branches from anywhere.
inline bool ReferenceOptimize::isLabelCalled(const std::string& label, Iterator end) {
  return std::any_of(list.asmList.begin(), end, [&](const AsmList::Asm& entry) {
    return isBranch(entry) && entry.assembler.label == label;
  });
}

inline void ReferenceOptimize::deadCodeElimination() {
  bool dead = false;
  for (auto it = list.asmList.begin(); it != list.asmList.end(); ++it) {
    Assembler& a = it->assembler;
    // The jump itself stays; deletion starts with the record behind it.
    if (!dead) {
      // An unconditional jump, or a zero test of R0, which always branches.
      dead = a.command == Assembler::JMP || (a.command == Assembler::BRZ && a.srcReg == 0);
      continue;
    }
    if (isLabel(*it)) {
      // Only a branch standing before the label makes it reachable from above; code behind
      // a label that only later branches target stays unreachable.
      dead = !isLabelCalled(a.label, it);
      // The label record stays either way. Branches deleted in dead code no longer count as
      // callers. With "jmp over; loop0: ...; brgz loop0; over:", loop0 has no earlier caller, so
      // its body and the brgz go, and live code resumes at over.
      continue;
    }
    deleteRecord(*it);
    if (it->node) {
      Node::Remove(it->node);
    }
  }
}

inline void ReferenceOptimize::oneStepJumpElimination() {
  for (auto it = list.asmList.begin(); it != list.asmList.end(); ++it) {
    if (!isBranch(*it) || it->keepJump) {
      continue;
    }
    // Looks past deleted records and other labels. With "brz R1, end; x: end:" both outcomes of
    // the test arrive at the same place, so even a conditional branch can go. The first record of
    // another kind ends the search.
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

inline void ReferenceOptimize::removeUnusedLabels() {
  for (auto it = list.asmList.begin(); it != list.asmList.end(); ++it) {
    // Searches the whole list, so a loop label called only by the branch further down is kept.
    if (isLabel(*it) && !isLabelCalled(it->assembler.label, list.asmList.end())) {
      deleteRecord(*it);
      it->assembler.label.clear();
    }
  }
}

// Keeps the first label of an unbroken run and points branches to the others at it: for "a: b:
// c:", branches to b and c now name a. A deleted record between two labels ends the run.
inline void ReferenceOptimize::mergeLabels() {
  auto& records = list.asmList;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!isLabel(records[i])) {
      continue;
    }
    const std::string target = records[i].assembler.label;
    std::size_t j = i + 1;
    for (; j < records.size() && isLabel(records[j]); ++j) {
      const std::string merged = records[j].assembler.label;
      // Branches are redirected across the whole list, since callers can stand before or behind
      // the run, and before the label's text is cleared.
      for (AsmList::Asm& entry : records) {
        if (isBranch(entry) && entry.assembler.label == merged) {
          entry.assembler.label = target;
        }
      }
      deleteRecord(records[j]);
      records[j].assembler.label.clear();
    }
    // The loop's own increment then lands on j, the record that ended the run.
    i = j - 1;
  }
}

inline void ReferenceOptimize::mergeRegisterZeroing() {
  auto& records = list.asmList;
  // Written as i + 1 < size because size() - 1 would wrap round on an empty list.
  for (std::size_t i = 0; i + 1 < records.size(); ++i) {
    Assembler& zeroing = records[i].assembler;
    Assembler& next = records[i + 1].assembler;
    if (records[i].keepJump || !isZeroing(zeroing)) {
      continue;
    }
    // Turns "addi R5, R0, 0; addiu R5, R5, c" into a single "addiu R5, R0, c". Both registers must
    // match, and the two records must be direct neighbours.
    if (next.command == Assembler::ADDIU && next.srcReg == zeroing.dstReg &&
        next.dstReg == zeroing.dstReg) {
      // The deleted zeroing keeps its registers: constant splitting recognises the pair.
      deleteRecord(records[i]);
      next.srcReg = 0;
    }
  }
}

inline int ReferenceOptimize::getNextActionForReg(Iterator from, int reg) {
  constexpr int read = 1;
  constexpr int written = 2;
  constexpr int live = 3;
  int seen = 0;
  for (auto it = from; it != list.asmList.end(); ++it) {
    const Assembler& a = it->assembler;
    // Register fields are compared without asking the command what it does with them, which errs
    // towards treating a register as used.
    if (a.srcReg == reg) {
      if (isBranch(*it)) {
        // A register that decides a branch is reported live at once, so its earlier write is
        // neither deleted nor merged with a copy.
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

// Folds a value and the copy right behind it: "addi R5, R1, 3; addi R7, R5, 0" becomes "addi R7,
// R1, 3". R5 then no longer receives the value, so the fold is refused if a record after the copy
// reads R5.
inline bool ReferenceOptimize::simplifyAssign(Iterator it) {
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

inline std::uint64_t ReferenceOptimize::removeUnusedRegs() {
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
    // Runs for instructions even when assignments are not being optimised, because allocation
    // needs the number.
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
      // Without a target register, constant splitting cannot take the dropped record for the first
      // half of a load pair.
      a.dstReg = -1;
      continue;
    }
    switch (getNextActionForReg(it + 1, target)) {
      case 0:
      case 2:
        // Nothing further down reads the register, so the value written here is lost anyway.
        deleteRecord(*it);
        a.dstReg = -1;
        break;
      // Later records read the register but do not write it, so the value may be a temporary that
      // is merely copied on.
      case 1:
        simplifyAssign(it);
        break;
      default:
        break;
    }
  }
  return static_cast<std::uint64_t>(highest);
}

inline void ReferenceOptimize::reportUserMessages() {
  for (AsmList::Asm& entry : list.asmList) {
    if (entry.assembler.command != Assembler::MESSAGE) {
      continue;
    }
    const std::string& text = entry.assembler.label;
    // The first letter picks the callback and is cut off: "enote 3" reports "note 3" as an error.
    // Empty text or another first letter is dropped without a report.
    if (!text.empty() && text.front() == 'e') {
      errorCallback(text.substr(1), entry.line);
    } else if (!text.empty() && text.front() == 'i') {
      infoCallback(text.substr(1), entry.line);
    }
    // Deleting the record keeps a later call on the same list from reporting it again.
    deleteRecord(entry);
  }
}


inline bool ReferenceOptimize::isRead(const Assembler& a, int reg) const {
  const int type = Assembler::getCmdType(a.command);
  // In the command type, bit 1 stands for reading srcReg and bit 2 for writing dstReg. The
  // auxiliary register is read by types 1 and 7 alone; a type 7 command also writes it.
  return (a.srcReg == reg && (type & 1)) || (a.auxReg == reg && (type == 1 || type == 7));
}

inline bool ReferenceOptimize::isWritten(const Assembler& a, int reg) const {
  const int type = Assembler::getCmdType(a.command);
  return (a.dstReg == reg && (type & 2)) || (a.auxReg == reg && type == 7);
}

inline bool ReferenceOptimize::registerIsNeverWritten(AsmList& target, int reg, Iterator from,
                                                       Iterator except) const {
  // Starts behind `from`, the load itself. `except` is the load's second half; passing the list's
  // end excludes nothing.
  for (auto it = from + 1; it != target.asmList.end(); ++it) {
    if (it != except && isWritten(it->assembler, reg)) {
      return false;
    }
  }
  return true;
}

inline void ReferenceOptimize::registerUpdate(const std::vector<int>& indices, int from, int to) {
  for (auto it = indices.rbegin(); it != indices.rend(); ++it) {
    // A marker is no position: cast to an unsigned index, -1 would make at() throw.
    if (*it == marker) {
      continue;
    }
    Assembler& a = list.asmList.at(static_cast<std::size_t>(*it)).assembler;
    for (std::int32_t* reg : {&a.srcReg, &a.dstReg, &a.auxReg}) {
      // A position added only to lengthen a lifetime names no such register, so it passes through
      // unchanged.
      if (*reg == from) {
        *reg = to;
      }
    }
  }
}

// Gives registers whose lifetimes do not overlap the same number, writing each merge to `list`
// straight away. R0 takes no part. Throws OptimizeException when a used register is left at or
// above registerCount.
inline void ReferenceOptimize::registerAllocation(std::uint64_t highest) {
  auto& records = list.asmList;
  const std::uint64_t top = std::max(highest, highestRegisterIn(list));
  std::vector<std::vector<int>> useList(top + 1);

  // Phase 1: the records that mention each register, in list order.
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!isInstruction(records[i])) {
      continue;
    }
    const Assembler& a = records[i].assembler;
    const int index = static_cast<int>(i);
    if (a.dstReg > 0) {
      useList[a.dstReg].push_back(index);
    }
    // A register named twice by one instruction is entered once, so positions strictly rise and a
    // single use has front() equal to back().
    if (a.srcReg > 0 && a.srcReg != a.dstReg) {
      useList[a.srcReg].push_back(index);
    }
    if (a.auxReg > 0 && a.auxReg != a.dstReg && a.auxReg != a.srcReg) {
      useList[a.auxReg].push_back(index);
    }
  }

  // Phase 2: a branch from outside into a register's lifetime (a loop's back edge) keeps the
  // register alive up to that branch.
  for (std::uint64_t reg = 1; reg <= top; ++reg) {
    std::vector<int>& uses = useList[reg];
    if (uses.empty() || uses.front() >= uses.back()) {
      continue;
    }
    const int first = uses.front();
    const int last = uses.back();
    std::set<std::string> labels;
    for (int i = first; i < last; ++i) {
      if (isLabel(records[i])) {
        labels.insert(records[i].assembler.label);
      }
    }
    // Removes labels that are branched to from inside the lifetime; those left can only be reached
    // from elsewhere.
    for (int i = first; i < last; ++i) {
      if (Assembler::isBranch(records[i].assembler.command) &&
          !records[i].assembler.label.empty()) {
        labels.erase(records[i].assembler.label);
      }
    }
    for (const std::string& label : labels) {
      const auto source = std::find_if(records.begin(), records.end(), [&](const auto& e) {
        return isInstruction(e) && !e.assembler.label.empty() && e.assembler.label == label;
      });
      if (source == records.end()) {
        continue;
      }
      // Say R1 is used at records 2 and 6, a loop label stands at 4 and its branch at 9. The list
      // becomes 2, 6, 9, so a register used at 7 and 8 cannot share R1 and overwrite the value
      // that the next pass reads at 6.
      const int index = static_cast<int>(source - records.begin());
      if (index < uses.front()) {
        uses.insert(uses.begin(), index);
      } else if (index > uses.back()) {
        uses.push_back(index);
      }
    }
  }

  // Phase 3: greedy first fit, each register into the lowest-numbered one with room.
  const auto outOfRegisters = [&](int index) {
    throw OptimizeException(ErrorMessages::format(MSG_OUT_OF_REGISTERS),
                            records.at(static_cast<std::size_t>(index)).line);
  };
  for (std::uint64_t q = 1; q <= top; ++q) {
    // Merges made so far are already complete in the list, so stopping between registers leaves no
    // half-renamed lifetime.
    if (cancelled()) {
      return;
    }
    std::vector<int>& target = useList[q];
    // The clamp keeps a negative count from turning into a huge unsigned limit.
    const bool beyondDevice = q >= static_cast<std::uint64_t>(std::max(registerCount, 0));
    if (!target.empty() && beyondDevice) {
      outOfRegisters(target.front());
    }
    for (std::uint64_t k = q + 1; k <= top; ++k) {
      std::vector<int>& candidate = useList[k];
      if (candidate.empty()) {
        continue;
      }
      // Lower numbers have already taken what fits, so a register still waiting here has no place
      // on the device.
      if (beyondDevice) {
        outOfRegisters(target.empty() ? candidate.front() : target.front());
      }
      bool merged = true;
      if (target.empty()) {
        // Copied, not moved: the rename below still needs the candidate's positions.
        target = candidate;
      } else {
        const int h = target.front();
        const int g = target.back();
        const int kf = candidate.front();
        const int kl = candidate.back();
        // Strictly greater: when one instruction reads the old value last and writes the new one,
        // the two lifetimes touch at that record and stay apart.
        if (kf > g) {
          target.push_back(marker);
          target.insert(target.end(), candidate.begin(), candidate.end());
        } else if (kl < h) {
          std::vector<int> joined(candidate);
          joined.push_back(marker);
          joined.insert(joined.end(), target.begin(), target.end());
          target = std::move(joined);
        } else {
          merged = false;
          // Looks for a gap between two lifetimes already merged. With 2, 5, -1, 8, 9 and a
          // candidate 6, 7, the marker at m = 2 has 5 < 6 and 7 < 8, giving 2, 5, -1, 6, 7, -1, 8,
          // 9. The bounds keep m - 1 and m + 1 inside the list.
          for (std::size_t m = 1; m + 1 < target.size(); ++m) {
            if (target[m] == marker && target[m - 1] < kf && kl < target[m + 1]) {
              std::vector<int> hole(candidate);
              hole.push_back(marker);
              target.insert(target.begin() + static_cast<std::ptrdiff_t>(m + 1), hole.begin(),
                            hole.end());
              merged = true;
              break;
            }
          }
        }
      }
      if (merged) {
        registerUpdate(candidate, static_cast<int>(k), static_cast<int>(q));
        // An emptied list marks the number as free, so a later round can fill it from a higher
        // register.
        candidate.clear();
      }
    }
  }
}

inline std::uint64_t ReferenceOptimize::splitConstRegisters(std::uint64_t highest) {
  // Every instruction gets room in front of it for one re-loaded constant (two records for a
  // constant that needs an "addi"/"addiu" pair).
  AsmList spaced;
  // The worst case is two spacers for each record. Placing them beforehand lets splitReg overwrite
  // records instead of inserting, so the iterators held during the walk stay valid.
  spaced.asmList.reserve(list.size() * 3);
  for (const AsmList::Asm& entry : list) {
    if (isInstruction(entry)) {
      AsmList::Asm spacer = freshCopy(entry, entry.line);
      spacer.assembler.command = Assembler::NONE;
      spacer.assembler.srcReg = spacerTag;
      spaced.append(spacer);
      spacer.id = AsmList::Asm::createUniqueID(false);
      spaced.append(spacer);
    }
    spaced.append(entry);
  }

  auto& records = spaced.asmList;
  for (auto load = records.begin(); load != records.end(); ++load) {
    const Assembler& r = load->assembler;
    const bool isAddi = r.command == Assembler::ADDI;
    // Accepts a live "addi Rd, R0, c" or a deleted zeroing that kept its registers. Spacers fail
    // the srcReg test through their tag.
    if (!(isAddi || isDeleted(*load)) || r.srcReg != 0 || r.dstReg <= 0) {
      continue;
    }
    const int reg = r.dstReg;
    auto second =
        std::find_if(load + 1, records.end(), [](const AsmList::Asm& e) { return !isDeleted(e); });
    if (second != records.end()) {
      const Assembler& n = second->assembler;
      // The pair is either "addi R5, R0, a; addiu R5, R5, b" or, after a merged zeroing, "addiu
      // R5, R0, b" behind the deleted record; hence the two expected source registers.
      const bool completes =
          n.command == Assembler::ADDIU && n.dstReg == reg && n.srcReg == (isAddi ? reg : 0);
      if (!completes) {
        second = records.end();
      }
    }
    // A deleted record without its "addiu" loads nothing.
    if (second == records.end() && !isAddi) {
      continue;
    }
    // The register must hold this constant wherever it is read: a write before the load
    // (another branch assigning the variable, for example) or a read before it (the next
    // pass of a loop) means some reads see a different value, and a re-loaded copy would
    // change them.
    const bool onlyDefinition = std::none_of(records.begin(), load, [&](const AsmList::Asm& e) {
      return isWritten(e.assembler, reg) || isRead(e.assembler, reg);
    });
    if (onlyDefinition && registerIsNeverWritten(spaced, reg, load, second)) {
      splitReg(spaced, reg, load, second);
    }
  }

  records.erase(std::remove_if(records.begin(), records.end(), isUnusedSpacer), records.end());
  list = std::move(spaced);
  // Counted afresh, because reloads bring in new register numbers that the allocation table must
  // cover.
  return highestRegisterIn(list);
}

// Gives reads far from the load a fresh register, reloaded right in front of them, so that one
// long lifetime becomes several short ones. The caller must have checked that the register holds
// this one constant throughout. `second` is the list's end for a load of one record.
inline void ReferenceOptimize::splitReg(AsmList& target, int reg, Iterator load, Iterator second) {
  const bool hasSecond = second != target.asmList.end();
  const bool loadIsAddi = load->assembler.command == Assembler::ADDI;
  bool nearUse = false;
  bool reloaded = false;
  int distance = 0;
  for (auto it = load + 1; it != target.asmList.end(); ++it) {
    Assembler& a = it->assembler;
    // The second half of an "addi"/"addiu" pair both reads and writes the register; the write test
    // keeps it from counting as a use.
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
        // If the load is a deleted zeroing, its copy is deleted too but keeps R0 and the new
        // target, so the reloaded pair has the same form as the original.
        AsmList::Asm low = freshCopy(*load, it->line);
        low.assembler.dstReg = fresh;
        *(it - 2) = low;
        if (hasSecond) {
          AsmList::Asm high = freshCopy(*second, it->line);
          high.assembler.dstReg = fresh;
          // The second half builds on the first only if that one really runs; behind a deleted
          // zeroing it starts from R0.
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
    // Counted after the check, so the instruction right behind the load has distance 0; labels,
    // spacers and deleted records add nothing.
    if (isInstruction(*it)) {
      ++distance;
    }
  }
  // The original load goes only when its reads have all moved to reloads. One near read keeps it,
  // and a load without reads is left as it was.
  if (!nearUse && reloaded) {
    load->assembler.command = Assembler::NONE;
    if (hasSecond) {
      second->assembler.command = Assembler::NONE;
    }
  }
}


}  // namespace vornak::test
