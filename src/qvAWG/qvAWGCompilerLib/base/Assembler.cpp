#include "qvAWG/qvAWGCompilerLib/base/Assembler.hpp"

#include <charconv>
#include <iterator>
#include <stdexcept>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include "foundation/never_destroyed.hpp"

namespace vornak {

namespace {

struct Classification {
  int opcodeType;
  int cycles;
  int cmdType;
  int registerOrder;
};

const boost::unordered_flat_map<Assembler::Command, Classification>& classifications() {
  using A = Assembler;
  static const auto& table = neverDestroyed<boost::unordered_flat_map<A::Command, Classification>>({
      {A::END, {0, 0, 0, 0}},    {A::NOP, {3, 1, 0, 0}},    {A::PRF, {3, 1, 1, 3}},
      {A::WVF, {3, 1, 1, 3}},    {A::WVFI, {3, 1, 1, 3}},   {A::WVFS, {3, 1, 1, 1}},
      {A::ADDI, {3, 1, 3, 4}},   {A::ADDIU, {3, 1, 3, 4}},  {A::ADDR, {3, 1, 7, 3}},
      {A::SUBR, {3, 1, 7, 3}},   {A::ANDR, {3, 1, 7, 3}},   {A::ORR, {3, 1, 7, 3}},
      {A::XNORR, {3, 1, 7, 3}},  {A::SSL, {3, 1, 7, 3}},    {A::SSR, {3, 1, 7, 3}},
      {A::XORR, {3, 1, 7, 3}},   {A::ANDI, {3, 1, 3, 4}},   {A::ANDIU, {3, 1, 3, 4}},
      {A::ORI, {3, 1, 3, 4}},    {A::ORIU, {3, 1, 3, 4}},   {A::XNORI, {3, 1, 3, 4}},
      {A::XNORIU, {3, 1, 3, 4}}, {A::LD, {1, 1, 2, 2}},     {A::WTRIG, {3, 1, 1, 3}},
      {A::WPRF, {4, 1, 0, 0}},   {A::WWVF, {4, 1, 0, 0}},   {A::CWVF, {4, 1, 0, 0}},
      {A::BRZ, {4, 3, 1, 1}},    {A::BRNZ, {4, 3, 1, 1}},   {A::BRGZ, {4, 3, 1, 1}},
      {A::ST, {4, 1, 1, 1}},     {A::TRAP, {4, 1, 0, 0}},   {A::IRPT, {4, 1, 0, 0}},
      {A::CWVFR, {4, 1, 1, 1}},  {A::WVFE, {4, 1, 1, 1}},   {A::WVFEI, {4, 1, 1, 0}},
      {A::WVFET, {4, 1, 1, 1}},  {A::WTRIGI, {4, 1, 0, 0}}, {A::JMP, {4, 1, 0, 0}},
      {A::SYNC, {4, 1, 0, 0}},
  });
  return table;
}

Classification classify(Assembler::Command command) {
  const auto& table = classifications();
  const auto it = table.find(command);
  return it == table.end() ? Classification{0, 0, 0, 0} : it->second;
}

}  // namespace

const std::map<std::string, Assembler::Command>& Assembler::commandTable() {
  static const auto& table = neverDestroyed<std::map<std::string, Command>>({
      {"end", END},     {"nop", NOP},       {"prf", PRF},     {"wvf", WVF},       {"wvfi", WVFI},
      {"wvfs", WVFS},   {"addi", ADDI},     {"addiu", ADDIU}, {"addr", ADDR},     {"subr", SUBR},
      {"andr", ANDR},   {"orr", ORR},       {"xnorr", XNORR}, {"ssl", SSL},       {"ssr", SSR},
      {"xorr", XORR},   {"andi", ANDI},     {"andiu", ANDIU}, {"ori", ORI},       {"oriu", ORIU},
      {"xnori", XNORI}, {"xnoriu", XNORIU}, {"ld", LD},       {"wtrig", WTRIG},   {"wprf", WPRF},
      {"wwvfq", WPRF},  {"wwvf", WWVF},     {"cwvf", CWVF},   {"brz", BRZ},       {"brnz", BRNZ},
      {"brgz", BRGZ},   {"st", ST},         {"trap", TRAP},   {"irpt", IRPT},     {"cwvfr", CWVFR},
      {"wvfe", WVFE},   {"wvfei", WVFEI},   {"wvfet", WVFET}, {"wtrigi", WTRIGI}, {"jmp", JMP},
      {"sync", SYNC},
  });
  return table;
}

const std::map<std::string, Assembler::Command>& Assembler::cmdMap = Assembler::commandTable();

std::string Assembler::commandToString(Command command) {
  // Every record printed asks this: the first mnemonic of each word is looked up once.
  static const auto& mnemonics = neverDestroyed<boost::unordered_flat_map<Command, std::string>>([] {
    boost::unordered_flat_map<Command, std::string> firsts;
    for (const auto& [mnemonic, word] : commandTable()) {
      firsts.emplace(word, mnemonic);
    }
    return firsts;
  }());
  const auto found = mnemonics.find(command);
  return found == mnemonics.end() ? std::string() : found->second;
}

Assembler::Command Assembler::commandFromString(const std::string& text) {
  const auto& table = commandTable();
  const auto it = table.find(boost::algorithm::to_lower_copy(text, std::locale::classic()));
  return it == table.end() ? NONE : it->second;
}

int Assembler::getOpcodeType(Command command) { return classify(command).opcodeType; }
int Assembler::getCycles(Command command) { return classify(command).cycles; }
int Assembler::getCmdType(Command command) { return classify(command).cmdType; }
int Assembler::getRegisterOrder(Command command) { return classify(command).registerOrder; }

void LeadValues::push_back(std::int32_t value) {
  if (count_ != 0) {
    throw std::length_error("an instruction has at most one lead value");
  }
  value_ = value;
  count_ = 1;
}

const std::string& RecordText::str() const {
  static const auto& none = neverDestroyed<std::string>();
  return text_ ? *text_ : none;
}

std::string Assembler::str(bool withComment) const {
  if (command == LABEL) {
    return label + ":";
  }
  std::string text = "\t" + commandToString(command);
  // Numbers are written in place rather than through a string each.
  const auto number = [&text](const char* before, std::int32_t value) {
    char digits[16];
    const auto written = std::to_chars(std::begin(digits), std::end(digits), value);
    text += before;
    text.append(digits, written.ptr);
    text += ',';
  };
  for (const std::int32_t value : leadValues) {
    number(" ", value);
  }
  for (const std::int32_t reg : {dstReg, auxReg, srcReg}) {
    if (reg >= 0) {
      number(" R", reg);
    }
  }
  for (const std::int32_t value : values) {
    number(" ", value);
  }
  if (!label.empty()) {
    text += " " + label;
  }
  if (!text.empty() && text.back() == ',') {
    text.pop_back();
  }
  if (withComment && !comment.empty()) {
    if (text.size() < 25) {
      text.resize(25, ' ');
    }
    text += "// " + comment.str();
  }
  return text;
}

}  // namespace vornak
