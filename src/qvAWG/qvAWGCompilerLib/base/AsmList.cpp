#include "qvAWG/qvAWGCompilerLib/base/AsmList.hpp"

#include <algorithm>
#include <iomanip>
#include <iostream>

#include "qvAWG/qvAWGCompilerLib/base/Node.hpp"
#include "qvAWG/qvAWGUtils/CompileThreadState.hpp"

namespace vornak {

std::int32_t AsmList::Asm::createUniqueID(bool reset) {
  CompileThreadState& state = CompileThreadState::current();
  if (reset) {
    state.nextRecordId = 0;
    state.recordBytes = 0;
    return 0;
  }
  state.recordBytes += sizeof(Asm);
  ++state.work;
  return state.takeRecordId();
}

namespace {

// A list this short moves or goes within a fraction of a millisecond.
constexpr std::size_t kQuickRecords = 4096;

// Destroys the records from `kept` on, from the back, asking `ask` every 16 records.
template <void (*ask)()>
void popDownTo(std::vector<AsmList::Asm>& records, std::size_t kept) {
  while (records.size() > kept) {
    if (records.size() % 16 == 0) {
      ask();
    }
    records.pop_back();
  }
}

}  // namespace

AsmList::~AsmList() {
  if (asmList.capacity() < kQuickRecords) {
    return;
  }
  popDownTo<pollCancelQuietly>(asmList, 0);
  releasePagesGradually(asmList.data(), asmList.capacity() * sizeof(Asm));
}

void AsmList::grow(std::size_t needed) {
  const std::size_t capacity = std::max(needed, 2 * asmList.capacity());
  if (asmList.size() < kQuickRecords) {
    asmList.reserve(capacity);
    return;
  }
  std::vector<Asm> grown;
  grown.reserve(capacity);
  for (std::size_t i = 0; i < asmList.size(); ++i) {
    if (i % 16 == 0) {
      pollCancel();
    }
    grown.push_back(std::move(asmList[i]));
  }
  // The records left behind are destroyed as gradually as they moved.
  asmList.swap(grown);
  AsmList left;
  left.asmList = std::move(grown);
  left.clearGradually();
}

void AsmList::truncateGradually(std::size_t kept) { popDownTo<pollCancel>(asmList, kept); }

void AsmList::clearGradually() {
  truncateGradually(0);
  releasePagesGradually(asmList.data(), asmList.capacity() * sizeof(Asm));
  asmList = std::vector<Asm>();
}

void AsmList::prepend(AsmList&& other, std::size_t later) {
  if (other.empty()) {
    return;
  }
  // The records are moved one by one, asking for a cancel as they go (a question every 16
  // records, see `pollCancel`): a program-long list takes tens of milliseconds to move.
  const std::size_t own = asmList.size();
  const std::size_t front = other.size();
  if (asmList.capacity() >= own + front + later) {
    asmList.resize(own + front);
    for (std::size_t i = own; i-- > 0;) {
      if (i % 16 == 0) {
        pollCancel();
      }
      asmList[i + front] = std::move(asmList[i]);
    }
    for (std::size_t i = 0; i < front; ++i) {
      asmList[i] = std::move(other.asmList[i]);
    }
    other.asmList = std::vector<Asm>();
    return;
  }
  AsmList joined;
  joined.asmList.reserve(front + own + later);
  joined.append(std::move(other));
  for (std::size_t i = 0; i < own; ++i) {
    if (i % 16 == 0) {
      pollCancel();
    }
    joined.asmList.push_back(std::move(asmList[i]));
  }
  *this = std::move(joined);
}

void AsmList::print(std::ostream& out, bool showPlaceholders) const {
  for (const Asm& entry : asmList) {
    out << std::setw(3) << entry.line << " (" << std::setw(3) << entry.id << "): ";
    if (entry.assembler.command == Assembler::NONE) {
      if (showPlaceholders) {
        out << (entry.node ? "// placeholder: " + entry.node->toString() : "// <empty command>");
      }
    } else {
      out << entry.assembler.str(true);
    }
    out << "\n";
  }
}

void AsmList::print(bool showPlaceholders) const { print(std::cout, showPlaceholders); }

}  // namespace vornak
