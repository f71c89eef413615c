#pragma once

#include <cstdint>
#include <iterator>
#include <memory>
#include <ostream>
#include <vector>

#include "qvAWG/qvAWGCompilerLib/base/Assembler.hpp"

namespace vornak {

class Node;

// The instruction records of one program or fragment, in order. Passes delete records by
// setting their command to NONE, so positions stay stable while a list is rewritten.
class AsmList {
public:
  // The small members first, so that a list of many records packs without padding.
  struct Asm {
    // Unique within one compilation on one thread.
    std::int32_t id = -1;
    // Source line whose evaluation made the record.
    std::int32_t line = 0;
    // The timing-report element the record belongs to; 0 or less means none.
    std::int32_t timingElement = -1;
    // The jump optimiser never removes this branch.
    bool keepJump = false;
    Assembler assembler;
    // The prefetch-tree node of a placeholder record; copies share it.
    std::shared_ptr<Node> node;

    // With `reset` false: the calling thread's next record id. With `reset` true: restarts
    // the numbering at 0 (once per compilation) and returns 0.
    static std::int32_t createUniqueID(bool reset);
  };

  std::vector<Asm> asmList;

  AsmList() = default;
  AsmList(const AsmList&) = default;
  AsmList(AsmList&&) noexcept = default;
  AsmList& operator=(const AsmList&) = default;
  AsmList& operator=(AsmList&&) noexcept = default;
  // A long list is destroyed record by record and its pages are given back a slice at a time,
  // asking for a cancel as it goes (see `clearGradually`), wherever it goes out of scope.
  ~AsmList();

  void append(const Asm& entry) {
    makeRoom(1);
    asmList.push_back(entry);
  }
  void append(Asm&& entry) {
    makeRoom(1);
    asmList.push_back(std::move(entry));
  }
  void append(const AsmList& other) {
    makeRoom(other.size());
    asmList.insert(asmList.end(), other.asmList.begin(), other.asmList.end());
  }
  // Takes the records of `other` over, leaving it empty and without storage. An empty list
  // takes `other`'s storage, unless it has reserved room for them already.
  void append(AsmList&& other) {
    if (asmList.empty() && asmList.capacity() < other.asmList.size()) {
      asmList = std::move(other.asmList);
    } else {
      makeRoom(other.size());
      asmList.insert(asmList.end(), std::make_move_iterator(other.asmList.begin()),
                     std::make_move_iterator(other.asmList.end()));
    }
    other.asmList = std::vector<Asm>();
  }
  // Puts the records of `other` in front of this list's, leaving `other` empty and without
  // storage; `later` records are still to come behind them. A list with room for all keeps its
  // storage and moves its own records up in place: a program-long list is not copied into a
  // fresh block, whose pages would all be touched for the first time.
  void prepend(AsmList&& other, std::size_t later = 0);
  // Room for `count` records and for the few that the statements and stages around a long list
  // add to it later, so that they join it in place (see `prepend`). In a block of its own, as
  // a long list has, room never touched costs address space, not memory.
  void reserveWithRoom(std::size_t count) { asmList.reserve(count + count / 8); }
  // Room for `more` records behind the present ones, the storage doubled as the vector would
  // double it; a long list moves into its new storage a slice at a time, asking for a cancel
  // between slices: grown whole, a program-long list takes tens of milliseconds.
  void makeRoom(std::size_t more) {
    if (asmList.capacity() - asmList.size() < more) {
      grow(asmList.size() + more);
    }
  }

  // Destroys the records from position `kept` on, from the back, asking for a cancel as it
  // goes: a program-long tail takes tens of milliseconds to destroy at once.
  void truncateGradually(std::size_t kept);
  // Destroys every record as `truncateGradually` does, and gives back the storage.
  void clearGradually();

  std::size_t size() const { return asmList.size(); }
  bool empty() const { return asmList.empty(); }
  Asm& operator[](std::size_t i) { return asmList[i]; }
  const Asm& operator[](std::size_t i) const { return asmList[i]; }
  auto begin() { return asmList.begin(); }
  auto end() { return asmList.end(); }
  auto begin() const { return asmList.begin(); }
  auto end() const { return asmList.end(); }

  // One line per record: source line and id, then the text (placeholders only on request).
  void print(std::ostream& out, bool showPlaceholders) const;
  // The same to standard output.
  void print(bool showPlaceholders) const;

private:
  void grow(std::size_t needed);
};

// What an entry of the list is, for the passes that rewrite it: a deleted entry keeps its place
// with the command NONE.
inline bool isDeleted(const AsmList::Asm& entry) { return entry.assembler.command == Assembler::NONE; }
inline bool isLabel(const AsmList::Asm& entry) { return entry.assembler.command == Assembler::LABEL; }
inline bool isInstruction(const AsmList::Asm& entry) { return !isDeleted(entry) && !isLabel(entry); }

}  // namespace vornak
