#include "qvAWG/qvAWGCompilerLib/Compiler.hpp"

#include <algorithm>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <boost/numeric/conversion/cast.hpp>

#include "qvAWG/qvAWGCompilerLib/CompilerInternal.hpp"
#include "qvAWG/qvAWGCompilerLib/asm/AsmCommands.hpp"
#include "qvAWG/qvAWGCompilerLib/asm/AsmCommandsImpl.hpp"
#include "qvAWG/qvAWGCompilerLib/functions/CustomFunctions.hpp"
#include "qvAWG/qvAWGCompilerLib/optimize/AsmOptimize.hpp"
#include "qvAWG/qvAWGCompilerLib/parser/MivoParser.hpp"
#include "qvAWG/qvAWGCompilerLib/prefetch/Prefetch.hpp"
#include "qvAWG/qvAWGCompilerLib/timing/TimingAnalysis.hpp"
#include "qvAWG/qvAWGCompilerLib/scope/StaticResources.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/SampleWork.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/WaveformGenerator.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/Wavetable.hpp"
#include "qvAWG/qvAWGUtils/CompileThreadState.hpp"
#include "utils/scope_exit.hpp"

namespace vornak {

using namespace compiler_detail;

namespace {

// Thrown through the evaluators, as a cancel is (CompilationCancelled), when the evaluation
// cannot go on (too deep, too many steps) after its error has been reported at the line where
// it stopped.
struct EvaluationStopped {};

constexpr std::string_view DASHES = "-----------------------------------------------";

}  // namespace

std::string CompilerMessage::str() const {
  std::ostringstream out;
  switch (type) {
    case CM_ERROR:
      out << "Compiler Error";
      break;
    case CM_WARNING:
      out << "Warning";
      break;
    default:
      out << "Info";
      break;
  }
  if (line > 0) {
    out << " (line: " << line << "): ";
  } else {
    out << ": ";
  }
  out << message;
  return out.str();
}

std::vector<std::string> getListElements(const std::shared_ptr<Expression>& node,
                                         const std::shared_ptr<Resources>& scope) {
  if (!node) {
    return {};
  }
  switch (node->operationType) {
    case eARGLIST:
    case eDECLLIST:
    case ePARAMLIST:
    case eSTMTLIST: {
      std::vector<std::string> names;
      for (const auto& child : node->children) {
        const auto inner = getListElements(child, scope);
        names.insert(names.end(), inner.begin(), inner.end());
      }
      return names;
    }
    case eVARIABLE:
      return {node->name};
    default:
      return {std::string()};
  }
}

Compiler::Compiler(const AWGCompilerConfig& config_, const DeviceConstants& deviceConstants_,
                   std::shared_ptr<Wavetable> wavetable_)
    : config(config_),
      deviceConstants(deviceConstants_),
      wavetable(std::move(wavetable_)),
      timingReport(deviceConstants_),
      // Counted from the records the thread has made so far: `compile` starts the count anew.
      recordByteLimit_(CompileThreadState::current().recordBytes +
                       RECORD_BYTES_PER_INSTRUCTION * deviceConstants_.maxProgramLength) {
  const auto warn = [this](const std::string& text) { warningMessage(text, -1); };
  asmCommands = std::make_shared<AsmCommands>(config.deviceType, warn);
  waveformGenerator = std::make_shared<WaveformGenerator>(wavetable, warn);
  customFunctions = std::make_shared<CustomFunctions>(config, deviceConstants, wavetable,
                                                      waveformGenerator, asmCommands, warn);
  wavetable->setWarningCallback(
      [this](const std::string& text, std::int32_t line) { warningMessage(text, line); });
  wavetable->setWorkHook(
      [this](std::uint64_t samples, std::uint64_t quarters) { countSamples(samples, quarters); });
  parserContext.setErrorCallback([this](int line, const std::string& text) {
    compilerMessage(CompilerMessage::CM_ERROR, line, text);
    parserContext.setSyntaxError();
  });
}

Compiler::~Compiler() {
  // The wave table outlives this object in the driver; it must not call back into it.
  if (wavetable) {
    wavetable->setWarningCallback(&Wavetable::DummyWarning);
    wavetable->setWorkHook({});
  }
  // One entry per line or message of a program that may have millions.
  clearQuietly(sourceLines);
  clearQuietly(messages);
  clearQuietly(messageKeys_);
  clearQuietly(returnLabels);
}

std::string Compiler::unifyLineEndings(const std::string& text) const {
  if (text.find("\r\n") != std::string::npos) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
        continue;
      }
      out.push_back(text[i]);
    }
    return out;
  }
  if (text.find('\r') != std::string::npos) {
    std::string out = text;
    for (char& c : out) {
      if (c == '\r') {
        c = '\n';
      }
    }
    return out;
  }
  return text;
}

std::shared_ptr<Expression> Compiler::parse(const std::string& text) {
  parserContext.reset();
  parserContext.setCancel([this] { return cancelled(); });
  std::shared_ptr<Expression> root;
  try {
    root = parseMivo(text, parserContext);
  } catch (const CompilerException&) {
    throw CompilerException("Lexer error while parsing sequence");
  }
  if (parserContext.cancelled()) {
    throw CompilationCancelled();
  }
  if (parserContext.hadSyntaxError()) {
    throw CompilerException("Syntax error while parsing sequence");
  }
  // The lines of this text only: a second compilation must not annotate with the first's.
  sourceLines.clear();
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    pollCancel();
    sourceLines.push_back(line);
  }
  return root;
}

void Compiler::reset() {
  hadError = false;
  messages.clear();
}

bool Compiler::cancelled() {
  if (cancelRequested_) {
    return true;
  }
  if (auto callback = cancelCallback.lock()) {
    cancelRequested_ = callback->cancel();
  }
  return cancelRequested_;
}

void Compiler::stopOverBudget(const std::string& cause) {
  errorMessage("the program takes more than " + std::to_string(STEP_BUDGET) +
                   " steps to evaluate at compile time; " + cause + " compute too much here",
               lineNr);
  throw EvaluationStopped();
}

void Compiler::countStep() {
  if (++steps_ > STEP_BUDGET) {
    stopOverBudget("a recursive function or loops unrolled into one another");
  }
  if (std::uint64_t& copied = CompileThreadState::current().textBytesCopied; copied > 0) {
    const std::uint64_t bytes = std::exchange(copied, 0);
    countWork(bytes / TEXT_BYTES_PER_SAMPLE, "the strings copied");
  }
  if (CompileThreadState::current().recordBytes > recordByteLimit_) {
    errorMessage("the program's instructions take more than " +
                     std::to_string(recordByteLimit_ >> 20) + " MiB here (" +
                     std::to_string(RECORD_BYTES_PER_INSTRUCTION) + " bytes for each of the " +
                     std::to_string(deviceConstants.maxProgramLength) +
                     " instructions the sequencer's memory holds); it could never fit",
                 lineNr);
    throw EvaluationStopped();
  }
  if (cancelled()) {
    // Unwinds the whole walk: an evaluator handed an empty result would report its own
    // argument error, and so would every statement around it.
    throw CompilationCancelled();
  }
}

void Compiler::countWork(std::uint64_t samples, const char* cause) {
  if (evaluating_ && samples > 0) {
    samplesOfStep_ += samples;
    steps_ += samplesOfStep_ / SAMPLES_PER_STEP;
    samplesOfStep_ %= SAMPLES_PER_STEP;
    if (steps_ > STEP_BUDGET) {
      stopOverBudget(cause);
    }
  }
  if (cancelled()) {
    throw CompilationCancelled();
  }
}

void Compiler::countSamples(std::uint64_t samples, std::uint64_t quarters) {
  const std::uint64_t allowance = wavetable->waveMemorySamples();
  const std::uint64_t free =
      std::min(samples, allowance - std::min(allowance, samplesMade_));
  samplesMade_ += samples;
  countWork(sampleWork(quarters, samples - free), "the waves made");
}

void Compiler::enterUnroll() {
  if (unrollDepth_++ == 0) {
    unrollPasses_ = 0;
    unrollRefused_ = false;
  }
}

void Compiler::leaveUnroll() {
  --unrollDepth_;
}

bool Compiler::countUnrollPass() {
  if (unrollRefused_) {
    return false;
  }
  // As a single loop always counted: the cap's pass itself is still allowed.
  if (unrollPasses_++ <= config.maxUnrollIterations) {
    return true;
  }
  // Said once, where the cap was reached; the loops around it end without another word.
  unrollRefused_ = true;
  errorMessage(tableText(120));
  return false;
}

void Compiler::throwIfCancelled() {
  if (cancelled()) {
    throw CompilerException("Compilation cancelled");
  }
}

void Compiler::compile(const std::string& text) {
  const CancelScope asked(cancelCallback);
  try {
    compileProgram(text);
  } catch (const CompilationCancelled&) {
    throw CompilerException("Compilation cancelled");
  }
}

void Compiler::compileProgram(const std::string& text) {
  hadError = false;
  messages.clear();
  cancelRequested_ = false;
  if (config.deviceIndex >= config.channelGrouping) {
    throw CompilerException(tableMessage(39, config.deviceIndex, config.channelGrouping));
  }
  AsmList::Asm::createUniqueID(true);
  recordByteLimit_ = RECORD_BYTES_PER_INSTRUCTION * deviceConstants.maxProgramLength;
  if (auto progress = progressCallback.lock()) {
    progress->setProgress(0.0);
  }
  const std::uint64_t textLimit = TEXT_BYTES_PER_INSTRUCTION * deviceConstants.maxProgramLength;
  if (text.size() > textLimit) {
    const auto line =
        1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(textLimit), '\n');
    errorMessage("the program text is longer than " + std::to_string(textLimit) + " bytes here, " +
                     std::to_string(TEXT_BYTES_PER_INSTRUCTION / 4) +
                     " times the sequencer's instruction memory (" +
                     std::to_string(deviceConstants.maxProgramLength) +
                     " instructions of 4 bytes); it could never fit",
                 static_cast<std::int32_t>(line));
    throw CompilerException("Compiler error while parsing sequence");
  }
  std::shared_ptr<Expression> root = parse(unifyLineEndings(text));
  if (!root) {
    asmList = AsmList();
    return;
  }
  if (cancelled()) {
    throw CompilerException("Compilation cancelled");
  }
  if ((config.debugPrint & AWGCompilerConfig::PRINT_SYNTAX_TREE) != 0) {
    std::cout << "Generated Abstract Syntax Tree:\n" << DASHES << "\n";
    printAST(root, "");
  }

  auto staticScope = std::make_shared<StaticResources>(
      [this](const std::string& text) { warningMessage(text, -1); });
  staticScope->init(config, deviceConstants);
  auto globalScope = std::make_shared<GlobalResources>(staticScope);
  // Once nothing reads them any more, the syntax tree and the scopes (a tree per function, a
  // record per variable) are let go of piece by piece, asking for a cancel between the pieces:
  // freed whole, those of a long program take tens of milliseconds.
  const auto letGo = [&root, &globalScope] {
    globalScope->release(&pollCancel);
    compiler_detail::releaseTree(root);
  };
  customFunctions->rootResources = staticScope;
  // The thread keeps no memory of this compilation's results once it ends; a result held
  // beyond it keeps the pool it came from.
  const utils::ScopeExit resultsDone([] { CompileThreadState::current().resultPool.reset(); });

  // Nothing reads the timing report of a compilation without timing output, so it records
  // nothing: one element and link per statement is most of the evaluator's bookkeeping.
  std::optional<compiler_detail::ReportLock> unrecorded;
  if (config.timingOutput == 0) {
    unrecorded.emplace(timingReport);
  }
  Element start(Element::start, "", "global", 0);
  timingReport.addElement(start);
  timingReport.openLink(start, "", false);

  evalDepth = 0;
  steps_ = 0;
  samplesOfStep_ = 0;
  samplesMade_ = 0;
  // Copies made before this evaluation are none of its work.
  CompileThreadState::current().textBytesCopied = 0;
  std::shared_ptr<EvalResults> program;
  programList_ = root->operationType == eSTMTLIST ? root.get() : nullptr;
  const utils::ScopeExit walked([this] { programList_ = nullptr; });
  // Failures of values, kinds and scopes that no evaluator turned into a message end the walk;
  // they are reported where the walk stood.
  evaluating_ = true;
  const utils::ScopeExit evaluated([this] { evaluating_ = false; });
  try {
    program = evaluate(root, globalScope);
  } catch (const CompilationCancelled&) {
    // Reported below, after what was reported before the cancel.
    cancelRequested_ = true;
  } catch (const EvaluationStopped&) {
    // Reported where it stopped.
  } catch (const MemoryBoundException& e) {
    errorMessage(e.what());
  } catch (const std::bad_alloc&) {
    // Whatever was being made here did not fit into the memory left to the process.
    errorMessage("the process ran out of memory while this line was compiled");
  } catch (const ResourcesException& e) {
    errorMessage(e.what());
  } catch (const VarTypeException& e) {
    errorMessage(e.what());
  } catch (const ValueException& e) {
    errorMessage(e.what());
  } catch (const boost::numeric::bad_numeric_cast& e) {
    const bool positive = dynamic_cast<const boost::numeric::positive_overflow*>(&e) != nullptr;
    errorMessage(std::string("a value is out of the range of the sequencer's 32-bit numbers (") +
                 (positive ? "positive" : "negative") + " overflow)");
  } catch (const std::invalid_argument& e) {
    errorMessage(e.what());
  } catch (const std::out_of_range& e) {
    errorMessage(e.what());
  }
  evaluating_ = false;
  if (cancelRequested_) {
    throw CompilerException("Compilation cancelled");
  }
  if (hadError) {
    letGo();
    throw CompilerException("Compiler error while evaluating sequence");
  }
  if (!program) {
    program = newEvalResults();
  }

  Element end(Element::end, "", "global", 0);
  timingReport.closeLink(end, false);
  timingReport.addElement(end);

  asmCommands->currentLine = 0;
  // The program's records with two in front and three behind: the evaluated list keeps its
  // storage when it has room for them (see `AsmList::prepend`).
  AsmList front;
  front.append(asmCommands->asmLabel(Resources::newLabel("start")));

  Prefetch prefetch(config, deviceConstants, asmCommands, globalScope,
                    [this](const std::string& text) { warningMessage(text, -1); });
  prefetch.setCancelCallback(cancelCallback);
  AsmList::Asm load = asmCommands->asmLoadPlaceholder();
  load.timingElement = start.id;
  if (globalScope->hasMain() && mainNode) {
    load.id = mainNode->asmID;
    prefetch.mainNode(mainNode, &load);
  } else {
    prefetch.mainNode(program->node, &load);
  }
  front.append(load);
  asmList = std::move(program->asmList);
  program->asmList = AsmList();
  asmList.prepend(std::move(front), 3);
  asmList.append(asmCommands->WWVF());
  asmList.append(asmCommands->NOP());
  AsmList::Asm endRecord = asmCommands->END();
  endRecord.timingElement = end.id;
  asmList.append(endRecord);
  if (keepEvaluatedRecords) {
    evaluatedAsmList = asmList;
  }

  AsmOptimize optimizer(
      static_cast<int>(deviceConstants.registerCount), config.optMode,
      [this](const std::string& text, int line) { errorMessage(text, line); },
      [this](const std::string& text, int line) { infoMessage(text, line); });
  optimizer.cancelCallback = cancelCallback;
  asmList = optimizer.optimizePreWaveform(std::move(asmList));
  // The optimiser and the planner stop early on a cancel request and leave a partial
  // program behind, which must not become an image.
  throwIfCancelled();

  prefetch.preparePlays();
  // The wave table refuses waves that do not fit wave memory: a compile error like any other,
  // in the report and in the failure's text.
  try {
    wavetable->setUsedWaveforms(prefetch.getUsedWavesForDevice(config.deviceIndex));
    wavetable->assignWaveIndexImplicit();
    wavetable->alignWaveformSizes();
    if (config.fifoPlay != 0) {
      wavetable->assignWaveformAllocationSizes();
      prefetch.determineFixedWaves();
    }
    wavetable->updateWaveforms(config.directMemoryPlay != 0 && config.fifoPlay != 0,
                               deviceConstants.wavesMapped != 0);
  } catch (const WavetableException& e) {
    errorMessage(e.what(), std::max(e.line(), 0));
    throw CompilerException(e.what());
  } catch (const MemoryBoundException& e) {
    // A wave file first read here, past what the compilation may hold.
    errorMessage(e.what(), 0);
    throw CompilerException(e.what());
  }
  prefetch.placeLoads();
  if ((config.debugPrint & AWGCompilerConfig::PRINT_PREFETCH_TREE) != 0) {
    std::cout << "Generated Tree:\n" << DASHES << "\n";
    prefetch.print(nullptr, 0);
  }

  asmList = prefetch.fillInPlaceholders(std::move(asmList));
  throwIfCancelled();
  try {
    asmList = optimizer.optimizePostWaveform(std::move(asmList));
  } catch (const OptimizeException& e) {
    asmList = std::move(optimizer.list);
    errorMessage(e.what(), e.line() < 0 ? lineNr : e.line());
  }
  throwIfCancelled();
  if (config.deviceType == AWG_DEVICE_OSTREL || config.deviceType == AWG_DEVICE_TARVIK) {
    const AsmList unsync = asmCommands->unsyncOstrel();
    asmList.asmList.insert(asmList.asmList.begin(), unsync.begin(), unsync.end());
  }
  if (config.annotateSource != 0) {
    std::int32_t annotated = 0;
    for (auto& record : asmList) {
      const std::int32_t line = record.line;
      const auto command = record.assembler.command;
      if (line > 0 && line != annotated && static_cast<std::size_t>(line) <= sourceLines.size() &&
          !sourceLines[static_cast<std::size_t>(line) - 1].empty() &&
          command != Assembler::NONE && command != Assembler::NOP &&
          command != Assembler::LABEL) {
        record.assembler.comment =
            std::to_string(line) + ": " + sourceLines[static_cast<std::size_t>(line) - 1];
        annotated = line;
      } else if (line == 0) {
        annotated = 0;
      }
    }
  }
  if ((config.debugPrint & AWGCompilerConfig::PRINT_ASSEMBLY) != 0) {
    std::cout << "\nOutput file:\n" << DASHES << "\n";
    asmList.print(false);
  }
  if (hadError) {
    letGo();
    throw CompilerException("Compiler error while assembling output file");
  }
  if (config.timingOutput != 0) {
    timingReport.removeElements("-args");
    try {
      TimingAnalysis analysis(deviceConstants, asmList);
      analysis.run(timingReport, 0, Delay{0, 0, Delay::exact, 0}, -1);
      if ((config.debugPrint & AWGCompilerConfig::PRINT_TIMING) != 0) {
        std::cout << timingReport.JsonToBeautifulStr() << "\n";
      }
    } catch (const TimingAnalysisException& e) {
      // The report keeps what was measured until then; the program itself is fine.
      warningMessage(e.what(), lineNr);
    }
  }
  if ((config.debugPrint & AWGCompilerConfig::PRINT_SCOPES) != 0) {
    globalScope->printAll();
  }

  usedChannels = prefetch.getUsedChannels();
  fourChannelMode = prefetch.getUsedFourChannelMode();
  deviceSampleRateUsed = staticScope->usedDeviceSampleRate;
  // The program's result keeps a value of every statement and the waves they made: they go
  // one by one, asking as they go.
  while (!program->values.empty()) {
    pollCancel();
    program->values.pop_back();
  }
  while (!program->heldWaves.empty()) {
    pollCancel();
    program->heldWaves.pop_back();
  }
  letGo();
}

void Compiler::errorMessage(const std::string& text, std::int32_t line) {
  compilerMessage(CompilerMessage::CM_ERROR, line < 0 ? lineNr : line, text);
  hadError = true;
  ++errorCount_;
}

void Compiler::warningMessage(const std::string& text, std::int32_t line) {
  compilerMessage(CompilerMessage::CM_WARNING, line < 0 ? lineNr : line, text);
}

void Compiler::infoMessage(const std::string& text, std::int32_t line) {
  compilerMessage(CompilerMessage::CM_INFO, line < 0 ? lineNr : line, text);
}

void Compiler::compilerMessage(CompilerMessage::CompilerMessageType type, std::int32_t line,
                               const std::string& text) {
  std::string trimmed = text;
  if (!trimmed.empty() && trimmed.back() == '\n') {
    trimmed.pop_back();
  }
  // A message repeated on the same line is reported once; a set keeps that check constant
  // in time for programs with many messages.
  if (messages.empty()) {
    messageKeys_.clear();
    reportBytes_ = 0;
    reportFull_ = false;
    errorLeftOut_ = false;
  }
  // As the report writes it: "Compiler Error (line: 2147483647): ", the text and a line end.
  constexpr std::uint64_t frame = 36;
  const auto keep = [this, line](std::string text) {
    const std::uint64_t bytes = text.size() + frame;
    reportBytes_ += bytes;
    // The report's own copy and the copies the driver and the front door make.
    wavetable->holdMessage(bytes * (Wavetable::MESSAGE_COPIES - 1));
    messages.push_back(CompilerMessage{CompilerMessage::CM_ERROR, line, std::move(text)});
  };
  // The first error that finds no room in the report is reported all the same, as it fails
  // the compilation: its text cut to the room left, or to its first kilobyte.
  const auto cut = [this](std::string text) {
    const std::uint64_t room =
        Wavetable::REPORT_BYTES - std::min(Wavetable::REPORT_BYTES, reportBytes_ + 2 * frame);
    const std::uint64_t kept = std::max<std::uint64_t>(room, 1024);
    if (text.size() > kept) {
      const std::string told = " ... (" + std::to_string(text.size()) + " bytes in all)";
      text.resize(kept - told.size());
      text += told;
    }
    return text;
  };
  if (reportFull_) {
    if (type == CompilerMessage::CM_ERROR && !errorLeftOut_) {
      errorLeftOut_ = true;
      keep(cut(std::move(trimmed)));
    }
    return;
  }
  const std::uint64_t bytes = trimmed.size() + frame;
  if (reportBytes_ + bytes > Wavetable::REPORT_BYTES) {
    if (type == CompilerMessage::CM_ERROR) {
      errorLeftOut_ = true;
      keep(cut(std::move(trimmed)));
    }
    reportFull_ = true;
    messages.push_back(CompilerMessage{
        CompilerMessage::CM_WARNING, line,
        "the report holds " + std::to_string(Wavetable::REPORT_BYTES >> 20) +
            " MiB of messages; the later ones are left out"});
    return;
  }
  if (messages.size() == 4096) {
    // Room for as many messages as the report can hold at once: a set and a list of hundreds
    // of thousands rehashed or moved as they grow take tens of milliseconds each time.
    const std::size_t most = Wavetable::REPORT_BYTES / frame + 2;
    messageKeys_.reserve(most);
    messages.reserve(most);
  }
  if (!messageKeys_.insert(std::to_string(line) + '\n' + trimmed).second) {
    return;
  }
  reportBytes_ += bytes;
  // The set's key, the report's own copy and the copies the driver and the front door make.
  wavetable->holdMessage(bytes * (Wavetable::MESSAGE_COPIES - 1));
  messages.push_back(CompilerMessage{type, line, std::move(trimmed)});
}

void Compiler::parserMessage(std::int32_t line, const std::string& text) {
  compilerMessage(CompilerMessage::CM_ERROR, line, text);
  parserContext.setSyntaxError();
}

void Compiler::setLineNr(std::int32_t line) {
  lineNr = line;
  asmCommands->currentLine = line;
  wavetable->setCurrentLine(line);
}

void Compiler::setCancelCallback(std::weak_ptr<CancelCallback> callback) {
  cancelCallback = std::move(callback);
}

void Compiler::setProgressCallback(std::weak_ptr<ProgressCallback> callback) {
  progressCallback = std::move(callback);
}

std::vector<std::uint32_t> Compiler::getNodeAccessList() const {
  return customFunctions->nodeAccessList();
}

std::vector<int> Compiler::getChannelInfo() const {
  return {static_cast<int>(usedChannels), fourChannelMode ? 1 : 0};
}

std::string Compiler::getTimingJson() {
  return config.timingOutput != 0 ? timingReport.JsonToCompactStr() : std::string();
}

std::vector<std::uint32_t> Compiler::getLineMap(std::uint32_t startAddress) const {
  std::vector<std::uint32_t> map;
  std::uint32_t index = 0;
  std::uint32_t row = 1;
  for (const auto& record : asmList) {
    if (record.assembler.command == Assembler::NONE) {
      continue;
    }
    if (record.assembler.command == Assembler::LABEL) {
      ++row;
      continue;
    }
    map.push_back(startAddress + index);
    map.push_back(index);
    map.push_back(row);
    map.push_back(static_cast<std::uint32_t>(record.line));
    ++index;
    ++row;
  }
  return map;
}

void Compiler::printAST(const std::shared_ptr<Expression>& node, const std::string& indent) const {
  if (!node) {
    std::cout << "NULL\n";
    return;
  }
  std::cout << str(node->operationType);
  if (node->operationType == eOPERATOR) {
    std::cout << " (" << str(node->op) << ")";
  } else if (node->operationType == eCOMMAND) {
    std::cout << " (" << str(node->commandType) << ")";
  }
  if (!node->children.empty()) {
    std::cout << "  (line: " << node->line << ")\n";
    for (std::size_t i = 0; i < node->children.size(); ++i) {
      const bool last = i + 1 == node->children.size();
      std::cout << indent << (last ? "`-" : "|-");
      printAST(node->children[i], indent + (last ? "  " : "| "));
    }
    return;
  }
  switch (node->operationType) {
    case eVARIABLE:
      std::cout << " = " << node->name;
      if (node->declaredType != VAR_TYPE_NOTYPE) {
        std::cout << " (" << str(node->declaredType) << ")";
      }
      std::cout << (node->direction == eIN ? " [IN]"
                                            : (node->direction == eOUT ? " [OUT]" : " [INOUT]"));
      break;
    case eVARIABLETYPE:
      std::cout << " = " << str(node->declaredType);
      break;
    case eVALUE:
      if (node->declaredType == VAR_TYPE_STRING) {
        std::cout << " = " << node->name << " (STRING)";
      } else {
        std::cout << " = " << node->value << " (VALUE)";
      }
      break;
    default:
      std::cout << "????";
      break;
  }
  std::cout << "  (line: " << node->line << ")\n";
}

std::shared_ptr<EvalResults> Compiler::evaluate(std::shared_ptr<Expression> node,
                                                std::shared_ptr<Resources> scope) {
  if (!node) {
    return nullptr;
  }
  struct DepthGuard {
    std::uint64_t& depth;
    ~DepthGuard() { --depth; }
  } guard{++evalDepth};
  if (evalDepth >= RECURSION_LIMIT) {
    errorMessage("the program nests expressions, statements and function calls more than " +
                     std::to_string(RECURSION_LIMIT - 1) + " levels deep here",
                 lineOf(node, lineNr));
    throw EvaluationStopped();
  }
  setLineNr(node->line);
  countStep();
  switch (node->operationType) {
    case eCOMMAND:
      return evalCommand(node, scope);
    case eFUNCTION:
      return evalFunction(node, scope);
    case eFUNCTIONCALL:
      return evalFunctionCall(node, scope);
    case eVARIABLE:
      return evalVariable(node, scope);
    case eOPERATOR:
      return evalOperation(node, scope);
    case eARRAY:
      return evalArray(node, scope);
    case eARGLIST:
      return evalArgList(node, scope);
    case eDECLLIST:
      return evalDeclList(node, scope);
    case eSTMTLIST:
      return evalStmtList(node, scope);
    case eLABEL: {
      auto result = newEvalResults();
      const std::string label =
          (!node->children.empty() && node->children.front()) ? node->children.front()->name : "";
      result->asmList.append(asmCommands->asmLabel(label));
      return result;
    }
    case eVARIABLETYPE:
      return nullptr;
    case eVALUE:
      return evalValue(node);
    default:
      throw CompilerException("Internal compiler error: type " + str(node->operationType) +
                              " should never need to be evaluated.");
  }
}

}  // namespace vornak
