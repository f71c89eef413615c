#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/container/small_vector.hpp>

namespace vornak {

// The values an instruction writes before its registers: none, or the one kind of a
// sample-count play. Held in the record itself, without a block of its own.
class LeadValues {
public:
  LeadValues() = default;
  LeadValues(std::initializer_list<std::int32_t> values) {
    for (const std::int32_t value : values) {
      push_back(value);
    }
  }

  // A second value is refused: no instruction has one.
  void push_back(std::int32_t value);
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return static_cast<std::size_t>(count_); }
  std::int32_t front() const { return value_; }
  const std::int32_t* begin() const { return &value_; }
  const std::int32_t* end() const { return &value_ + count_; }

private:
  std::int32_t value_ = 0;
  std::int32_t count_ = 0;
};

// Text that few records carry (a source annotation): held out of the record, so that every
// other record pays a pointer for it instead of a whole string.
class RecordText {
public:
  RecordText() = default;
  RecordText(const RecordText& other) { *this = other; }
  RecordText(RecordText&&) noexcept = default;
  RecordText& operator=(const RecordText& other) {
    if (this != &other) {
      text_ = other.text_ ? std::make_unique<std::string>(*other.text_) : nullptr;
    }
    return *this;
  }
  RecordText& operator=(RecordText&&) noexcept = default;
  ~RecordText() = default;
  // An empty text is no text.
  RecordText& operator=(std::string text) {
    text_ = text.empty() ? nullptr : std::make_unique<std::string>(std::move(text));
    return *this;
  }

  bool empty() const { return !text_; }
  const std::string& str() const;

private:
  std::unique_ptr<std::string> text_;
};

// One instruction record as every back-end stage passes it around: a command word and its
// operands. Registers are numbered; -1 means "no register", and R0 always reads zero.
struct Assembler {
  // A command word. Real instructions carry the word the encoder starts from (the opcode in
  // the top bits); NONE, LABEL, MESSAGE and COMMENT are pseudo-commands that never reach the
  // instrument.
  enum Command : std::uint32_t {
    END = 0x00000000,
    NOP = 0x00000001,
    PRF = 0x10000000,
    WVF = 0x20000000,
    WVFI = 0x30000000,
    WVFS = 0x30000001,
    ADDI = 0x40000000,
    ADDIU = 0x50000000,
    ADDR = 0x60000000,
    SUBR = 0x60000001,
    ANDR = 0x60000002,
    ORR = 0x60000003,
    XNORR = 0x60000004,
    SSL = 0x60000005,
    SSR = 0x60000006,
    XORR = 0x60000007,
    ANDI = 0x70000000,
    ANDIU = 0x80000000,
    ORI = 0x90000000,
    ORIU = 0xA0000000,
    XNORI = 0xB0000000,
    XNORIU = 0xC0000000,
    LD = 0xD0000000,
    WTRIG = 0xE0000000,
    WPRF = 0xF0000000,  // also "wwvfq"
    WWVF = 0xF1000000,
    CWVF = 0xF2000000,
    BRZ = 0xF3000000,
    BRNZ = 0xF4000000,
    BRGZ = 0xF5000000,
    ST = 0xF6000000,
    TRAP = 0xF7000000,
    IRPT = 0xF8000000,
    CWVFR = 0xF9000000,
    WVFE = 0xFA000000,
    WVFEI = 0xFB000000,
    WVFET = 0xFC000000,
    WTRIGI = 0xFD000000,
    JMP = 0xFE000000,
    SYNC = 0xFF000000,
    // Pseudo-commands.
    LABEL = 2,          // `label` holds the label name
    MESSAGE = 3,        // `label` holds "e" or "i" and the text of a user message
    COMMENT = 4,        // only in the assembly reader's expression trees
    NONE = 0xFFFFFFFF,  // an empty record, or a placeholder when a node is attached
  };

  // The kind of a sample-count play, stored as the "wvfs" record's only lead value.
  enum PlayDummyType : std::int32_t {
    PLAY_DUMMY_0 = 0,
    PLAY_DUMMY_1 = 1,
  };

  // The four words first, so that the record packs without padding; then what the passes
  // over a whole list read (the command, the registers and the label), so that a pass reads
  // as few cache lines of each record as it can.
  Command command = NONE;
  // Third register in text order.
  std::int32_t srcReg = -1;
  // First register in text order.
  std::int32_t dstReg = -1;
  // Second register in text order; operand and result of the register ALU operations.
  std::int32_t auxReg = -1;
  std::string label;
  // Held inline: nearly every instruction has one value, and records are copied and moved
  // through every stage, so a heap block per record would cost an allocation at each copy.
  boost::container::small_vector<std::int32_t, 2> values;
  // Values written before the registers.
  LeadValues leadValues;
  RecordText comment;

  // One line of assembly text without a line end.
  std::string str(bool withComment) const;

  // Lower-case mnemonic to command word, one entry per mnemonic. Built on first use (at the
  // latest during static initialisation), so other static tables may already read it.
  static const std::map<std::string, Command>& commandTable();
  static const std::map<std::string, Command>& cmdMap;

  // The first mnemonic in key order with this word; "" for a word without one.
  static std::string commandToString(Command command);
  // Any letter case; NONE when the text is not a mnemonic.
  static Command commandFromString(const std::string& text);
  // Instruction format (encoder) of the command.
  static int getOpcodeType(Command command);
  // Sequencer cycles one execution takes.
  static int getCycles(Command command);
  // Register slots touched: bit 0 reads `srcReg`, bit 1 writes `dstReg`; types 1 and 7 read
  // `auxReg`, and type 7 writes its result there.
  static int getCmdType(Command command);
  // Register slots used: 1 src, 2 dst, 3 aux and src, 4 dst and src, 0 none.
  static int getRegisterOrder(Command command);

  static bool isBranch(Command command) {
    return command == BRZ || command == BRNZ || command == BRGZ || command == JMP;
  }
};

}  // namespace vornak
