/*
 * Provides the built-ins for registers, DIO, node values, seeding and messages, and enters them in
 * the registry together with the oscillator and readout groups. A typical body first checks device
 * support and arguments, then appends instructions to a new result and returns it, so a refused
 * call yields no result. setInt and setDouble leave their instructions to the node writer, and
 * error and info turn their arguments into text while compiling. Instructions run in the order
 * they are appended, so the order of the append calls matters.
 */
#include "qvAWG/qvAWGCompilerLib/functions/DeviceFunctions.hpp"

#include <algorithm>
#include <cmath>
#include <random>
#include <string_view>
#include <vector>

#include <boost/format.hpp>

#include "qvAWG/qvAWGCompilerLib/functions/DeviceFunctionsInternal.hpp"
#include "qvAWG/qvAWGCompilerLib/nodemaps/NodeMap.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/Wavetable.hpp"
#include "qvAWG/qvAWGUtils/CompileThreadState.hpp"

namespace vornak {

namespace device {

namespace {

// User registers and sequencer addresses of the register built-ins.
constexpr std::int32_t USER_REG_LAST = 15;
// This register and the next lie above USER_REG_LAST, so an index that passed the range check
// cannot name them.
constexpr std::int32_t USER_REG_NOTIFY_COMMAND = 16;
constexpr std::int32_t USER_REG_NOTIFY_OPERAND = 17;
constexpr std::int32_t NOTIFY_USER_REG_WRITTEN = 11;
constexpr const char* DIO_OUTPUT_NODE = "_/dios/0/output";

// A user-register index; parameters of a function being checked are not range-checked.
std::int32_t userRegisterIndex(const EvalResultValue& arg, int refusal) {
  const std::int32_t index = arg.value.toInt();
  // The unsigned comparison catches negative values in the same test: -1 becomes 4294967295, which
  // is above 15.
  if (!isArgument(arg) &&
      static_cast<std::uint32_t>(index) > static_cast<std::uint32_t>(USER_REG_LAST)) {
    throw CustomFunctionsValueException(tableText(refusal), 1);
  }
  return index;
}

void appendGroupSync(const CustomFunctions& functions, EvalResults& results) {
  // A single group has nothing to synchronise with, so no instruction is added for it.
  if (functions.config.channelGrouping >= 2) {
    appendSyncCommand(*functions.asmCommands, functions.config.deviceType, results);
  }
}

ResultPtr setDIO(CustomFunctions& f, const Arguments& args) {
  // Claimed before anything else, so a program already using the other kind of triggering is
  // refused even if the arguments are right.
  builtins::setExternalTriggering(f, builtins::EXTERNAL_TRIGGERING_DIO);
  if (args.size() != 1) {
    refuseWith(64, "setDIO");
  }
  auto results = voidResult();
  const EvalResultValue& arg = args[0];
  if (isVar(arg)) {
    results->asmList.append(f.asmCommands->SDIO(arg.reg));
  } else if (isConstant(arg)) {
    // loadConstant appends its own instructions to the result, so it has to run before SDIO, which
    // reads the register.
    const std::int32_t reg = loadConstant(*f.asmCommands, *results, arg.value.toInt());
    results->asmList.append(f.asmCommands->SDIO(reg));
  } else {
    refuseWith(64, "setDIO");
  }
  // Lists the DIO output among the nodes the program writes, since SDIO itself names no node.
  recordNodeAccess(f, DIO_OUTPUT_NODE);
  return results;
}

ResultPtr readDIO(CustomFunctions& f, const Arguments& args, const char* name, bool latched) {
  builtins::setExternalTriggering(f, builtins::EXTERNAL_TRIGGERING_DIO);
  if (!args.empty()) {
    refuseWith(63, name);
  }
  const std::int32_t reg = Resources::getRegister();
  // The result is a run-time variable in the register that the instruction below fills.
  auto results = varResult(reg);
  results->asmList.append(latched ? f.asmCommands->LDIOTRIG(reg) : f.asmCommands->LDIO(reg));
  return results;
}

ResultPtr setID(CustomFunctions& f, const Arguments& args) {
  f.checkFunctionSupported("setID", static_cast<AwgDeviceType>(MASK_ALL_BUT_MORSK_QA));
  if (args.size() != 1) {
    refuseWith(64, "setID");
  }
  auto results = newEvalResults();
  const EvalResultValue& arg = args[0];
  // As in setDIO, a variable's register is used directly and a constant is loaded first.
  if (isVar(arg)) {
    results->asmList.append(f.asmCommands->SID(arg.reg));
  } else if (isConstant(arg)) {
    const std::int32_t reg = loadConstant(*f.asmCommands, *results, arg.value.toInt());
    results->asmList.append(f.asmCommands->SID(reg));
  } else {
    refuseWith(64, "setID");
  }
  return results;
}

ResultPtr setUserReg(CustomFunctions& f, const Arguments& args) {
  f.checkFunctionSupported("setUserReg", static_cast<AwgDeviceType>(MASK_ALL));
  if (args.size() != 2) {
    refuse(196);
  }
  // The index becomes part of the SUSER instruction, so it must be known at compile time; only the
  // value to write may be a variable.
  if (!isConstant(args[0])) {
    refuse(194);
  }
  const std::int32_t index = userRegisterIndex(args[0], 195);
  auto results = voidResult();
  const AsmCommands& cmd = *f.asmCommands;
  // Needed for a variable value too, because the notification below loads its numbers into this
  // register.
  const std::int32_t reg = Resources::getRegister();
  std::int32_t source = reg;
  if (isVar(args[1])) {
    source = args[1].reg;
  } else if (isConstant(args[1])) {
    results->asmList.append(cmd.ADDI(reg, 0, args[1].value.toInt()));
  } else {
    refuse(197);
  }
  // The value must be written before reg is reused, as a constant value sits in reg itself.
  // setUserReg(3, 7) loads 7 and writes user register 3, then writes 11 to register 16 and 3 to
  // register 17.
  results->asmList.append(cmd.SUSER(source, index));
  // Tells the instrument which user register changed, so that its node follows.
  results->asmList.append(cmd.ADDI(reg, 0, NOTIFY_USER_REG_WRITTEN));
  results->asmList.append(cmd.SUSER(reg, USER_REG_NOTIFY_COMMAND));
  results->asmList.append(cmd.ADDI(reg, 0, index));
  results->asmList.append(cmd.SUSER(reg, USER_REG_NOTIFY_OPERAND));
  if (f.config.deviceType == AWG_DEVICE_PALLUN) {
    const std::int32_t readBack = Resources::getRegister();
    results->asmList.append(cmd.LUSER(readBack, 0));
    results->asmList.append(cmd.SUSER(readBack, 0));
  }
  // Follows both notification writes, so the code and the index are in place when it executes.
  results->asmList.append(cmd.TRAP());
  appendGroupSync(f, *results);
  return results;
}

ResultPtr getUserReg(CustomFunctions& f, const Arguments& args) {
  f.checkFunctionSupported("getUserReg", static_cast<AwgDeviceType>(MASK_ALL));
  if (args.size() != 1) {
    refuse(101);
  }
  if (!isConstant(args[0])) {
    refuseWith(59, "getUserReg");
  }
  const std::int32_t index = userRegisterIndex(args[0], 102);
  const std::int32_t reg = Resources::getRegister();
  auto results = varResult(reg);
  // The read comes first; on Pallun a delay taken from the device constants is then written to the
  // wait-cycle register.
  results->asmList.append(f.asmCommands->LUSER(reg, index));
  if (f.config.deviceType == AWG_DEVICE_PALLUN) {
    const auto cycles = static_cast<std::int32_t>(f.deviceConstants.userRegReadDelayCycles);
    const std::int32_t delay = loadConstant(*f.asmCommands, *results, cycles);
    results->asmList.append(f.asmCommands->SUSER(delay, USER_REG_WAIT_CYCLES));
  }
  appendGroupSync(f, *results);
  return results;
}

// setInt and setDouble differ only in their messages and the optional third value.
ResultPtr writeNode(CustomFunctions& f, const Arguments& args, bool isDouble) {
  const std::string name = isDouble ? "setDouble" : "setInt";
  f.checkFunctionSupported(name, static_cast<AwgDeviceType>(MASK_OSTREL_PALLUN_TARVIK));
  // setInt takes exactly a path and a value; setDouble accepts an optional third value.
  if (isDouble ? (args.size() != 2 && args.size() != 3) : args.size() != 2) {
    refuse(isDouble ? 181 : 185);
  }
  if (args[0].varType != VAR_TYPE_STRING) {
    refuseWith(isDouble ? 182 : 186, str(args[0].varType));
  }
  if (!isVar(args[1]) && !isConstant(args[1])) {
    refuseWith(isDouble ? 183 : 187, str(args[1].varType));
  }
  // Stands in when no third value is given, and is passed for setInt as well.
  EvalResultValue third{VAR_TYPE_CONST, VAR_SUB_TYPE_NONE, Value(1.0), -1};
  if (args.size() == 3) {
    if (!isConstant(args[2])) {
      refuseWith(184, str(args[2].varType));
    }
    third = args[2];
  }
  checkSingleDeviceGrouping(f, name);
  // The step is built by the node writer, which needs the root scope that nodeWriter() binds on
  // each call.
  return nodeWriteStep(
      [&] { return f.nodeWriter().writeToNode(args[0], args[1], third, NodeWriteSite{name, 1}); });
}

ResultPtr randomSeed(CustomFunctions& f, const Arguments& args) {
  f.checkFunctionSupported("randomSeed", static_cast<AwgDeviceType>(MASK_ALL_BUT_MORSK_QA));
  if (!args.empty()) {
    refuseWith(166, "randomSeed", 0, args.size());
  }
  std::random_device device("/dev/urandom");
  // Two 32-bit draws make one 64-bit seed. The cast comes before the shift because shifting a
  // 32-bit value by 32 is undefined.
  const std::uint64_t seed = (static_cast<std::uint64_t>(device()) << 32) | device();
  // Acts during compilation on the current state's generator; the program gets no instruction from
  // it.
  CompileThreadState::current().random_i.seed(seed);
  return newEvalResults();
}

// Bytes the formatter may make of one value: a string its text; a number at most what a double
// takes in fixed notation (309 digits, a sign and a point) besides its precision.
constexpr std::uint64_t NUMBER_BYTES = 320;
// Widths and precisions beyond this are summed as this: far more than any bound, and the
// sums of a text of 8 MB of them cannot overflow.
constexpr std::uint64_t HUGE_WIDTH = std::uint64_t{1} << 40;

// A plain range test, independent of the locale and valid for negative char values, which
// std::isdigit does not accept.
bool isFormatDigit(char c) { return c >= '0' && c <= '9'; }

// The most bytes `format` can make with values of `valueBytes` each: its own text, and for each
// directive the value it shows with every number of the directive (width, precision, column of
// a tabulation, position) added, as the formatter pads to any of them.
std::uint64_t formattedBound(std::string_view format, const std::vector<std::uint64_t>& valueBytes) {
  // Used for a directive whose position matches no value, so that the bound does not come out too
  // low.
  const std::uint64_t widest =
      valueBytes.empty() ? 0 : *std::max_element(valueBytes.begin(), valueBytes.end());
  // Example: "%1$5.2f" with one number counts 7 bytes of text, 1 + 5 + 2 for its numbers, 320 for
  // the value and 320 on top, 655 in all.
  std::uint64_t total = format.size();
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      continue;
    }
    // An escaped percent sign shows no value, and its bytes are already in the format's size.
    if (i + 1 < format.size() && format[i + 1] == '%') {
      ++i;
      continue;
    }
    // The directive's text: between bars, or up to its conversion letter or closing '%'.
    std::size_t start = i + 1;
    std::size_t end = start;
    if (start < format.size() && format[start] == '|') {
      ++start;
      end = format.find('|', start);
      // Without a closing bar the directive is taken to run to the end of the text.
      end = end == std::string_view::npos ? format.size() : end;
    } else {
      const std::string_view inner = "0123456789$.-+ #'_=*hlLqjzt";
      while (end < format.size() && inner.find(format[end]) != std::string_view::npos) {
        ++end;
      }
    }
    const bool barred = start > i + 1;
    const std::string_view spec = format.substr(start, end - start);
    std::uint64_t numbers = 0;
    std::uint64_t number = 0;
    // Goes one step past the end so that a number standing last in the directive is added too.
    for (std::size_t k = 0; k <= spec.size(); ++k) {
      if (k < spec.size() && isFormatDigit(spec[k])) {
        // Capping after each digit keeps the product far below 64 bits, however many digits the
        // text has.
        number = std::min(HUGE_WIDTH, number * 10 + static_cast<std::uint64_t>(spec[k] - '0'));
      } else {
        numbers += number;
        number = 0;
      }
    }
    // "%N%" and "%N$..." show value N, any other directive the next one.
    std::size_t digits = 0;
    std::uint64_t lead = 0;
    while (digits < spec.size() && isFormatDigit(spec[digits])) {
      lead = std::min(HUGE_WIDTH, lead * 10 + static_cast<std::uint64_t>(spec[digits] - '0'));
      ++digits;
    }
    // "%2%" and "%2$d" name value 2, while the 2 in "%2d" is a width. Between bars only the form
    // with '$' counts, as no closing percent sign follows.
    const bool positional =
        digits > 0 && ((digits < spec.size() && spec[digits] == '$') ||
                       (!barred && digits == spec.size() && end < format.size() && format[end] == '%'));
    // Positional directives leave the running counter alone.
    const std::uint64_t position = positional ? lead : ++next;
    std::uint64_t shown = widest;
    if (position >= 1 && position <= valueBytes.size()) {
      shown = valueBytes[position - 1];
    }
    // The extra allowance is added for strings as well, which keeps the sum an upper bound rather
    // than an exact size.
    total += numbers + shown + NUMBER_BYTES;
    // Continues behind the directive's last character; otherwise the closing '%' of "%1%" would be
    // read as the start of another directive.
    i = end < format.size() ? end : format.size();
  }
  return total;
}

// The text of error and info: the first argument is a format string, the others its values.
// The text is counted against the compilation's memory bound before it is made.
std::string formatText(CustomFunctions& f, const Arguments& args, const std::string& name) {
  if (args.empty()) {
    refuseWith(133, name);
  }
  if (args[0].varType != VAR_TYPE_STRING) {
    refuseWith(67, str(args[0].varType), name, 1, "string");
  }
  std::vector<std::uint64_t> valueBytes;
  for (std::size_t i = 1; i < args.size(); ++i) {
    // A string counts with its actual size and everything else with the fixed bound. Types that
    // cannot be printed are refused later, when the values are fed in.
    valueBytes.push_back(args[i].varType == VAR_TYPE_STRING ? args[i].value.text().size()
                                                            : NUMBER_BYTES);
  }
  // Has to precede the formatting: a short directive with a huge width would otherwise take the
  // memory before it was counted.
  f.wavetable->admitMessage(formattedBound(args[0].value.text(), valueBytes), name);
  boost::format text;
  try {
    text = boost::format(args[0].value.toString());
  } catch (const boost::io::format_error&) {
    // The formatter's own text would not tell the user which call failed.
    refuseValue(0, 165, name);
  }
  for (std::size_t i = 1; i < args.size(); ++i) {
    const EvalResultValue& arg = args[i];
    try {
      if (arg.varType == VAR_TYPE_STRING) {
        text % arg.value.toString();
      } else if (isConstant(arg)) {
        const double d = arg.value.toDouble();
        // Whole numbers go in as integers, 2.5 as a double. The finite test is needed because
        // infinity equals its own rounding and would otherwise be converted to an integer.
        if (std::isfinite(d) && d == std::round(d)) {
          text % arg.value.toInt();
        } else {
          text % d;
        }
      } else {
        refuseWith(67, str(arg.varType), name, i + 1, "string");
      }
    } catch (const boost::io::too_many_args&) {
      refuseWith(164, name);
    } catch (const CustomFunctionsException&) {
      // Must stand before the std::exception handler, which would also catch this type and replace
      // the refusal of message 67 with the general message 165.
      throw;
    } catch (const std::exception&) {
      refuseValue(i, 165, name);
    }
  }
  std::string made;
  try {
    // Boost reports missing values only here, while surplus ones already fail when they are fed in
    // above.
    made = text.str();
  } catch (const boost::io::too_few_args&) {
    refuseWith(163, name);
  } catch (const std::exception&) {
    refuseValue(0, 165, name);
  }
  // Held in its record until the report takes it, which counts its own copies.
  f.wavetable->holdMessageText(made.size());
  return made;
}

ResultPtr message(CustomFunctions& f, const Arguments& args, bool isError) {
  const std::string text = formatText(f, args, isError ? "error" : "info");
  auto results = newEvalResults();
  // error does not stop the evaluation here: like info it leaves a message record, and only the
  // flag tells them apart.
  results->asmList.append(f.asmCommands->asmMessage(text, isError));
  return results;
}

}  // namespace

void recordNodeAccess(CustomFunctions& functions, const std::string& path) {
  nodeWriteStep([&] {
    NodeWriter& writer = functions.nodeWriter();
    const NodeMapItem item = writer.lookupNode(path);
    // Records the address with the width in words that the node's value type takes.
    writer.addNodeAccess(item.address, nodeValueWords(item.valueType));
  });
}

void checkSingleDeviceGrouping(const CustomFunctions& functions, const std::string& name) {
  const std::uint64_t grouping = functions.config.channelGrouping;
  // Only groupings of 1, 2 and 4 pass; 0, 3 or 8, for example, are refused with message 217.
  if (grouping != 1 && grouping != 2 && grouping != 4) {
    refuseWith(217, name, std::to_string(grouping));
  }
}

void registerRegisterFunctions(CustomFunctions& f) {
  const auto add = [&f](const std::string& name, auto body) {
    // Adapts a body to the registry's signature and drops the scope, which these built-ins do not
    // use. The reference to f is held by f's own table, so it lives as long as the entry.
    f.registerFunction(name, [&f, body](const Arguments& args, std::shared_ptr<Resources>) {
      return body(f, args);
    });
  };
  add("setDIO", [](CustomFunctions& c, const Arguments& a) { return setDIO(c, a); });
  add("getDIO",
      [](CustomFunctions& c, const Arguments& a) { return readDIO(c, a, "getDIO", false); });
  add("getDIOTriggered", [](CustomFunctions& c, const Arguments& a) {
    return readDIO(c, a, "getDIOTriggered", true);
  });
  // Three language names run one body; call warns first for setReadoutRegisterAddress, which is
  // deprecated.
  for (const char* name : {"setID", "setSeqIndex", "setReadoutRegisterAddress"}) {
    add(name, [](CustomFunctions& c, const Arguments& a) { return setID(c, a); });
  }
  // The deprecated setUser, like getUser below, behaves as its replacement once call has given the
  // warning.
  for (const char* name : {"setUserReg", "setUser"}) {
    add(name, [](CustomFunctions& c, const Arguments& a) { return setUserReg(c, a); });
  }
  for (const char* name : {"getUserReg", "getUser"}) {
    add(name, [](CustomFunctions& c, const Arguments& a) { return getUserReg(c, a); });
  }
  add("setInt", [](CustomFunctions& c, const Arguments& a) { return writeNode(c, a, false); });
  add("setDouble", [](CustomFunctions& c, const Arguments& a) { return writeNode(c, a, true); });
  add("randomSeed", [](CustomFunctions& c, const Arguments& a) { return randomSeed(c, a); });
  add("error", [](CustomFunctions& c, const Arguments& a) { return message(c, a, true); });
  add("info", [](CustomFunctions& c, const Arguments& a) { return message(c, a, false); });
}

}  // namespace device

void registerDeviceFunctions(CustomFunctions& functions) {
  // A later group would replace an entry of an earlier one with the same name, so the order
  // decides which one stays.
  device::registerRegisterFunctions(functions);
  device::registerOscillatorFunctions(functions);
  device::registerReadoutFunctions(functions);
}

}  // namespace vornak
