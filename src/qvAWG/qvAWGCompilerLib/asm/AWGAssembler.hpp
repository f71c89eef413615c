#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qvAWG/qvAWGCompilerLib/base/AsmList.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Assembler.hpp"

namespace vornak {

struct AsmExpression;
struct DeviceConstants;
class AWGAssemblerImpl;

// The encoder: instruction records or assembly text to the sequencer's 32-bit machine words.
// Problems never stop an encoding midway; each becomes a message with its line, and the run
// fails once at its end. One object serves one program.
class AWGAssembler {
public:
  // `constants` must outlive the assembler.
  explicit AWGAssembler(const DeviceConstants& constants);
  ~AWGAssembler();
  AWGAssembler(const AWGAssembler&) = delete;
  AWGAssembler& operator=(const AWGAssembler&) = delete;

  void assembleAsmList(const std::vector<Assembler>& records);
  // Keeps the records for the listing instead of writing its lines at once.
  void assembleAsmList(std::vector<Assembler>&& records);
  // Reads the records of `list` in place, deleted ones left out; `list` must stay as it is
  // until the assembler is gone or runs again, for the listing is made from it when read.
  void assembleAsmList(const AsmList& list);
  void assembleString(const std::string& text);
  void assembleFile(const std::string& path);
  std::vector<std::shared_ptr<AsmExpression>> assembleStringToExpressionsVec(
      const std::string& text);

  const std::vector<std::uint32_t>& getOpcode() const;
  // "Assembler Error (line: N): text" lines; empty without messages.
  std::string getReport() const;
  // The listing as printOpcode writes it.
  std::string listing(std::uint32_t startAddress) const;
  void printOpcode(std::uint32_t startAddress) const;
  void setMemoryOffset(std::uint32_t offset);
  // A small program image of the words; nothing after a failed run.
  void writeToFile(const std::string& path);

private:
  std::unique_ptr<AWGAssemblerImpl> impl_;
};

}  // namespace vornak
