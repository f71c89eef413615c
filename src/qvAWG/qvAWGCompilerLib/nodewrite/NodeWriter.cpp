#include "qvAWG/qvAWGCompilerLib/nodewrite/NodeWriter.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <regex>

#include "qvAWG/qvAWGCompilerLib/asm/AsmCommands.hpp"
#include "qvAWG/qvAWGCompilerLib/nodewrite/NodeValueEncoding.hpp"
#include "qvAWG/qvAWGCompilerLib/nodewrite/NodeWriteException.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Node.hpp"
#include "qvAWG/qvAWGCompilerLib/scope/Resources.hpp"
#include "qvAWG/qvAWGUtils/ErrorMessages.hpp"
#include "utils/float_compare.hpp"

namespace vornak {

namespace {

constexpr ErrorMessage_t MSG_INVALID_ARGUMENT_VALUE = static_cast<ErrorMessage_t>(107);
constexpr ErrorMessage_t MSG_NODE_NEEDS_SET_DOUBLE = static_cast<ErrorMessage_t>(124);
constexpr ErrorMessage_t MSG_NODE_PRECISION_LOST = static_cast<ErrorMessage_t>(125);
constexpr ErrorMessage_t MSG_FREQUENCY_NODE_NEEDS_CONSTANT = static_cast<ErrorMessage_t>(126);
constexpr ErrorMessage_t MSG_PHASE_NODE_NEEDS_CONSTANT = static_cast<ErrorMessage_t>(127);
constexpr ErrorMessage_t MSG_NODE_DOES_NOT_EXIST = static_cast<ErrorMessage_t>(128);
constexpr ErrorMessage_t MSG_SEQUENCER_CANNOT_DRIVE = static_cast<ErrorMessage_t>(130);

const std::regex& absoluteDevicePattern() {
  static const std::regex pattern("/([0-9]+)/([\\w/]+[\\w])", std::regex::ECMAScript);
  return pattern;
}

const std::regex& awgNodePattern() {
  static const std::regex pattern("awgs/([0-9]+)/.*", std::regex::ECMAScript | std::regex::icase);
  return pattern;
}

const std::regex& sineNodePattern() {
  static const std::regex pattern("sines/([0-9]+)/.*", std::regex::ECMAScript | std::regex::icase);
  return pattern;
}

// A number too long for 64 bits names no core or device that exists, so it reads as one that
// never matches.
std::uint64_t parseIndex(const std::string& digits) {
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size()) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return number;
}

bool isRegisterValue(const EvalResultValue& value) { return value.varType == VAR_TYPE_VAR; }

}  // namespace

NodeWriter::NodeWriter(const AWGCompilerConfig& config, const DeviceConstants& deviceConstants,
                       const AsmCommands& asmCommands, WarningCallback warningCallback)
    : config_(config),
      deviceConstants_(deviceConstants),
      asm_(asmCommands),
      warningCallback_(std::move(warningCallback)) {}

void NodeWriter::setRootResources(std::shared_ptr<Resources> rootResources) {
  rootResources_ = std::move(rootResources);
}

NodeMapItem NodeWriter::lookupNode(const std::string& path) {
  if (!nodeMap_) {
    nodeMap_ = makeNodeMap(config_.deviceType);
  }
  if (nodeMap_) {
    const auto found = nodeMap_->find(path);
    if (found != nodeMap_->end()) {
      return found->second;
    }
  }
  throw NodeWriteValueException(ErrorMessages::format(MSG_NODE_DOES_NOT_EXIST, path), 0);
}

void NodeWriter::addNodeAccess(std::uint32_t address, std::uint32_t width) {
  for (std::size_t i = 0; i < nodeAccessList_.size(); i += 2) {
    if (nodeAccessList_[i] == address) {
      return;
    }
  }
  nodeAccessList_.push_back(address);
  nodeAccessList_.push_back(width);
}

double NodeWriter::getSampleClock() const {
  if (rootResources_ && rootResources_->variableExists(CONST_DEVICE_SAMPLE_RATE)) {
    configuredSampleRateUsed_ = true;
    return rootResources_->readConst(CONST_DEVICE_SAMPLE_RATE, eIN).value.toDouble();
  }
  return deviceConstants_.sampleClock;
}

std::shared_ptr<EvalResults> NodeWriter::writeToNode(const EvalResultValue& path,
                                                     const EvalResultValue& value,
                                                     const EvalResultValue& third,
                                                     const NodeWriteSite& site) {
  auto results = newEvalResults();
  if (path.varSubType == VAR_SUB_TYPE_ARG) {
    return results;
  }
  const std::string written = path.value.toString();
  std::string relative = written;
  std::smatch match;
  if (std::regex_match(written, match, absoluteDevicePattern())) {
    if (parseIndex(match[1].str()) != config_.deviceIndex) {
      return results;
    }
    relative = match[2].str();
  }
  const NodeMapItem item = lookupNode(relative);

  const std::uint64_t grouping = config_.channelGrouping;
  const auto refuseForeign = [&] {
    throw NodeWriteValueException(
        ErrorMessages::format(MSG_SEQUENCER_CANNOT_DRIVE,
                              config_.deviceIndex + config_.awgIndex * grouping, relative),
        0);
  };
  if (std::regex_match(relative, match, awgNodePattern())) {
    const std::uint64_t core = parseIndex(match[1].str());
    const unsigned shift = grouping == 2 ? 1 : grouping == 4 ? 2 : 0;
    if ((core >> shift) != config_.awgIndex) {
      refuseForeign();
    }
  }
  if (std::regex_match(relative, match, sineNodePattern())) {
    const std::uint64_t sine = parseIndex(match[1].str());
    const unsigned shift = grouping == 2 ? 2 : grouping == 4 ? 3 : 1;
    if ((sine >> shift) != config_.awgIndex) {
      refuseForeign();
    }
  }

  const std::int32_t reg = Resources::getRegister();
  AsmList list;
  if (item.indirect) {
    emitIndirect(list, item, value, reg, written, site);
  } else {
    emitDirect(list, item, value, third, reg, written, site);
  }
  addNodeAccess(item.address, nodeValueWords(item.valueType));
  results->asmList.append(list);
  if (!item.indirect && grouping >= 2) {
    appendSyncCommand(asm_, config_.deviceType, *results);
  }
  return results;
}

void NodeWriter::checkIntegerPrecision(const Value& value, const std::string& path) const {
  const double d = value.toDouble();
  const std::int32_t i = value.toInt();
  if (!utils::floatEqual(d, static_cast<double>(i))) {
    warningCallback_(ErrorMessages::format(MSG_NODE_PRECISION_LOST, path, "integer"));
  }
}

void NodeWriter::checkLongPrecision(const Value& value, const std::string& path) const {
  const double d = value.toDouble();
  // A value outside the 64-bit range is refused by the encoding that follows.
  if (std::isfinite(d) && std::fabs(d) < 9223372036854775808.0 &&
      !utils::floatEqual(d, static_cast<double>(static_cast<std::int64_t>(d)))) {
    warningCallback_(ErrorMessages::format(MSG_NODE_PRECISION_LOST, path, "long"));
  }
}

void NodeWriter::refuseValue(const NodeWriteSite& site) const {
  throw NodeWriteValueException(
      ErrorMessages::format(MSG_INVALID_ARGUMENT_VALUE, site.valuePosition, site.functionName),
      site.valuePosition);
}

std::uint64_t NodeWriter::constantWord(const NodeMapItem& item, const Value& value,
                                       const std::string& path, const NodeWriteSite& site) {
  switch (item.valueType) {
    case NodeValueType::Long: {
      checkLongPrecision(value, path);
      const auto word = longWord(value.toDouble());
      if (!word) {
        refuseValue(site);
      }
      return static_cast<std::uint64_t>(*word);
    }
    case NodeValueType::Float:
      return floatBits(value.toDouble());
    case NodeValueType::Double:
      return doubleBits(value.toDouble());
    case NodeValueType::Frequency: {
      const auto word = frequencyWord(value.toDouble(), getSampleClock());
      if (!word) {
        refuseValue(site);
      }
      return static_cast<std::uint64_t>(*word);
    }
    case NodeValueType::Phase: {
      const auto word = phaseWord(value.toDouble());
      if (!word) {
        refuseValue(site);
      }
      return *word;
    }
    case NodeValueType::Integer:
      break;
  }
  checkIntegerPrecision(value, path);
  return static_cast<std::uint32_t>(value.toInt());
}

void NodeWriter::emitConstant(AsmList& list, std::int32_t reg, std::uint32_t word,
                              std::int32_t userRegister) const {
  list.append(asm_.ADDI(reg, 0, static_cast<std::int32_t>(word)));
  list.append(asm_.SUSER(reg, userRegister));
}

void NodeWriter::emitDirect(AsmList& list, const NodeMapItem& item, const EvalResultValue& value,
                            const EvalResultValue& third, std::int32_t reg,
                            const std::string& path, const NodeWriteSite& site) {
  const bool fromRegister = isRegisterValue(value);
  NodeWriteCommand command = WRITE_INTEGER;
  switch (item.valueType) {
    case NodeValueType::Integer:
      command = WRITE_INTEGER;
      break;
    case NodeValueType::Long:
    case NodeValueType::Frequency:
      command = WRITE_LONG;
      break;
    case NodeValueType::Float:
      command = fromRegister ? WRITE_FLOAT_REGISTER : WRITE_FLOAT;
      break;
    case NodeValueType::Phase:
      command = WRITE_FLOAT;
      break;
    case NodeValueType::Double:
      command = fromRegister ? WRITE_DOUBLE_REGISTER : WRITE_DOUBLE;
      break;
  }
  if (fromRegister && item.valueType == NodeValueType::Frequency) {
    throw NodeWriteException(ErrorMessages::format(MSG_NODE_NEEDS_SET_DOUBLE, path));
  }
  if (fromRegister && item.valueType == NodeValueType::Phase) {
    throw NodeWriteException(ErrorMessages::format(MSG_PHASE_NODE_NEEDS_CONSTANT, path));
  }

  emitConstant(list, reg, static_cast<std::uint32_t>(command), USER_REG_COMMAND);
  emitConstant(list, reg, item.address, USER_REG_ADDRESS);
  if (fromRegister) {
    list.append(asm_.SUSER(value.reg, USER_REG_VALUE_LOW));
    if (item.valueType == NodeValueType::Long) {
      list.append(asm_.SUSER(0, USER_REG_VALUE_HIGH));
    }
  } else if (item.valueType == NodeValueType::Integer) {
    checkIntegerPrecision(value.value, path);
    list.append(asm_.ADDI(reg, 0, value.value));
    list.append(asm_.SUSER(reg, USER_REG_VALUE_LOW));
  } else {
    const std::uint64_t word = constantWord(item, value.value, path, site);
    emitConstant(list, reg, lowWord(word), USER_REG_VALUE_LOW);
    if (nodeValueWords(item.valueType) == 2) {
      emitConstant(list, reg, highWord(word), USER_REG_VALUE_HIGH);
    }
  }
  if (item.valueType != NodeValueType::Frequency && item.valueType != NodeValueType::Phase) {
    checkIntegerPrecision(third.value, path);
    emitConstant(list, reg, floatBits(third.value.toDouble()), USER_REG_THIRD);
  }
  // PBAWG needs a read-back of user register 0 before the trap.
  if (config_.deviceType == AWG_DEVICE_PALLUN) {
    const std::int32_t reg2 = Resources::getRegister();
    list.append(asm_.LUSER(reg2, 0));
    list.append(asm_.SUSER(reg2, 0));
  }
  list.append(asm_.TRAP());
}

void NodeWriter::emitIndirect(AsmList& list, const NodeMapItem& item,
                              const EvalResultValue& value, std::int32_t reg,
                              const std::string& path, const NodeWriteSite& site) {
  if (isRegisterValue(value)) {
    switch (item.valueType) {
      case NodeValueType::Integer:
        list.append(asm_.SUSER(value.reg, USER_REG_INDIRECT_LOW));
        break;
      case NodeValueType::Long:
        list.append(asm_.SUSER(value.reg, USER_REG_INDIRECT_LOW));
        list.append(asm_.SUSER(0, USER_REG_INDIRECT_HIGH));
        break;
      case NodeValueType::Float:
      case NodeValueType::Double:
        throw NodeWriteException(ErrorMessages::format(MSG_NODE_NEEDS_SET_DOUBLE, path));
      case NodeValueType::Frequency:
        throw NodeWriteException(ErrorMessages::format(MSG_FREQUENCY_NODE_NEEDS_CONSTANT, path));
      case NodeValueType::Phase:
        throw NodeWriteException(ErrorMessages::format(MSG_PHASE_NODE_NEEDS_CONSTANT, path));
    }
  } else if (item.valueType == NodeValueType::Integer) {
    checkIntegerPrecision(value.value, path);
    list.append(asm_.ADDI(reg, 0, value.value));
    list.append(asm_.SUSER(reg, USER_REG_INDIRECT_LOW));
  } else {
    const std::uint64_t word = constantWord(item, value.value, path, site);
    emitConstant(list, reg, lowWord(word), USER_REG_INDIRECT_LOW);
    if (nodeValueWords(item.valueType) == 2) {
      emitConstant(list, reg, highWord(word), USER_REG_INDIRECT_HIGH);
    }
  }
  // The offset goes last: writing it is what makes the instrument take the value.
  emitConstant(list, reg, item.offset,
               nodeValueWords(item.valueType) == 2 ? USER_REG_INDIRECT_OFFSET_WIDE
                                                   : USER_REG_INDIRECT_OFFSET);
}

std::shared_ptr<EvalResults> NodeWriter::writeLS64bit(std::uint64_t value,
                                                      std::int32_t lowRegister,
                                                      std::int32_t highRegister,
                                                      std::shared_ptr<EvalResults> results) const {
  const std::int32_t reg = Resources::getRegister();
  emitConstant(results->asmList, reg, lowWord(value), lowRegister);
  emitConstant(results->asmList, reg, highWord(value), highRegister);
  return results;
}

std::vector<std::uint8_t> nodeAccessSectionBytes(const std::vector<std::uint32_t>& accessList) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(accessList.size() * 4);
  for (const std::uint32_t word : accessList) {
    for (int shift = 0; shift < 32; shift += 8) {
      bytes.push_back(static_cast<std::uint8_t>(word >> shift));
    }
  }
  return bytes;
}

void appendSyncCommand(const AsmCommands& asmCommands, AwgDeviceType deviceType,
                       EvalResults& results) {
  if (deviceType == AWG_DEVICE_OSTREL) {
    const AsmList::Asm entry = asmCommands.asmSyncPlaceholderOstrel();
    results.asmList.append(entry);
    if (!results.node) {
      results.node = entry.node;
    } else {
      results.node->next = entry.node;
    }
  } else if (deviceType == AWG_DEVICE_PALLUN) {
    results.asmList.append(asmCommands.asmSyncPallun());
  }
}

}  // namespace vornak
