#pragma once

// Compiles Mivo programs for the evaluator's tests and describes the records it produced.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qvAWG/qvAWGCompilerLib/Compiler.hpp"
#include "qvAWG/qvAWGCompilerLib/asm/AsmCommands.hpp"
#include "qvAWG/qvAWGCompilerLib/functions/CustomFunctions.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Node.hpp"
#include "qvAWG/qvAWGCompilerLib/scope/Resources.hpp"
#include "qvAWG/qvAWGCompilerLib/scope/StaticResources.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/Wavetable.hpp"
#include "qvAWG/qvAWGDevice/DeviceConstants.hpp"
#include "support/asm_interpreter.hpp"

namespace vornak::test {

// The store with which a compiled program tells the instrument that the sequencer is ready;
// the prefetch planner puts it at the start of programs of the Pallun generation.
inline bool isReadyMarker(const AsmEvent& event) {
  constexpr std::int64_t ADDRESS_AWG_READY = 146;
  return event.mnemonic == "st" && event.operands.size() == 2 &&
         event.operands[1] == ADDRESS_AWG_READY;
}

// One compiler with everything it refers to. The configuration may be changed before `run`.
class MivoCompile {
public:
  explicit MivoCompile(AwgDeviceType type = AWG_DEVICE_PALLUN,
                       const std::function<void(AWGCompilerConfig&)>& configure = {}) {
    config.deviceType = type;
    if (configure) {
      configure(config);
    }
    constants = getDeviceConstants(type);
    wavetable = std::make_shared<Wavetable>(constants, 0, 0, "");
    compiler = std::make_unique<Compiler>(config, constants, wavetable);
  }

  // The text of the compiler exception, or empty when the program compiled.
  std::string run(const std::string& text) {
    try {
      compiler->compile(text);
      // What the encoder reads of the finished list.
      output.clear();
      for (const auto& record : compiler->getAsmList()) {
        if (!isDeleted(record)) {
          output.push_back(record.assembler);
        }
      }
      return "";
    } catch (const CompilerException& e) {
      return e.what();
    }
  }

  const AsmList& evaluated() const { return compiler->getEvaluatedAsmList(); }

  std::vector<std::string> messages(CompilerMessage::CompilerMessageType type) const {
    std::vector<std::string> texts;
    for (const auto& m : compiler->getCompileMessages()) {
      if (m.type == type) {
        texts.push_back(m.message);
      }
    }
    return texts;
  }
  std::vector<std::string> errors() const { return messages(CompilerMessage::CM_ERROR); }
  std::vector<std::string> warnings() const { return messages(CompilerMessage::CM_WARNING); }

  // "line: text" of every error.
  std::vector<std::string> errorLines() const {
    std::vector<std::string> texts;
    for (const auto& m : compiler->getCompileMessages()) {
      if (m.type == CompilerMessage::CM_ERROR) {
        texts.push_back(std::to_string(m.line) + ": " + m.message);
      }
    }
    return texts;
  }

  // A built-in for tests: setUserReg(index, value) stores the value to the user register.
  void addUserRegisterStore() {
    auto commands = compiler->asmCommands;
    compiler->getCustomFunctions()->registerFunction(
        "setUserReg", [commands](const CustomFunctions::Arguments& args,
                                 std::shared_ptr<Resources>) {
          auto result = std::make_shared<EvalResults>();
          const std::int32_t index = args.at(0).value.toInt();
          std::int32_t reg = args.at(1).reg;
          if (args.at(1).varType != VAR_TYPE_VAR) {
            reg = Resources::getRegister();
            result->asmList.append(commands->ADDI(reg, 0, args.at(1).value));
          }
          result->asmList.append(commands->SUSER(reg, index));
          return result;
        });
  }

  // A playWave for tests: one play record of the named wave.
  void addPlayWave() {
    auto commands = compiler->asmCommands;
    auto table = wavetable;
    compiler->getCustomFunctions()->registerFunction(
        "playWave", [commands, table](const CustomFunctions::Arguments& args,
                                      std::shared_ptr<Resources>) {
          auto result = std::make_shared<EvalResults>();
          auto waveform = table->getWaveform(args.at(0).value.toString());
          AsmList::Asm play =
              commands->asmPlay(waveform, false, false, false, -1, 0, false, -1, 0, -1, 0);
          result->node = play.node;
          result->asmList.append(play);
          return result;
        });
  }

  AWGCompilerConfig config;
  DeviceConstants constants;
  std::shared_ptr<Wavetable> wavetable;
  std::unique_ptr<Compiler> compiler;
  // The records of the last successful `run` that take a machine word or name a label.
  std::vector<Assembler> output;
};

// One line per record: the instruction text, "L:" for a label, "<kind>" for a placeholder.
inline std::vector<std::string> describe(const AsmList& list) {
  std::vector<std::string> lines;
  for (const auto& record : list) {
    const Assembler& a = record.assembler;
    if (a.command == Assembler::LABEL) {
      lines.push_back(a.label + ":");
    } else if (a.command == Assembler::NONE) {
      lines.push_back(record.node ? "<" + Node::type2str(record.node->type) + ">" : "<none>");
    } else {
      std::string text = a.str(false);
      if (!text.empty() && text.front() == '\t') {
        text.erase(0, 1);
      }
      lines.push_back(text);
    }
  }
  return lines;
}

// The evaluator on its own: a program's statements evaluated in a fresh global scope.
class MivoEvaluate {
public:
  MivoEvaluate() : compile(AWG_DEVICE_PALLUN) {
    staticScope = std::make_shared<StaticResources>([](const std::string&) {});
    staticScope->init(compile.config, compile.constants);
    global = std::make_shared<GlobalResources>(staticScope);
    compile.compiler->getCustomFunctions()->rootResources = staticScope;
  }

  std::shared_ptr<EvalResults> run(const std::string& text) {
    return compile.compiler->evaluate(compile.compiler->parse(text), global);
  }

  MivoCompile compile;
  std::shared_ptr<StaticResources> staticScope;
  std::shared_ptr<GlobalResources> global;
};

}  // namespace vornak::test
