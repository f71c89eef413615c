#pragma once

// Programs shaped like the evaluator's output, for tests of the optimiser: fresh registers
// for every value, constants loaded through the builders, assignments to existing variables,
// nested counted loops and skipped blocks whose temporaries stay local.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "qvAWG/qvAWGCompilerLib/asm/AsmCommands.hpp"
#include "qvAWG/qvAWGUtils/CompileThreadState.hpp"

namespace vornak::test {

class ProgramGenerator {
public:
  // With `deadCode`, some blocks stand behind an unconditional branch (for the pre stage).
  ProgramGenerator(std::uint64_t seed, AwgDeviceType type, bool deadCode = false)
      : random_(seed), commands_(type, [](const std::string&) {}), deadCode_(deadCode) {}

  AsmList generate() {
    AsmList::Asm::createUniqueID(true);
    CompileThreadState::current().resetScopeCounters();
    labelCount_ = 0;
    AsmList list;
    std::vector<int> defined;
    // Some values live through the whole program.
    for (int i = 0; i < 3; ++i) {
      defineValue(list, defined);
    }
    const int blocks = pick(4, 9);
    for (int b = 0; b < blocks; ++b) {
      switch (pick(0, deadCode_ ? 4 : 3)) {
        case 0:
          loop(list, defined);
          break;
        case 1:
          skippedBlock(list, defined);
          break;
        case 2:
          labelRun(list, defined);
          break;
        case 4:
          deadBlock(list, defined);
          break;
        default:
          straight(list, defined, pick(2, 12));
          break;
      }
    }
    // Read everything still defined at the end, so that long lifetimes exist.
    for (const int reg : defined) {
      list.append(commands_.ST(reg, 200));
    }
    list.append(commands_.END());
    return list;
  }

private:
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  int anyOf(const std::vector<int>& defined) {
    return defined[static_cast<std::size_t>(pick(0, static_cast<int>(defined.size()) - 1))];
  }

  std::int32_t constant() {
    switch (pick(0, 3)) {
      case 0:
        return pick(-20, 20);
      case 1:
        return pick(-524288, 524287);
      default:
        return static_cast<std::int32_t>(random_());
    }
  }

  std::string newLabel(const std::string& prefix) { return prefix + std::to_string(labelCount_++); }

  void defineValue(AsmList& list, std::vector<int>& defined) {
    const int reg = CompileThreadState::current().takeRegister();
    if (pick(0, 2) == 0) {
      list.append(commands_.LD(reg, pick(1, 40)));
    } else {
      list.append(commands_.ADDI(reg, 0, constant()));
    }
    defined.push_back(reg);
  }

  void operation(AsmList& list, std::vector<int>& defined) {
    if (defined.size() < 2) {
      defineValue(list, defined);
      return;
    }
    switch (pick(0, 10)) {
      case 0:
      case 1:
        defineValue(list, defined);
        break;
      case 2: {
        const int reg = CompileThreadState::current().takeRegister();
        const Assembler::Command kinds[] = {Assembler::ADDI, Assembler::ANDI, Assembler::ORI,
                                            Assembler::XNORI};
        list.append(commands_.ALUI(kinds[pick(0, 3)], reg, anyOf(defined), constant()));
        defined.push_back(reg);
        break;
      }
      case 3: {
        const Assembler::Command kinds[] = {Assembler::ADDR, Assembler::SUBR, Assembler::ANDR,
                                            Assembler::ORR, Assembler::XNORR};
        list.append(commands_.ALUR(kinds[pick(0, 4)], anyOf(defined), anyOf(defined)));
        break;
      }
      case 4: {
        // A copy, as an assignment between variables makes it.
        const int reg = CompileThreadState::current().takeRegister();
        list.append(commands_.ADDI(reg, anyOf(defined), 0));
        defined.push_back(reg);
        break;
      }
      case 5:
        list.append(commands_.WVF(anyOf(defined), pick(0, 1) ? anyOf(defined) : 0, pick(0, 9)));
        break;
      case 6:
        list.append(commands_.NOP());
        break;
      case 7: {
        // An assignment to a variable that already has a value: x = y + c.
        const AsmList assignment = pick(0, 1)
                                       ? commands_.ADDI(anyOf(defined), anyOf(defined), constant())
                                       : commands_.ADDI(anyOf(defined), anyOf(defined), 0);
        list.append(assignment);
        break;
      }
      default:
        list.append(commands_.ST(anyOf(defined), pick(0, 99)));
        break;
    }
  }

  void straight(AsmList& list, std::vector<int>& defined, int count) {
    for (int i = 0; i < count; ++i) {
      operation(list, defined);
    }
  }

  // Temporaries made inside a block are not visible after it.
  void loop(AsmList& list, std::vector<int>& defined) {
    const int counter = CompileThreadState::current().takeRegister();
    const std::string start = newLabel("loop");
    list.append(commands_.ADDI(counter, 0, pick(1, 3)));
    list.append(commands_.asmLabel(start));
    std::vector<int> inner = defined;
    straight(list, inner, pick(1, 14));
    if (pick(0, 1) == 0) {
      skippedBlock(list, inner);
    }
    if (depth_ < 2 && pick(0, 2) == 0) {
      ++depth_;
      loop(list, inner);
      straight(list, inner, pick(0, 3));
      --depth_;
    }
    list.append(commands_.ADDI(counter, counter, -1));
    list.append(commands_.BRGZ(counter, start));
  }

  void skippedBlock(AsmList& list, std::vector<int>& defined) {
    const std::string end = newLabel("end");
    list.append(commands_.BRZ(anyOf(defined), end));
    std::vector<int> inner = defined;
    straight(list, inner, pick(1, 12));
    if (pick(0, 2) == 0) {
      const std::string other = newLabel("else");
      list.append(commands_.BR(other));
      list.append(commands_.asmLabel(end));
      std::vector<int> otherInner = defined;
      straight(list, otherInner, pick(1, 4));
      list.append(commands_.asmLabel(other));
    } else {
      list.append(commands_.asmLabel(end));
    }
  }

  // A user message, then a run of labels that forward branches reach by different names
  // (one of them right in front of the run, one from further up), with a label in it that no
  // branch names: what an empty conditional and nested block ends leave behind.
  void labelRun(AsmList& list, std::vector<int>& defined) {
    list.append(commands_.asmMessage("note " + std::to_string(labelCount_), pick(0, 1) == 0));
    const std::string first = newLabel("run");
    const std::string stray = newLabel("stray");
    const std::string last = newLabel("run");
    list.append(commands_.BRZ(anyOf(defined), pick(0, 1) ? first : last));
    std::vector<int> inner = defined;
    straight(list, inner, pick(0, 3));
    list.append(commands_.BRNZ(anyOf(defined), pick(0, 1) ? first : last));
    list.append(commands_.asmLabel(first));
    list.append(commands_.asmLabel(stray));
    list.append(commands_.asmLabel(last));
    straight(list, defined, pick(1, 4));
  }

  // Unreachable code: behind a "jmp" or a test of R0, with a loop whose label only its own
  // (later) branch targets, which does not make the code behind it reachable.
  void deadBlock(AsmList& list, const std::vector<int>& defined) {
    const std::string over = newLabel("over");
    list.append(pick(0, 1) ? commands_.BR(over) : commands_.BRZ(0, over));
    std::vector<int> inner = defined;
    straight(list, inner, pick(1, 6));
    if (pick(0, 1) == 0) {
      loop(list, inner);
    }
    list.append(commands_.asmLabel(over));
  }

  std::mt19937_64 random_;
  AsmCommands commands_;
  bool deadCode_ = false;
  int labelCount_ = 0;
  int depth_ = 0;
};

}  // namespace vornak::test
