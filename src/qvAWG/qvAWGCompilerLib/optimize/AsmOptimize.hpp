#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qvAWG/qvAWGCompilerLib/base/AsmList.hpp"
#include "qvAWG/qvAWGDevice/AWGCompilerConfig.hpp"
#include "utils/long_operation_callbacks.hpp"

namespace vornak {

// The command and registers of one record. The register passes go through these several
// times, gathered once into an array of 16 bytes per record: going through a program-long
// list of whole records would read each record from memory at every pass.
struct RegisterUse {
  Assembler::Command command;
  std::int32_t srcReg;
  std::int32_t dstReg;
  std::int32_t auxReg;

  bool isInstruction() const { return command != Assembler::NONE && command != Assembler::LABEL; }
};

inline RegisterUse registerUseOf(const RegisterUse& use) { return use; }
inline RegisterUse registerUseOf(const AsmList::Asm& entry) {
  const Assembler& a = entry.assembler;
  return {a.command, a.srcReg, a.dstReg, a.auxReg};
}

// What the passes after wave planning read of each record, gathered in one walk: its command
// and registers, and its label text by number. The passes over a whole list read this instead
// of records of 128 bytes, compare numbers instead of label text, and touch a record only to
// change it, keeping the index in step as they do.
struct RecordIndex {
  explicit RecordIndex(const std::vector<AsmList::Asm>& records);

  std::vector<RegisterUse> uses;
  // Per record, the number of its label text; 0 is the empty text.
  std::vector<std::int32_t> labels;
  // The label texts by number.
  std::vector<std::string> names;

  bool isLabel(std::size_t i) const { return uses[i].command == Assembler::LABEL; }
  bool isBranch(std::size_t i) const { return Assembler::isBranch(uses[i].command); }
  bool isDeleted(std::size_t i) const { return uses[i].command == Assembler::NONE; }
};

// Rewrites the instruction list of one compilation: before wave planning it drops
// unreachable code, afterwards it removes needless jumps and labels, folds register writes
// and maps the program's unlimited registers onto the device's. The list never shrinks:
// removed records become NONE in place, so positions stay stable across passes.
class AsmOptimize {
public:
  using MessageCallback = std::function<void(const std::string& text, int line)>;
  using Iterator = std::vector<AsmList::Asm>::iterator;

  // Bits of the mode word.
  static constexpr OptMode JUMPS = 0x01;
  static constexpr OptMode LABELS = 0x02;
  static constexpr OptMode DEAD_CODE = 0x04;
  static constexpr OptMode ASSIGNMENTS = 0x08;
  static constexpr OptMode REGISTERS = 0x10;

  // Distance (in instructions) from which a constant's use gets a load of its own.
  static constexpr int FAR_USE_DISTANCE = 10;

  AsmOptimize(int registerCount, OptMode mode, const MessageCallback& errorCallback,
              MessageCallback infoCallback);
  AsmOptimize(const AsmOptimize&) = delete;
  AsmOptimize& operator=(const AsmOptimize&) = delete;

  int registerCount;
  OptMode mode;
  AsmList list;
  MessageCallback errorCallback;
  MessageCallback infoCallback;
  // Polled by the register passes; true ends the running pass early with its work so far.
  std::weak_ptr<CancelCallback> cancelCallback;

  // Both stages take the records over and hand them back rewritten: a program's list is
  // moved through the optimiser, never copied. In between, `list` is empty.
  AsmList optimizePreWaveform(AsmList in);
  // Throws OptimizeException when the registers do not suffice even after splitting; `list`
  // then holds the records as far as they were rewritten.
  AsmList optimizePostWaveform(AsmList in);

  void deadCodeElimination();
  void oneStepJumpElimination();
  void removeUnusedLabels();
  void mergeLabels();
  void mergeRegisterZeroing();
  // The highest register number the instruction records use.
  std::uint64_t removeUnusedRegs();
  void reportUserMessages();

  // Some live branch before `end` targets `label`.
  bool isLabelCalled(const std::string& label, Iterator end);
  // How the records from `from` on use `reg`: 0 never, 1 read by plain instructions only,
  // 2 overwritten without being read, 3 live.
  int getNextActionForReg(Iterator from, int reg);
  // Folds a copy "addi Ry, Rx, 0" directly after `it` into `it` when Rx is not read later.
  bool simplifyAssign(Iterator it);

  // Merges registers with disjoint lifetimes into the lowest-numbered one. When the device's
  // registers do not suffice it throws OptimizeException and leaves the list as it was.
  void registerAllocation(std::uint64_t highest);
  // Gives far uses of constant registers loads of their own; returns the highest register.
  std::uint64_t splitConstRegisters(std::uint64_t highest);
  void splitReg(AsmList& target, int reg, Iterator load, Iterator second);
  bool registerIsNeverWritten(AsmList& target, int reg, Iterator from, Iterator except) const;
  bool isRead(const Assembler& a, int reg) const;
  bool isWritten(const Assembler& a, int reg) const;

private:
  bool cancelled() const;

  // The passes of the post stage over one index shared by all of them; `records` and `index`
  // change together.
  void oneStepJumpElimination(RecordIndex& index);
  void removeUnusedLabels(RecordIndex& index);
  void mergeLabels(RecordIndex& index);
  void mergeRegisterZeroing(RecordIndex& index);
  std::uint64_t removeUnusedRegs(RecordIndex& index);
  void registerAllocation(std::uint64_t highest, const RecordIndex& index);
  // The messages of the records that the index shows as messages.
  void reportUserMessages(const RecordIndex& index);
  // Hands one message record's text to its callback and deletes the record.
  void reportUserMessage(AsmList::Asm& entry);
  // Deletes record `i` in the list and the index alike.
  void deleteIndexed(RecordIndex& index, std::size_t i);
};

}  // namespace vornak
