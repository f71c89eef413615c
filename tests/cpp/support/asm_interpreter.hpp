#pragma once

// A small interpreter of instruction lists for tests of the sequencer compiler. It executes
// the records as the command table describes them (which slots each command reads and
// writes), independently of the optimiser, so that a list can be run before and after a
// rewrite and the observable behaviour compared.

#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "qvAWG/qvAWGCompilerLib/base/AsmList.hpp"

namespace vornak::test {

// One effect seen from outside the sequencer: every instruction that writes no register
// and is not a branch (plays, stores, prefetches, waits, configuration words, ...), with the
// values of the registers it reads and its immediates.
struct AsmEvent {
  std::string mnemonic;
  std::vector<std::int64_t> operands;

  bool operator==(const AsmEvent&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const AsmEvent& event) {
    out << event.mnemonic;
    for (const std::int64_t value : event.operands) {
      out << " " << value;
    }
    return out;
  }
};

struct AsmRun {
  std::vector<AsmEvent> events;
  // Reached "end" or ran off the end of the list (rather than stopping at a limit).
  bool finished = false;
  std::size_t steps = 0;
};

class AsmInterpreter {
public:
  // The value an "ld" reads: called with the address and how often it was read before.
  using InputFunction = std::function<std::uint32_t(std::int32_t address, std::uint32_t count)>;

  AsmInterpreter() : input_(defaultInput) {}
  explicit AsmInterpreter(InputFunction input) : input_(std::move(input)) {}

  // Runs from the first record until "end", the end of the list, or a limit. R0 reads 0;
  // reading any other register that was never written throws, so that a fixture cannot
  // depend on whatever the hardware leaves in it. Arithmetic wraps at 32 bits.
  AsmRun run(const AsmList& list, std::size_t maxEvents = 1000,
             std::size_t maxSteps = 100000) const {
    std::map<std::string, std::size_t> labels;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].assembler.command == Assembler::LABEL) {
        labels.emplace(list[i].assembler.label, i);
      }
    }
    std::map<std::int32_t, std::uint32_t> registers;
    std::map<std::int32_t, std::uint32_t> readCounts;
    const auto read = [&](std::int32_t reg) -> std::uint32_t {
      if (reg == 0) {
        return 0;
      }
      const auto it = registers.find(reg);
      if (it == registers.end()) {
        throw std::logic_error("interpreter: R" + std::to_string(reg) + " read before written");
      }
      return it->second;
    };
    const auto write = [&](std::int32_t reg, std::uint32_t value) {
      if (reg > 0) {
        registers[reg] = value;
      }
    };
    const auto target = [&](const std::string& label) {
      const auto it = labels.find(label);
      if (it == labels.end()) {
        throw std::logic_error("interpreter: no label " + label);
      }
      return it->second;
    };

    AsmRun result;
    std::size_t pc = 0;
    while (pc < list.size()) {
      if (result.events.size() >= maxEvents || result.steps >= maxSteps) {
        return result;
      }
      const Assembler& a = list[pc].assembler;
      std::size_t next = pc + 1;
      const auto value = [&](std::size_t i) -> std::uint32_t {
        if (i >= a.values.size()) {
          throw std::logic_error("interpreter: " + a.str(false) + " lacks a value");
        }
        return static_cast<std::uint32_t>(a.values[i]);
      };
      switch (a.command) {
        case Assembler::NONE:
        case Assembler::LABEL:
        case Assembler::MESSAGE:
        case Assembler::COMMENT:
          pc = next;
          continue;
        case Assembler::END:
          result.finished = true;
          return result;
        default:
          break;
      }
      ++result.steps;
      const int type = Assembler::getCmdType(a.command);
      if (Assembler::isBranch(a.command)) {
        const std::uint32_t condition = a.command == Assembler::JMP ? 0 : read(a.srcReg);
        bool taken = false;
        switch (a.command) {
          case Assembler::JMP:
            taken = true;
            break;
          case Assembler::BRZ:
            taken = condition == 0;
            break;
          case Assembler::BRNZ:
            taken = condition != 0;
            break;
          default:  // brgz
            taken = static_cast<std::int32_t>(condition) > 0;
            break;
        }
        if (taken) {
          next = target(a.label);
        }
      } else if (type == 3) {
        const std::uint32_t source = read(a.srcReg);
        const std::uint32_t immediate = value(0);
        const std::uint32_t upper = immediate << 12;
        std::uint32_t resultValue = 0;
        switch (a.command) {
          case Assembler::ADDI:
            resultValue = source + immediate;
            break;
          case Assembler::ADDIU:
            resultValue = source + upper;
            break;
          case Assembler::ANDI:
            resultValue = source & immediate;
            break;
          case Assembler::ORI:
            resultValue = source | immediate;
            break;
          case Assembler::ORIU:
            resultValue = source | upper;
            break;
          case Assembler::XNORI:
            resultValue = ~(source ^ immediate);
            break;
          default:
            throw std::logic_error("interpreter: no meaning for " + a.str(false));
        }
        write(a.dstReg, resultValue);
      } else if (type == 7) {
        const std::uint32_t left = read(a.auxReg);
        const std::uint32_t right = read(a.srcReg);
        std::uint32_t resultValue = 0;
        switch (a.command) {
          case Assembler::ADDR:
            resultValue = left + right;
            break;
          case Assembler::SUBR:
            resultValue = left - right;
            break;
          case Assembler::ANDR:
            resultValue = left & right;
            break;
          case Assembler::ORR:
            resultValue = left | right;
            break;
          case Assembler::XNORR:
            resultValue = ~(left ^ right);
            break;
          case Assembler::XORR:
            resultValue = left ^ right;
            break;
          case Assembler::SSL:
            resultValue = left << 1;
            break;
          case Assembler::SSR:
            resultValue = left >> 1;
            break;
          default:
            throw std::logic_error("interpreter: no meaning for " + a.str(false));
        }
        write(a.auxReg, resultValue);
      } else if (type == 2) {
        const auto address = static_cast<std::int32_t>(value(0));
        write(a.dstReg, input_(address, readCounts[address]++));
      } else {
        AsmEvent event{Assembler::commandToString(a.command), {}};
        for (const std::int32_t lead : a.leadValues) {
          event.operands.push_back(lead);
        }
        if (type == 1) {
          for (const std::int32_t reg : {a.auxReg, a.srcReg}) {
            if (reg >= 0) {
              event.operands.push_back(read(reg));
            }
          }
        }
        for (const std::int32_t v : a.values) {
          event.operands.push_back(v);
        }
        result.events.push_back(std::move(event));
      }
      pc = next;
    }
    result.finished = true;
    return result;
  }

private:
  // Distinct values per address, so that a wrong register shows. The optimiser treats loads
  // as free of side effects (it drops loads whose value nobody reads), so the default input
  // does not change from one read to the next.
  static std::uint32_t defaultInput(std::int32_t address, std::uint32_t) {
    return static_cast<std::uint32_t>(address) * 2654435761u + 17u;
  }

  InputFunction input_;
};

}  // namespace vornak::test
