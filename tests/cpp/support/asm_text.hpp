#pragma once

// Builds instruction lists for compiler tests from short assembly texts, one record per line:
//   "addi R3, R0, 7"   an instruction; registers fill the slots the command table names, in
//                      text order, numbers become values ("wvfs" takes its first as lead
//                      value), any other word is the branch label;
//   "L1:"              a label record;
//   "! etext"          a message record whose label is "etext";
//   "-"                an empty (deleted) record.
// Each record gets a fresh id and its 1-based line in the text as source line; a trailing
// "keep" on a branch sets keepJump.

#include <cctype>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "qvAWG/qvAWGCompilerLib/base/AsmList.hpp"

namespace vornak::test {

inline AsmList asmFromText(const std::string& text) {
  AsmList list;
  std::istringstream lines(text);
  std::string line;
  int lineNumber = 0;
  while (std::getline(lines, line)) {
    ++lineNumber;
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos) {
      continue;
    }
    line = line.substr(first, line.find_last_not_of(" \t") - first + 1);
    AsmList::Asm entry;
    entry.id = AsmList::Asm::createUniqueID(false);
    entry.line = lineNumber;
    Assembler& a = entry.assembler;
    if (line == "-") {
      a.command = Assembler::NONE;
    } else if (line[0] == '!') {
      a.command = Assembler::MESSAGE;
      a.label = line.substr(line.find_first_not_of(" ", 1));
    } else if (line.back() == ':') {
      a.command = Assembler::LABEL;
      a.label = line.substr(0, line.size() - 1);
    } else {
      for (char& c : line) {
        if (c == ',') {
          c = ' ';
        }
      }
      std::istringstream words(line);
      std::string mnemonic;
      words >> mnemonic;
      a.command = Assembler::commandFromString(mnemonic);
      if (a.command == Assembler::NONE) {
        throw std::invalid_argument("asmFromText: unknown mnemonic " + mnemonic);
      }
      std::vector<int> registers;
      std::string word;
      while (words >> word) {
        if (word == "keep") {
          entry.keepJump = true;
        } else if (word.size() > 1 && word[0] == 'R' && std::isdigit(word[1])) {
          registers.push_back(std::stoi(word.substr(1)));
        } else if (std::isdigit(word[0]) || word[0] == '-') {
          const int value = static_cast<int>(std::stoll(word, nullptr, 0));
          if (a.command == Assembler::WVFS && a.leadValues.empty()) {
            a.leadValues.push_back(value);
          } else {
            a.values.push_back(value);
          }
        } else {
          a.label = word;
        }
      }
      // Text order is dstReg, auxReg, srcReg; the register order says which are present.
      std::vector<std::int32_t*> slots;
      switch (Assembler::getRegisterOrder(a.command)) {
        case 1:
          slots = {&a.srcReg};
          break;
        case 2:
          slots = {&a.dstReg};
          break;
        case 3:
          slots = {&a.auxReg, &a.srcReg};
          break;
        case 4:
          slots = {&a.dstReg, &a.srcReg};
          break;
        default:
          break;
      }
      if (registers.size() != slots.size()) {
        throw std::invalid_argument("asmFromText: register count of " + line);
      }
      for (std::size_t i = 0; i < slots.size(); ++i) {
        *slots[i] = registers[i];
      }
    }
    list.append(entry);
  }
  return list;
}

// The texts of the records that are not deleted, as the listing shows them.
inline std::vector<std::string> liveTexts(const AsmList& list) {
  std::vector<std::string> out;
  for (const AsmList::Asm& entry : list) {
    if (entry.assembler.command != Assembler::NONE) {
      out.push_back(entry.assembler.str(false));
    }
  }
  return out;
}

}  // namespace vornak::test
