#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <unordered_map>
#include <vector>

#include "qvAWG/qvAWGCompilerLib/base/AsmList.hpp"
#include "qvAWG/qvAWGCompilerLib/timing/TimingReport.hpp"
#include "qvAWG/qvAWGDevice/DeviceConstants.hpp"

namespace vornak {

class TimingAnalysisException : public std::exception {
public:
  TimingAnalysisException() = default;
  explicit TimingAnalysisException(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override {
    return message_.empty() ? "TimingAnalysis Exception" : message_.c_str();
  }

private:
  std::string message_;
};

Delay operator+(const Delay& a, const Delay& b);

// Measures a finished instruction list by walking it as the sequencer would: registers that may
// be unknown, the wave player, the prefetcher and the wait timer. Each change of report element
// merges the cycles since the previous element into the report. A branch on an unknown register
// is walked both ways, the path not taken first.
class TimingAnalysis {
public:
  struct Register {
    std::int32_t value = -1;
    bool unknown = true;
  };

  // `list` must outlive the analysis; `constants` is read here only.
  TimingAnalysis(const DeviceConstants& constants, const AsmList& list);

  void run(TimingReport& report, std::uint32_t pc, const Delay& delay, std::int32_t element);
  Delay execute(const Assembler& instruction);

  std::uint32_t maxSteps = 1000000;
  std::uint32_t steps = 0;
  const std::vector<Register>& registers() const { return registers_; }

private:
  struct Environment {
    std::int64_t prefetchCycles = 0;
    std::int64_t playCycles = 0;
    std::int64_t timerCycles = 0;
    bool timerUnknown = false;
    std::uint32_t playRate = 0;
    std::uint16_t playChannels = 1;
  };
  // A walk still to do: where it starts and the machine state it starts with.
  struct Walk {
    std::uint32_t pc;
    Delay delay;
    std::int32_t element;
    std::vector<Register> registers;
    Environment environment;
  };

  std::uint32_t getNextPc(std::uint32_t pc, const Assembler& instruction, const Delay& accumulated,
                          std::int32_t element, std::vector<Walk>& pending);
  bool doBothBranches(std::uint32_t pc, const Assembler& instruction) const;
  std::uint32_t getPcOfLabel(const std::string& label) const;
  bool inPlayLoop(const AsmList::Asm& record) const;
  Register& reg(const Assembler& instruction, std::int32_t field);
  std::int32_t immediate(const Assembler& instruction) const;
  std::int64_t playLength(std::int32_t samples) const;

  const AsmList& list_;
  std::vector<Register> registers_;
  Environment env_;
  std::vector<std::int32_t> visits_;
  std::vector<std::int32_t> playElements_;
  // Position of each label's first record; a walk takes a branch per loop pass.
  std::unordered_map<std::string, std::uint32_t> labelPcs_;
};

}  // namespace vornak
