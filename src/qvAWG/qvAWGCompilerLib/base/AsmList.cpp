#include "qvAWG/qvAWGCompilerLib/base/AsmList.hpp"

#include <iomanip>
#include <iostream>

#include "qvAWG/qvAWGCompilerLib/base/Node.hpp"
#include "qvAWG/qvAWGUtils/CompileThreadState.hpp"

namespace vornak {

std::int32_t AsmList::Asm::createUniqueID(bool reset) {
  CompileThreadState& state = CompileThreadState::current();
  if (reset) {
    state.nextRecordId = 0;
    return 0;
  }
  return state.takeRecordId();
}

void AsmList::prepend(AsmList&& other, std::size_t later) {
  if (other.empty()) {
    return;
  }
  if (asmList.capacity() >= asmList.size() + other.size() + later) {
    asmList.insert(asmList.begin(), std::make_move_iterator(other.asmList.begin()),
                   std::make_move_iterator(other.asmList.end()));
    other.asmList = std::vector<Asm>();
    return;
  }
  AsmList joined;
  joined.asmList.reserve(other.size() + asmList.size() + later);
  joined.append(std::move(other));
  joined.append(std::move(*this));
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
