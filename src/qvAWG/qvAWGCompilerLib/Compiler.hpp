#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "qvAWG/qvAWGCompilerLib/base/AsmList.hpp"
#include "qvAWG/qvAWGCompilerLib/base/EvalResults.hpp"
#include "qvAWG/qvAWGCompilerLib/parser/Expression.hpp"
#include "qvAWG/qvAWGCompilerLib/parser/MivoParserContext.hpp"
#include "qvAWG/qvAWGCompilerLib/timing/TimingReport.hpp"
#include "qvAWG/qvAWGDevice/AWGCompilerConfig.hpp"
#include "qvAWG/qvAWGDevice/DeviceConstants.hpp"
#include "qvAWG/qvAWGUtils/CompilerStageExceptions.hpp"
#include "utils/long_operation_callbacks.hpp"

namespace vornak {

class AsmCommands;
class CustomFunctions;
class Node;
class Resources;
class Wavetable;
class WaveformGenerator;

namespace compiler_detail {
class NodeChain;
struct SwitchCases;
struct IfElseLevel;
class UnrollNesting;
}

// One compile message as the driver reports it.
struct CompilerMessage {
  enum CompilerMessageType : std::int32_t { CM_ERROR = 0, CM_WARNING = 1, CM_INFO = 2 };

  CompilerMessageType type = CM_ERROR;
  std::int32_t line = 0;
  std::string message;

  std::string str() const;
};

// For each argument of an argument expression: the variable name written there, or an empty
// text for any other expression.
std::vector<std::string> getListElements(const std::shared_ptr<Expression>& node,
                                         const std::shared_ptr<Resources>& scope);

// The evaluator of the sequencer language: turns the text of a Mivo program into the
// instruction records of one AWG core. One object serves one compilation; `compile` runs the
// whole middle of the compiler and the driver then reads messages, line map and the other
// results from it.
class Compiler {
public:
  static constexpr std::uint64_t RECURSION_LIMIT = 500;
  // Evaluation steps (nodes evaluated, loop passes and function bodies included) one
  // compilation may take: compile-time computation ends here however little it nests. A
  // program of 100,000 lines takes well below a million. Samples the wave functions make
  // beyond the device's wave memory count too, `SAMPLES_PER_STEP` plain ones to a step, so that
  // loops that make waves end here as well; those the wave memory holds never do (see
  // `countSamples`).
  static constexpr std::uint64_t STEP_BUDGET = 5000000;
  static constexpr std::uint64_t SAMPLES_PER_STEP = 64;
  // Bytes of a string copied count as work too, this many to a sample: a step's worth of them
  // takes about as long to copy as a step takes to evaluate.
  static constexpr std::uint64_t TEXT_BYTES_PER_SAMPLE = 16;
  // A program text this many times as large as the sequencer's instruction memory could never
  // fit it, and would hold memory in proportion to it (about 160 bytes a byte of text): it is
  // refused as soon as it is seen to be that large.
  static constexpr std::uint64_t TEXT_BYTES_PER_INSTRUCTION = 256;
  // An evaluation whose instruction records and prefetch-tree nodes take this many bytes for
  // each instruction the sequencer's memory holds (16 records of 128 bytes) could never fit
  // it either: loops unrolled and functions called make them without a text of that length,
  // and the stages after the evaluation hold them about three times. It is refused at the line
  // that takes it past that.
  static constexpr std::uint64_t RECORD_BYTES_PER_INSTRUCTION = 8192;

  Compiler(const AWGCompilerConfig& config, const DeviceConstants& deviceConstants,
           std::shared_ptr<Wavetable> wavetable);
  ~Compiler();
  Compiler(const Compiler&) = delete;
  Compiler& operator=(const Compiler&) = delete;

  // The finished records stay in the compiler (`getAsmList`), where the encoder reads them: a
  // copy for it would be as large as the program's list.
  void compile(const std::string& text);
  std::shared_ptr<Expression> parse(const std::string& text);
  std::string unifyLineEndings(const std::string& text) const;
  void reset();
  void printAST(const std::shared_ptr<Expression>& node, const std::string& indent) const;

  void errorMessage(const std::string& text, std::int32_t line = -1);
  void warningMessage(const std::string& text, std::int32_t line = -1);
  void infoMessage(const std::string& text, std::int32_t line = -1);
  void compilerMessage(CompilerMessage::CompilerMessageType type, std::int32_t line,
                       const std::string& text);
  void parserMessage(std::int32_t line, const std::string& text);
  void setLineNr(std::int32_t line);

  void setCancelCallback(std::weak_ptr<CancelCallback> callback);
  void setProgressCallback(std::weak_ptr<ProgressCallback> callback);

  std::vector<std::uint32_t> getNodeAccessList() const;
  std::vector<int> getChannelInfo() const;
  bool usedDeviceSampleRate() const { return deviceSampleRateUsed; }
  std::string getTimingJson();
  std::vector<CompilerMessage> getCompileMessages() const { return messages; }
  // The messages of the compilation, taken over by the caller: none are left here.
  std::vector<CompilerMessage> takeCompileMessages() { return std::exchange(messages, {}); }
  std::vector<std::uint32_t> getLineMap(std::uint32_t startAddress) const;

  // The records the last `compile` produced; those with the command NONE take no machine word.
  const AsmList& getAsmList() const { return asmList; }
  // The records of the evaluated program as the optimiser first received them; empty unless
  // `keepEvaluatedRecords` is set.
  const AsmList& getEvaluatedAsmList() const { return evaluatedAsmList; }
  // Keeps a copy of the evaluated records for `getEvaluatedAsmList`. The compile driver turns
  // it off: for a long program the copy is as large as the program itself.
  bool keepEvaluatedRecords = true;
  std::shared_ptr<CustomFunctions> getCustomFunctions() const { return customFunctions; }
  const TimingReport& getTimingReport() const { return timingReport; }

  // Evaluation dispatch and the evaluators of the constructs.
  std::shared_ptr<EvalResults> evaluate(std::shared_ptr<Expression> node,
                                        std::shared_ptr<Resources> scope);

  std::shared_ptr<EvalResults> evalStmtList(std::shared_ptr<Expression> list,
                                            std::shared_ptr<Resources> scope);
  std::shared_ptr<EvalResults> evalStmt(std::shared_ptr<Expression> statement,
                                        std::shared_ptr<Resources> scope);
  std::shared_ptr<EvalResults> evalDeclList(std::shared_ptr<Expression> list,
                                            std::shared_ptr<Resources> scope);
  std::shared_ptr<EvalResults> evalArgList(std::shared_ptr<Expression> list,
                                           std::shared_ptr<Resources> scope);
  std::shared_ptr<EvalResults> evalArg(std::shared_ptr<Expression> argument,
                                       std::shared_ptr<Resources> scope);
  std::shared_ptr<EvalResults> evalVariable(std::shared_ptr<Expression> variable,
                                            std::shared_ptr<Resources> scope);
  std::shared_ptr<EvalResults> evalValue(std::shared_ptr<Expression> value);
  std::shared_ptr<EvalResults> evalArray(std::shared_ptr<Expression> array,
                                         std::shared_ptr<Resources> scope);
  std::shared_ptr<EvalResults> evalCommand(std::shared_ptr<Expression> command,
                                           std::shared_ptr<Resources> scope);

  std::shared_ptr<EvalResults> evalFunction(std::shared_ptr<Expression> definition,
                                            std::shared_ptr<Resources> scope);
  std::shared_ptr<EvalResults> evalReturn(std::shared_ptr<Expression> statement,
                                          std::shared_ptr<Resources> scope);
  std::shared_ptr<EvalResults> evalFunctionCall(std::shared_ptr<Expression> call,
                                                std::shared_ptr<Resources> scope);

  std::shared_ptr<EvalResults> evalIf(std::shared_ptr<Expression> node,
                                      std::shared_ptr<Resources> scope);
  std::shared_ptr<EvalResults> evalIfElse(std::shared_ptr<Expression> node,
                                          std::shared_ptr<Resources> scope);
  std::shared_ptr<EvalResults> evalCondExpression(std::shared_ptr<Expression> node,
                                                  std::shared_ptr<Resources> scope);

  std::shared_ptr<EvalResults> valueToBool(std::shared_ptr<EvalResults> x,
                                           std::shared_ptr<Resources> scope);
  std::shared_ptr<EvalResults> invertBool(std::shared_ptr<EvalResults> x,
                                          std::shared_ptr<Resources> scope);
  AsmList jumpIfZero(std::shared_ptr<EvalResults> cond, const std::string& label);
  AsmList jumpIfNotZero(std::shared_ptr<EvalResults> cond, const std::string& label);

  std::shared_ptr<EvalResults> evalSwitch(std::shared_ptr<Expression> node,
                                          std::shared_ptr<Resources> scope);
  std::vector<std::shared_ptr<EvalResults>> evalCases(std::shared_ptr<Expression> body,
                                                      std::shared_ptr<Resources> switchScope,
                                                      std::shared_ptr<Element> cond,
                                                      std::shared_ptr<Element> join,
                                                      std::shared_ptr<EvalResults> selector);
  void evalCaseBody(std::shared_ptr<Expression> caseNode, compiler_detail::SwitchCases& cases,
                    std::shared_ptr<Resources> switchScope, std::shared_ptr<Element> cond,
                    std::shared_ptr<EvalResults> selector);
  std::shared_ptr<EvalResults> evalCase(std::shared_ptr<Expression> caseNode,
                                        std::shared_ptr<Resources> switchScope,
                                        std::shared_ptr<Element> cond);

  std::shared_ptr<EvalResults> evalFor(std::shared_ptr<Expression> node,
                                       std::shared_ptr<Resources> scope);
  std::shared_ptr<EvalResults> evalWhile(std::shared_ptr<Expression> node,
                                         std::shared_ptr<Resources> scope);
  std::shared_ptr<EvalResults> evalDoWhile(std::shared_ptr<Expression> node,
                                           std::shared_ptr<Resources> scope);
  std::shared_ptr<EvalResults> evalRepeat(std::shared_ptr<Expression> node,
                                          std::shared_ptr<Resources> scope);

  std::shared_ptr<EvalResults> evalOperation(std::shared_ptr<Expression> node,
                                             std::shared_ptr<Resources> scope);
  // One operation over its evaluated operands. Without `stamp` its records keep their timing
  // elements: an operation inside a chain leaves that to the chain's outermost one, which
  // stamps every record of the chain (once, not once per level).
  std::shared_ptr<EvalResults> applyOperator(const std::shared_ptr<Expression>& node,
                                             std::shared_ptr<EvalResults> a,
                                             std::shared_ptr<EvalResults> b,
                                             std::shared_ptr<Resources> scope,
                                             std::uint64_t errorsBefore, bool stamp = true);
  std::shared_ptr<EvalResults> evalPlus(std::shared_ptr<EvalResults> a,
                                        std::shared_ptr<EvalResults> b,
                                        std::shared_ptr<Resources> scope);
  std::shared_ptr<EvalResults> evalMinus(std::shared_ptr<EvalResults> a,
                                         std::shared_ptr<EvalResults> b,
                                         std::shared_ptr<Resources> scope);
  std::shared_ptr<EvalResults> evalMult(std::shared_ptr<EvalResults> a,
                                        std::shared_ptr<EvalResults> b,
                                        std::shared_ptr<Resources> scope);
  std::shared_ptr<EvalResults> evalDiv(std::shared_ptr<EvalResults> a,
                                       std::shared_ptr<EvalResults> b);
  std::shared_ptr<EvalResults> evalMod(std::shared_ptr<EvalResults> a,
                                       std::shared_ptr<EvalResults> b);
  std::shared_ptr<EvalResults> computeMult(std::shared_ptr<EvalResults> v,
                                           std::shared_ptr<EvalResults> c,
                                           std::shared_ptr<Resources> scope);
  std::shared_ptr<EvalResults> evalNeg(std::shared_ptr<Expression> command,
                                       std::shared_ptr<Resources> scope);
  std::shared_ptr<EvalResults> evalPos(std::shared_ptr<Expression> command,
                                       std::shared_ptr<Resources> scope);

  std::shared_ptr<EvalResults> combineWaveforms(const std::string& function,
                                                std::shared_ptr<EvalResults> a,
                                                std::shared_ptr<EvalResults> b);
  std::shared_ptr<EvalResults> constWaveform(unsigned int length, double value);
  std::shared_ptr<EvalResults> scaleWaveform(std::shared_ptr<EvalResults> factor,
                                             std::shared_ptr<EvalResults> wave);
  std::shared_ptr<EvalResults> scaleWaveform(int factor, std::shared_ptr<EvalResults> wave);

  std::shared_ptr<EvalResults> evalGreater(std::shared_ptr<EvalResults> a,
                                           std::shared_ptr<EvalResults> b,
                                           std::shared_ptr<Resources> scope);
  std::shared_ptr<EvalResults> evalLower(std::shared_ptr<EvalResults> a,
                                         std::shared_ptr<EvalResults> b,
                                         std::shared_ptr<Resources> scope);
  std::shared_ptr<EvalResults> evalEqual(std::shared_ptr<EvalResults> a,
                                         std::shared_ptr<EvalResults> b,
                                         std::shared_ptr<Resources> scope);
  std::shared_ptr<EvalResults> evalLogAnd(std::shared_ptr<EvalResults> a,
                                          std::shared_ptr<EvalResults> b,
                                          std::shared_ptr<Resources> scope);
  std::shared_ptr<EvalResults> evalLogOr(std::shared_ptr<EvalResults> a,
                                         std::shared_ptr<EvalResults> b,
                                         std::shared_ptr<Resources> scope);
  std::shared_ptr<EvalResults> evalNot(std::shared_ptr<Expression> command,
                                       std::shared_ptr<Resources> scope);

  std::shared_ptr<EvalResults> evalAnd(std::shared_ptr<EvalResults> a,
                                       std::shared_ptr<EvalResults> b,
                                       std::shared_ptr<Resources> scope);
  std::shared_ptr<EvalResults> evalOr(std::shared_ptr<EvalResults> a,
                                      std::shared_ptr<EvalResults> b,
                                      std::shared_ptr<Resources> scope);
  std::shared_ptr<EvalResults> evalShift(std::shared_ptr<EvalResults> a,
                                         std::shared_ptr<EvalResults> b,
                                         std::shared_ptr<Resources> scope, bool right);
  std::shared_ptr<EvalResults> evalInv(std::shared_ptr<Expression> command,
                                       std::shared_ptr<Resources> scope);

  std::shared_ptr<EvalResults> evalAssign(std::shared_ptr<EvalResults> target,
                                          std::shared_ptr<EvalResults> source,
                                          std::shared_ptr<Expression> assignment,
                                          std::shared_ptr<Resources> scope);
  std::shared_ptr<EvalResults> evalInc(std::shared_ptr<EvalResults> a,
                                       std::shared_ptr<EvalResults> b,
                                       std::shared_ptr<Resources> scope);
  std::shared_ptr<EvalResults> evalDec(std::shared_ptr<EvalResults> a,
                                       std::shared_ptr<EvalResults> b,
                                       std::shared_ptr<Resources> scope);

  const AWGCompilerConfig& config;
  const DeviceConstants& deviceConstants;
  std::int32_t lineNr = 0;
  bool hadError = false;
  bool inFunctionCallBody = false;
  bool inFunctionDefinition = false;
  std::uint64_t evalDepth = 0;
  std::uint32_t usedChannels = 0;
  bool fourChannelMode = false;
  bool deviceSampleRateUsed = false;
  std::shared_ptr<Node> mainNode;
  std::vector<CompilerMessage> messages;
  // Line and text of every message in `messages`.
  std::unordered_set<std::string> messageKeys_;
  // Bytes of `messages` as the report writes them, and whether one was left out for want of
  // room: the report keeps `Wavetable::REPORT_BYTES` of messages, and past that one more says
  // that the later ones are left out (but for the first error, cut). Each message kept counts
  // against the compilation's memory bound with the copies the report is made into.
  std::uint64_t reportBytes_ = 0;
  bool reportFull_ = false;
  // Set once an error was reported past the room of the report, cut: the one it shows.
  bool errorLeftOut_ = false;
  std::vector<std::string> returnLabels;
  std::vector<std::string> sourceLines;
  AsmList asmList;
  std::shared_ptr<Wavetable> wavetable;
  std::shared_ptr<AsmCommands> asmCommands;
  std::shared_ptr<WaveformGenerator> waveformGenerator;
  std::shared_ptr<CustomFunctions> customFunctions;
  TimingReport timingReport;
  std::weak_ptr<CancelCallback> cancelCallback;
  std::weak_ptr<ProgressCallback> progressCallback;
  MivoParserContext parserContext;

private:
  // True once the cancel callback has answered true; the compilation then ends.
  bool cancelled();
  // Ends the compilation with "Compilation cancelled" once a cancel was requested.
  void throwIfCancelled();
  // The two halves of one if-else around the evaluation of its else branch.
  void beginIfElse(compiler_detail::IfElseLevel& level);
  std::shared_ptr<EvalResults> endIfElse(compiler_detail::IfElseLevel& level,
                                         std::shared_ptr<EvalResults> elseResult);
  // One step of the evaluation: counted against the step budget, and where a cancel is
  // noticed.
  void countStep();
  // Plain samples' worth of work (0 while it is done): counted against the step budget during
  // evaluation, and where a cancel is noticed at any stage. `cause` names the work in the
  // budget's refusal.
  void countWork(std::uint64_t samples, const char* cause);
  // Samples the wave functions are about to make, each of `quarters` quarters of a plain
  // sample's work (0 while they make them). What a valid program may ask for is bounded by the
  // device, not by the budget: the first samples of a compilation, as many as the wave memory
  // holds (`Wavetable::waveMemorySamples`), are made whatever they cost, once each, and only
  // those beyond count against the budget, weighed by their cost. Where a cancel is noticed
  // too.
  void countSamples(std::uint64_t samples, std::uint64_t quarters);
  // The budget's refusal, at the line being evaluated.
  [[noreturn]] void stopOverBudget(const std::string& cause);
  // The whole of `compile`; a cancel leaves it as CompilationCancelled.
  void compileProgram(const std::string& text);
  // Unrolled loops, nested: the outermost starts the count of passes, and each pass of any of
  // them counts; false (reported once, with message 120) once the count exceeds the cap.
  void enterUnroll();
  void leaveUnroll();
  bool countUnrollPass();
  friend class compiler_detail::UnrollNesting;
  std::shared_ptr<EvalResults> incDec(std::shared_ptr<EvalResults> a,
                                      std::shared_ptr<EvalResults> b,
                                      std::shared_ptr<Resources> scope, int delta);
  std::shared_ptr<EvalResults> evalBitwise(std::shared_ptr<EvalResults> a,
                                           std::shared_ptr<EvalResults> b,
                                           std::shared_ptr<Resources> scope, bool isAnd);
  std::shared_ptr<EvalResults> unrollPass(std::shared_ptr<Expression> body,
                                          std::shared_ptr<Resources> loopScope,
                                          std::shared_ptr<EvalResults> loop,
                                          compiler_detail::NodeChain& chain,
                                          std::shared_ptr<EvalResults>& lastPass, bool& ended);

  bool cancelRequested_ = false;
  bool evaluating_ = false;
  std::uint64_t steps_ = 0;
  // Samples counted toward the next step.
  std::uint64_t samplesOfStep_ = 0;
  // Wave samples made so far.
  std::uint64_t samplesMade_ = 0;
  // Bytes of records made (`CompileThreadState::recordBytes`) beyond which the program is
  // refused as too large for the instruction memory.
  std::uint64_t recordByteLimit_ = 0;
  // The program's own statement list while it is evaluated: it is walked once, so each of its
  // statements is released as soon as it is evaluated, while its nodes are still in the caches.
  const Expression* programList_ = nullptr;
  std::uint64_t unrollDepth_ = 0;
  std::uint64_t unrollPasses_ = 0;
  bool unrollRefused_ = false;
  // Errors reported so far, and whether the operands of the operator being dispatched
  // reported one: a value lost to an earlier error is not reported again.
  std::uint64_t errorCount_ = 0;
  bool operandsFailed_ = false;
  AsmList evaluatedAsmList;
};

}  // namespace vornak
