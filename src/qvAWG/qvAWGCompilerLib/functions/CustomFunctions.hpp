#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qvAWG/qvAWGCompilerLib/base/EvalResults.hpp"
#include "qvAWG/qvAWGCompilerLib/functions/MathCompiler.hpp"
#include "qvAWG/qvAWGDevice/AWGCompilerConfig.hpp"
#include "qvAWG/qvAWGDevice/DeviceConstants.hpp"

namespace vornak {

class AsmCommands;
class NodeWriter;
class Resources;
class Wavetable;
class WaveformGenerator;

class CustomFunctionsException : public std::exception {
public:
  CustomFunctionsException() = default;
  explicit CustomFunctionsException(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override {
    return message_.empty() ? "CustomFunctions Exception" : message_.c_str();
  }
  const std::string& message() const noexcept { return message_; }

private:
  std::string message_;
};

// A built-in refuses one of its arguments. The evaluator fills in the argument's source text
// when it passes the exception on, so that the error can be reported where the user wrote it.
class CustomFunctionsValueException : public std::exception {
public:
  CustomFunctionsValueException(std::string message, std::uint64_t argumentIndex,
                                std::string argumentName = std::string())
      : message_(std::move(message)),
        argumentIndex_(argumentIndex),
        argumentName_(std::move(argumentName)) {}
  const char* what() const noexcept override {
    return message_.empty() ? "CustomFunctions Exception" : message_.c_str();
  }
  const std::string& message() const noexcept { return message_; }
  std::uint64_t argumentIndex() const noexcept { return argumentIndex_; }
  const std::string& argumentName() const noexcept { return argumentName_; }
  void setArgumentName(std::string name) { argumentName_ = std::move(name); }

private:
  std::string message_;
  std::uint64_t argumentIndex_ = 0;
  std::string argumentName_;
};

// The built-in functions of the sequencer language for one compilation: the registry of named
// built-ins, compile-time maths and the waveform generators, reached by name.
class CustomFunctions {
public:
  using Arguments = EvalResultValues;
  using BuiltinFunction =
      std::function<std::shared_ptr<EvalResults>(const Arguments&, std::shared_ptr<Resources>)>;
  using WarningCallback = std::function<void(const std::string&)>;

  CustomFunctions(const AWGCompilerConfig& config, const DeviceConstants& deviceConstants,
                  std::shared_ptr<Wavetable> wavetable,
                  std::shared_ptr<WaveformGenerator> waveformGenerator,
                  std::shared_ptr<AsmCommands> asmCommands, const WarningCallback& warningCallback);
  ~CustomFunctions();
  CustomFunctions(const CustomFunctions&) = delete;
  CustomFunctions& operator=(const CustomFunctions&) = delete;

  bool functionExists(const std::string& name) const;
  std::shared_ptr<EvalResults> call(const std::string& name, const Arguments& args,
                                    std::shared_ptr<Resources> resources);
  std::shared_ptr<EvalResults> generateWaveform(const std::string& name, const Arguments& args,
                                                std::shared_ptr<Resources> resources);
  void checkFunctionSupported(const std::string& name, AwgDeviceType mask) const;

  // Replaces (or adds) the built-in behind a language name.
  void registerFunction(const std::string& name, BuiltinFunction function);

  std::shared_ptr<EvalResults> generate(const Arguments& args,
                                        std::shared_ptr<Resources> resources);

  // The node writes of this compilation, bound to the current root scope. Made on first use.
  NodeWriter& nodeWriter();
  // Flat (address, width) pairs of the device registers the program writes.
  const std::vector<std::uint32_t>& nodeAccessList();

  // The names of the registry, in the order they are registered.
  static const std::vector<std::string>& registeredNames();

  const AWGCompilerConfig& config;
  const DeviceConstants& deviceConstants;
  // The static scope; set by the compiler before evaluation starts.
  std::shared_ptr<Resources> rootResources;
  std::shared_ptr<Wavetable> wavetable;
  // Waves made for cores the program does not compile; kept out of the shared table.
  std::shared_ptr<Wavetable> localWavetable;
  std::shared_ptr<WaveformGenerator> waveformGenerator;
  std::shared_ptr<AsmCommands> asmCommands;
  std::unordered_map<std::string, BuiltinFunction> functionTable;
  std::unordered_map<std::string, std::vector<std::string>> deprecatedFunctions;
  std::set<std::string> fifoIncompatibleFunctions;
  MathCompiler mathCompiler;
  std::unordered_set<std::string> indexedWaveNames;
  WarningCallback warningCallback;
  std::int32_t externalTriggering = 0;

private:
  std::unique_ptr<NodeWriter> nodeWriter_;
};

}  // namespace vornak
