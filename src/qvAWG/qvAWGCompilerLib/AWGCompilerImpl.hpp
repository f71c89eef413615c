#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "qvAWG/qvAWGCompilerLib/Compiler.hpp"
#include "qvAWG/qvAWGCompilerLib/asm/AWGAssembler.hpp"
#include "qvAWG/qvAWGCompilerLib/elf/ElfWriter.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/Wavetable.hpp"
#include "qvAWG/qvAWGDevice/AWGCompilerConfig.hpp"
#include "qvAWG/qvAWGDevice/DeviceConstants.hpp"

namespace vornak {

class AWGCompilerImpl {
public:
  explicit AWGCompilerImpl(const AWGCompilerConfig& config);

  void compileFile(const std::string& path);
  void compileString(const std::string& text);
  void addWaveforms(const std::vector<std::string>& names);
  void writeToStream(std::ostream& stream, const std::string& name);
  void writeToString(std::string& image, const std::string& name, std::size_t spare);
  // Fills `writer` with the program's sections, waves included.
  void fillImage(ElfWriter& writer, const std::string& name);
  // A writer filled with the program, or none after a syntax error (which leaves no image).
  std::unique_ptr<ElfWriter> imageWriter(const std::string& name);
  // True once the cancel callback has answered true.
  bool cancelled() const;
  // Ends the compilation with "Compilation cancelled" when the cancel callback asks for it.
  void throwIfCancelled();
  // Reports that writing the image ran out of memory, and fails with that text.
  [[noreturn]] void failOutOfMemory();
  void writeToFile(const std::string& path);
  void writeAssemblerToFile(const std::string& path);
  std::string getAssemblerHeader(const std::string& title) const;
  std::string getCompileReport() const;

  std::string getJsonArguments(const std::string& name) const;
  std::string getJsonVersion() const;
  std::vector<std::uint32_t> getBinVersion() const;

  void setCancelCallback(std::weak_ptr<CancelCallback> callback);
  void setProgressCallback(std::weak_ptr<ProgressCallback> callback);

  // A copy: callers pass temporaries, and every stage below keeps a reference to it.
  AWGCompilerConfig configCopy;
  const AWGCompilerConfig* config;
  DeviceConstants constants;
  std::shared_ptr<Wavetable> wavetable;
  Compiler compiler;
  std::string sourceFileName;
  std::string source;
  std::string assemblyListing;
  std::vector<CompilerMessage> messages;
  std::unique_ptr<AWGAssembler> assembler;
  std::vector<std::uint32_t> opcode;
  std::vector<std::string> waveFiles;
  std::weak_ptr<CancelCallback> cancelCallback;
  std::weak_ptr<ProgressCallback> progressCallback;
};

}  // namespace vornak
