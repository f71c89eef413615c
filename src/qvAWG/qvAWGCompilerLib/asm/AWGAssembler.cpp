#include "qvAWG/qvAWGCompilerLib/asm/AWGAssembler.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>

#include <boost/unordered/unordered_flat_map.hpp>

#include "build_info.hpp"
#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "qvAWG/qvAWGCompilerLib/asm/AsmExpression.hpp"
#include "qvAWG/qvAWGCompilerLib/asm/AsmParserContext.hpp"
#include "qvAWG/qvAWGCompilerLib/asm/asm_parser.hpp"
#include "qvAWG/qvAWGCompilerLib/asm/asm_scanner.hpp"
#include "qvAWG/qvAWGCompilerLib/elf/ElfWriter.hpp"
#include "qvAWG/qvAWGDevice/DeviceConstants.hpp"
#include "qvAWG/qvAWGUtils/CompileThreadState.hpp"
#include "qvAWG/qvAWGUtils/ErrorMessages.hpp"

int asmparse(vornak::AsmParserContext* context, vornak::AsmExpression** result, void* scanner);

namespace vornak {

namespace {

using AsmNode = std::shared_ptr<AsmExpression>;

// The release as "major.minor".
std::string releaseVersion() {
  const std::string full = build::version;
  const auto first = full.find('.');
  if (first == std::string::npos) {
    return full;
  }
  return full.substr(0, full.find('.', first + 1));
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string commentOf(const std::string& line) {
  const auto pos = line.find("//");
  return pos == std::string::npos ? std::string() : line.substr(pos + 2);
}

}  // namespace

class AWGAssemblerImpl {
public:
  struct Message {
    std::uint64_t line = 0;
    std::string text;
  };

  explicit AWGAssemblerImpl(const DeviceConstants& deviceConstants)
      : constants(&deviceConstants) {}

  const DeviceConstants* constants;
  std::string fileName;
  std::string source;
  std::vector<std::uint32_t> opcode;
  std::uint32_t memoryOffset = 0;
  std::uint64_t currentLine = 0;
  std::vector<std::string> listing;
  std::vector<Message> messages;
  // Names in definition order; lookups by name give the first address defined.
  std::vector<std::pair<std::string, std::int32_t>> labelOrder;
  boost::unordered_flat_map<std::string, std::int32_t> labelAddresses;
  AsmParserContext context;

  void errorMessage(const std::string& text) {
    messages.push_back({currentLine, text});
    context.setSyntaxError();
  }
  void parserMessage(std::int32_t line, const std::string& text) {
    messages.push_back({static_cast<std::uint64_t>(static_cast<std::int64_t>(line)), text});
    context.setSyntaxError();
  }

  void beginRun() {
    context.clearSyntaxError();
    context.setErrorCallback(
        [this](std::int32_t line, const std::string& text) { parserMessage(line, text); });
    currentLine = 0;
  }

  std::string report() const {
    std::string text;
    for (const auto& message : messages) {
      text += "Assembler Error (line: " + std::to_string(message.line) + "): " + message.text +
              "\n";
    }
    return text;
  }

  // One argument of a command, as the encoder reads it from a tree's node or a record.
  struct Operand {
    AsmOperationType type;
    std::int32_t value;
    const std::string* name;
  };

  // The records of the runs since the listing was last written out; their lines are made
  // only when the listing is read.
  std::vector<Assembler> unlisted;
  // The same for a run that read a list in place.
  const AsmList* unlistedList = nullptr;
  // Reused for every command, so that encoding allocates nothing per instruction.
  std::vector<Operand> operands;

  AsmNode getAST(const std::string& line);
  void encode(const std::vector<std::pair<AsmNode, std::uint64_t>>& nodes);
  template <typename Records>
  void encodeRecords(const Records& records);
  std::uint32_t encodeCommand(Assembler::Command command, const std::vector<Operand>& args);
  void finishEncoding();
  void writeOutListing();

  std::uint32_t reg(const Operand& op);
  std::uint32_t val(const Operand& op, int bits);
};

AsmNode AWGAssemblerImpl::getAST(const std::string& line) {
  yyscan_t scanner = nullptr;
  if (asmlex_init_extra(&context, &scanner) != 0) {
    logging::detail::LogRecord record(logging::Severity::error);
    record << "Couldn't initialize asmParser\n";
    return nullptr;
  }
  // Released on every way out, a throwing scanner included.
  struct Session {
    yyscan_t scanner;
    YY_BUFFER_STATE buffer;
    ~Session() {
      asm_delete_buffer(buffer, scanner);
      asmlex_destroy(scanner);
    }
  } session{scanner, asm_scan_string(line.c_str(), scanner)};
  AsmExpression* result = nullptr;
  if (asmparse(&context, &result, session.scanner) != 0) {
    delete result;
    logging::detail::LogRecord record(logging::Severity::error);
    record << "asmParser error\n";
    return nullptr;
  }
  return AsmNode(result);
}

std::uint32_t AWGAssemblerImpl::reg(const Operand& op) {
  if (op.type == ASM_REG) {
    if (op.value >= 0 && static_cast<std::uint64_t>(op.value) < constants->registerCount) {
      return static_cast<std::uint32_t>(op.value);
    }
    errorMessage(ErrorMessages::format(static_cast<ErrorMessage_t>(3)));
    return 0;
  }
  errorMessage(ErrorMessages::format(static_cast<ErrorMessage_t>(8)));
  return 0;
}

std::uint32_t AWGAssemblerImpl::val(const Operand& op, int bits) {
  const std::uint32_t mask = (std::uint32_t{1} << bits) - 1;
  if (op.type == ASM_VALUE) {
    if (static_cast<std::int64_t>(op.value) <= static_cast<std::int64_t>(mask)) {
      // Negative values too narrow for the field would wrap into unrelated numbers.
      const std::int64_t lowest = -(std::int64_t{1} << (bits - 1));
      if (op.value >= lowest) {
        return static_cast<std::uint32_t>(op.value) & mask;
      }
    }
    errorMessage(ErrorMessages::format(MSG_VALUE_OUT_OF_RANGE, op.value, bits));
    return 0;
  }
  if (op.type == ASM_NAME) {
    const auto it = labelAddresses.find(*op.name);
    if (it == labelAddresses.end()) {
      errorMessage(ErrorMessages::format(static_cast<ErrorMessage_t>(117), *op.name));
      return 0;
    }
    return static_cast<std::uint32_t>(it->second) & mask;
  }
  errorMessage(ErrorMessages::format(static_cast<ErrorMessage_t>(9)));
  return 0;
}

std::uint32_t AWGAssemblerImpl::encodeCommand(Assembler::Command command,
                                              const std::vector<Operand>& args) {
  using A = Assembler;
  const std::uint32_t c = static_cast<std::uint32_t>(command);
  const std::size_t n = args.size();
  const auto mnemonic = [command] { return A::commandToString(command); };
  const auto arity = [&](int format, int expected) {
    errorMessage(ErrorMessages::format(static_cast<ErrorMessage_t>(7), mnemonic(), format,
                                       expected));
  };
  switch (A::getOpcodeType(command)) {
    case 0:
      if (n == 0) {
        return c;
      }
      arity(0, 0);
      return 0;
    case 1:
      if (n >= 2) {
        return c | reg(args[0]) << 24 | val(args[1], 20);
      }
      arity(1, 2);
      return 0;
    case 2:
      if (n == 4) {
        return c | reg(args[0]) << 24 | val(args[1], 8) << 16 | val(args[2], 8) << 8 |
               val(args[3], 8);
      }
      arity(2, 4);
      return 0;
    case 3: {
      if (command == A::NOP) {
        return 0x40000000;
      }
      if (n < 2) {
        errorMessage(
            ErrorMessages::format(static_cast<ErrorMessage_t>(4), mnemonic(), 3, 2, n));
        return 0;
      }
      const bool registerAlu = command == A::ADDR || command == A::SUBR || command == A::ANDR ||
                               command == A::ORR || command == A::XNORR || command == A::XORR;
      if (registerAlu && n != 2) {
        errorMessage(ErrorMessages::format(static_cast<ErrorMessage_t>(6)));
      }
      if (n == 3) {
        if (command == A::WVFS) {
          return (0x30u | val(args[0], 1)) << 24 | reg(args[1]) << 20 | val(args[2], 20);
        }
        return c | reg(args[0]) << 24 | reg(args[1]) << 20 | val(args[2], 20);
      }
      return c | reg(args[0]) << 24 | reg(args[1]) << 20;
    }
    case 4:
      if (n == 0) {
        if (command == A::WPRF || command == A::WWVF || command == A::TRAP ||
            command == A::IRPT || command == A::SYNC) {
          return c;
        }
        errorMessage(
            ErrorMessages::format(static_cast<ErrorMessage_t>(4), mnemonic(), 4, 1, 0));
        return 0;
      }
      if (n == 1) {
        switch (command) {
          case A::CWVF:
            return c | val(args[0], 24);
          case A::ST:
          case A::CWVFR:
            return c | reg(args[0]) << 20;
          case A::WTRIGI:
            return c | val(args[0], 5);
          case A::JMP:
            return c | val(args[0], 20);
          default:
            arity(4, 2);
            return 0;
        }
      }
      if (n == 2) {
        if (command == A::ST) {
          const std::uint32_t word = c | reg(args[0]) << 20;
          const std::uint32_t address = val(args[1], 20);
          if (address < constants->userRegisterCount) {
            return word | address;
          }
          errorMessage(ErrorMessages::format(static_cast<ErrorMessage_t>(10),
                                             constants->userRegisterCount));
          return word;
        }
        return c | reg(args[0]) << 20 | val(args[1], 20);
      }
      arity(4, 2);
      return c;
    case 5:
      if (n == 2) {
        return c | val(args[0], 14) << 14 | val(args[1], 14);
      }
      arity(5, 2);
      return 0;
    default:
      return 0;
  }
}

void AWGAssemblerImpl::encode(const std::vector<std::pair<AsmNode, std::uint64_t>>& nodes) {
  opcode.clear();
  labelOrder.clear();
  labelAddresses.clear();
  for (const auto& [node, line] : nodes) {
    if (node && node->label && labelAddresses.count(node->label->name) == 0) {
      labelAddresses.emplace(node->label->name, node->label->address);
      labelOrder.emplace_back(node->label->name, node->label->address);
    }
  }
  for (const auto& [node, line] : nodes) {
    currentLine = line;
    if (node && node->command == Assembler::LABEL) {
      continue;
    }
    if (!node || node->type != ASM_CMD || node->command == Assembler::NONE) {
      opcode.push_back(0);
      continue;
    }
    operands.clear();
    for (const AsmNode& arg : node->args) {
      operands.push_back({arg->type, arg->value, &arg->name});
    }
    opcode.push_back(encodeCommand(node->command, operands));
  }
  finishEncoding();
}

namespace {

// The records an encoding run reads: every record of a vector (a NONE record takes an empty
// word there), the records of a list that are not deleted.
template <typename F>
void forEachRecord(const std::vector<Assembler>& records, F&& visit) {
  for (const Assembler& record : records) {
    visit(record);
  }
}

template <typename F>
void forEachRecord(const AsmList& list, F&& visit) {
  for (const AsmList::Asm& entry : list) {
    if (!isDeleted(entry)) {
      visit(entry.assembler);
    }
  }
}

}  // namespace

// The records' operands in text order: lead values, registers, values, then the label.
template <typename Records>
void AWGAssemblerImpl::encodeRecords(const Records& records) {
  opcode.clear();
  labelOrder.clear();
  labelAddresses.clear();
  std::int32_t address = 0;
  forEachRecord(records, [&](const Assembler& record) {
    pollCancel();
    if (record.command != Assembler::LABEL) {
      ++address;
    } else if (labelAddresses.emplace(record.label, address).second) {
      labelOrder.emplace_back(record.label, address);
    }
  });
  opcode.reserve(records.size() + 1);
  std::uint64_t position = 0;
  forEachRecord(records, [&](const Assembler& record) {
    pollCancel();
    currentLine = ++position;
    if (record.command == Assembler::LABEL) {
      return;
    }
    if (record.command == Assembler::NONE) {
      opcode.push_back(0);
      return;
    }
    operands.clear();
    for (const std::int32_t value : record.leadValues) {
      operands.push_back({ASM_VALUE, value, nullptr});
    }
    for (const std::int32_t r : {record.dstReg, record.auxReg, record.srcReg}) {
      if (r >= 0) {
        operands.push_back({ASM_REG, r, nullptr});
      }
    }
    for (const std::int32_t value : record.values) {
      operands.push_back({ASM_VALUE, value, nullptr});
    }
    if (!record.label.empty()) {
      operands.push_back({ASM_NAME, 0, &record.label});
    }
    opcode.push_back(encodeCommand(record.command, operands));
  });
  finishEncoding();
}

void AWGAssemblerImpl::finishEncoding() {
  if (context.hadSyntaxError()) {
    std::cout << report() << std::endl;
    throw QVAWGCompilerException("Syntax error while assembling machine code");
  }
  if (!opcode.empty() && opcode.back() != 0) {
    opcode.push_back(0);
  }
}

AWGAssembler::AWGAssembler(const DeviceConstants& constants)
    : impl_(std::make_unique<AWGAssemblerImpl>(constants)) {}

AWGAssembler::~AWGAssembler() = default;

void AWGAssemblerImpl::writeOutListing() {
  const auto list = [this](const Assembler& record) {
    if (record.command != Assembler::LABEL) {
      listing.push_back(record.str(true));
    }
  };
  forEachRecord(unlisted, list);
  unlisted.clear();
  if (unlistedList != nullptr) {
    forEachRecord(*unlistedList, list);
    unlistedList = nullptr;
  }
}

void AWGAssembler::assembleAsmList(const AsmList& list) {
  impl_->beginRun();
  impl_->writeOutListing();
  impl_->unlistedList = &list;
  impl_->encodeRecords(list);
}

void AWGAssembler::assembleAsmList(const std::vector<Assembler>& records) {
  assembleAsmList(std::vector<Assembler>(records));
}

void AWGAssembler::assembleAsmList(std::vector<Assembler>&& records) {
  impl_->beginRun();
  impl_->writeOutListing();
  impl_->unlisted = std::move(records);
  impl_->encodeRecords(impl_->unlisted);
}

void AWGAssembler::assembleString(const std::string& text) {
  impl_->beginRun();
  impl_->writeOutListing();
  std::vector<std::pair<AsmNode, std::uint64_t>> nodes;
  for (const std::string& line : splitLines(text)) {
    AsmNode node = impl_->getAST(line);
    impl_->currentLine += 1;
    impl_->context.incrementLineNumber();
    if (node) {
      if (node->command != Assembler::LABEL) {
        impl_->listing.push_back(line);
      }
      nodes.emplace_back(node, impl_->currentLine);
    }
    impl_->context.endLineComment();
  }
  impl_->encode(nodes);
  impl_->context.cleanStringCopies();
}

void AWGAssembler::assembleFile(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    throw QVAWGCompilerException(ErrorMessages::format(static_cast<ErrorMessage_t>(110), path));
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  impl_->fileName = path;
  impl_->source = text.str();
  assembleString(impl_->source);
}

std::vector<std::shared_ptr<AsmExpression>> AWGAssembler::assembleStringToExpressionsVec(
    const std::string& text) {
  impl_->beginRun();
  impl_->writeOutListing();
  std::vector<AsmNode> result;
  for (const std::string& line : splitLines(text)) {
    AsmNode node = impl_->getAST(line);
    impl_->currentLine += 1;
    impl_->context.incrementLineNumber();
    if (node) {
      impl_->listing.push_back(line);
      node->comment = commentOf(line);
      result.push_back(node);
    } else if (impl_->context.isLineComment()) {
      impl_->listing.push_back(line);
      auto comment = std::make_shared<AsmExpression>();
      comment->type = ASM_CMD;
      comment->command = Assembler::COMMENT;
      comment->comment = commentOf(line);
      comment->value = impl_->context.programCounter();
      impl_->context.incrementProgramCounter();
      result.push_back(comment);
    }
    impl_->context.endLineComment();
  }
  impl_->context.cleanStringCopies();
  return result;
}

const std::vector<std::uint32_t>& AWGAssembler::getOpcode() const { return impl_->opcode; }

std::string AWGAssembler::getReport() const { return impl_->report(); }

std::string AWGAssembler::listing(std::uint32_t startAddress) const {
  impl_->writeOutListing();
  std::ostringstream out;
  const auto hex = [&out](std::uint32_t v) {
    out << std::hex << std::setw(8) << std::setfill('0') << v << std::dec;
  };
  for (std::size_t i = 0; i < impl_->opcode.size(); ++i) {
    for (const auto& [name, address] : impl_->labelOrder) {
      if (address == static_cast<std::int32_t>(i)) {
        out << name << "\n";
        break;
      }
    }
    const std::uint32_t word = impl_->opcode[i];
    if (i < impl_->listing.size()) {
      hex(startAddress + static_cast<std::uint32_t>(i));
      out << ": ";
      hex(word);
      out << " " << impl_->listing[i] << "\n";
    } else if (word == 0) {
      hex(startAddress + static_cast<std::uint32_t>(i));
      out << ": ";
      hex(word);
      out << " \tend\n";
    }
  }
  return out.str();
}

void AWGAssembler::printOpcode(std::uint32_t startAddress) const {
  std::cout << listing(startAddress);
}

void AWGAssembler::setMemoryOffset(std::uint32_t offset) { impl_->memoryOffset = offset; }

void AWGAssembler::writeToFile(const std::string& path) {
  if (impl_->context.hadSyntaxError() || impl_->opcode.empty()) {
    return;
  }
  ElfWriter writer(2);
  writer.setMemoryOffset(std::uint64_t{impl_->memoryOffset} + 128);
  writer.addCode(impl_->opcode);
  const std::string comment = "QV AWG Assembler Version " + releaseVersion();
  const std::string fileName = std::filesystem::path(impl_->fileName).filename().string();
  writer.addData(comment.data(), comment.size(), ".comment");
  writer.addData(fileName.data(), fileName.size(), ".filename");
  writer.addData(impl_->source.data(), impl_->source.size(), ".asm");
  impl_->opcode.clear();
  if (!writer.writeFile(path)) {
    throw QVAWGCompilerException(ErrorMessages::format(static_cast<ErrorMessage_t>(145), path));
  }
}

}  // namespace vornak
