#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "qvAWG/qvAWGDevice/AWGCompilerConfig.hpp"
#include "utils/long_operation_callbacks.hpp"

namespace vornak {

class AWGCompilerImpl;
class CustomFunctions;

// Compiles one Mivo program for one AWG core and writes its program image and compile report.
// Made once per compilation; failures leave as QVAWGCompilerException, and the report keeps
// what was gathered up to the failure.
class AWGCompiler {
public:
  explicit AWGCompiler(const AWGCompilerConfig& config);
  ~AWGCompiler();
  AWGCompiler(const AWGCompiler&) = delete;
  AWGCompiler& operator=(const AWGCompiler&) = delete;

  void compileFile(const std::string& path);
  void compileString(const std::string& text);
  // Wave files or directories whose waves programs may name.
  void addWaveforms(const std::vector<std::string>& names);

  // The program image of the last compilation; `fileName` is recorded in it.
  void writeToStream(std::ostream& stream, const std::string& fileName);
  // The same image as its bytes, made exactly its size plus room for `spare` more bytes: the
  // image is made once, without the copies a stream takes.
  std::string writeToString(const std::string& fileName, std::size_t spare = 0);
  void writeToFile(const std::string& path);
  void writeAssemblerToFile(const std::string& path);

  void setCancelCallback(std::weak_ptr<CancelCallback> callback);
  void setProgressCallback(std::weak_ptr<ProgressCallback> callback);
  std::string getCompileReport() const;

  // The machine words of the last compilation.
  const std::vector<std::uint32_t>& getOpcode() const;
  // The assembly listing of the last compilation.
  const std::string& getAssemblyListing() const;
  // The built-in registry of the evaluator, for callers that extend the language.
  std::shared_ptr<CustomFunctions> getCustomFunctions() const;

private:
  std::unique_ptr<AWGCompilerImpl> impl_;
};

// The zlib stream (level 9) of `text`; `name` names the output in the error.
std::string compressSourceString(const std::string& text, const std::string& name);

}  // namespace vornak
