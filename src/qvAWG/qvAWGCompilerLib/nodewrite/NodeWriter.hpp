#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qvAWG/qvAWGCompilerLib/base/EvalResults.hpp"
#include "qvAWG/qvAWGCompilerLib/nodemaps/NodeMap.hpp"
#include "qvAWG/qvAWGDevice/AWGCompilerConfig.hpp"
#include "qvAWG/qvAWGDevice/DeviceConstants.hpp"

namespace vornak {

class AsmCommands;
class Resources;

// Where the value of a node write came from in the calling built-in, for message 107.
struct NodeWriteSite {
  std::string functionName;
  // 0-based position of the value in the built-in's argument list; also the number the
  // message prints.
  std::uint64_t valuePosition = 1;
};

// Turns writes of instrument nodes by relative path into user-register transfers, and keeps
// the list of registers the program writes. One per compilation, used by its thread only.
// The builders must outlive it.
class NodeWriter {
public:
  using WarningCallback = std::function<void(const std::string&)>;

  // User registers of the transfers.
  static constexpr std::int32_t USER_REG_COMMAND = 16;
  static constexpr std::int32_t USER_REG_ADDRESS = 17;
  static constexpr std::int32_t USER_REG_VALUE_LOW = 18;
  static constexpr std::int32_t USER_REG_VALUE_HIGH = 19;
  static constexpr std::int32_t USER_REG_THIRD = 20;
  static constexpr std::int32_t USER_REG_INDIRECT_OFFSET = 22;
  static constexpr std::int32_t USER_REG_INDIRECT_LOW = 23;
  static constexpr std::int32_t USER_REG_INDIRECT_OFFSET_WIDE = 24;
  static constexpr std::int32_t USER_REG_INDIRECT_HIGH = 25;

  // Command codes of the direct path.
  enum NodeWriteCommand : std::int32_t {
    WRITE_INTEGER = 1,
    WRITE_LONG = 2,
    WRITE_FLOAT = 3,
    WRITE_DOUBLE = 4,
    WRITE_FLOAT_REGISTER = 12,
    WRITE_DOUBLE_REGISTER = 13,
  };

  NodeWriter(const AWGCompilerConfig& config, const DeviceConstants& deviceConstants,
             const AsmCommands& asmCommands, WarningCallback warningCallback);

  // The scope whose "DEVICE_SAMPLE_RATE" overrides the device's sample clock; may be unset.
  void setRootResources(std::shared_ptr<Resources> rootResources);

  // The row of a relative path, matched exactly. Builds the map on first use. An unknown path
  // throws NodeWriteValueException (message 128, position 0).
  NodeMapItem lookupNode(const std::string& path);

  // Records a written register once, at the place of its first write.
  void addNodeAccess(std::uint32_t address, std::uint32_t width);
  // Flat (address, width) pairs, for the image's ".nodes".
  const std::vector<std::uint32_t>& nodeAccessList() const { return nodeAccessList_; }

  // The configured sample rate when the root scope defines one (reading it marks it used),
  // else the device's sample clock.
  double getSampleClock() const;
  // True once a node write or built-in has read the configured sample rate: the compiled
  // program then depends on it.
  bool configuredSampleRateUsed() const { return configuredSampleRateUsed_; }

  // Writes `value` (a register value or a compile-time constant) to the node named by `path`
  // (a string value, optionally "/<deviceIndex>/"-prefixed). `third` is the constant third
  // argument of the write. Returns the instructions without a value; a path of sub-kind arg
  // or addressed to another device of the group gives an empty result. Refusals throw
  // NodeWriteException / NodeWriteValueException; precision losses are warned about.
  std::shared_ptr<EvalResults> writeToNode(const EvalResultValue& path,
                                           const EvalResultValue& value,
                                           const EvalResultValue& third,
                                           const NodeWriteSite& site);

  // Stores a 64-bit constant into two user registers through one fresh register.
  std::shared_ptr<EvalResults> writeLS64bit(std::uint64_t value, std::int32_t lowRegister,
                                            std::int32_t highRegister,
                                            std::shared_ptr<EvalResults> results) const;

private:
  void checkIntegerPrecision(const Value& value, const std::string& path) const;
  void checkLongPrecision(const Value& value, const std::string& path) const;
  void emitConstant(AsmList& list, std::int32_t reg, std::uint32_t word,
                    std::int32_t userRegister) const;
  void emitDirect(AsmList& list, const NodeMapItem& item, const EvalResultValue& value,
                  const EvalResultValue& third, std::int32_t reg, const std::string& path,
                  const NodeWriteSite& site);
  void emitIndirect(AsmList& list, const NodeMapItem& item, const EvalResultValue& value,
                    std::int32_t reg, const std::string& path, const NodeWriteSite& site);
  std::uint64_t constantWord(const NodeMapItem& item, const Value& value, const std::string& path,
                             const NodeWriteSite& site);
  [[noreturn]] void refuseValue(const NodeWriteSite& site) const;

  AWGCompilerConfig config_;
  DeviceConstants deviceConstants_;
  const AsmCommands& asm_;
  WarningCallback warningCallback_;
  std::shared_ptr<Resources> rootResources_;
  std::unique_ptr<NodeMap> nodeMap_;
  std::vector<std::uint32_t> nodeAccessList_;
  mutable bool configuredSampleRateUsed_ = false;
};

// The node access list as the image's ".nodes" section holds it: each word little-endian.
std::vector<std::uint8_t> nodeAccessSectionBytes(const std::vector<std::uint32_t>& accessList);

// The synchronisation step after a command on a grouped device: the Ostrel sync placeholder
// on VRXLI (its node becomes the result's node, or follows it), a store of R0 to the sync
// address on PBAWG, nothing on the other types.
void appendSyncCommand(const AsmCommands& asmCommands, AwgDeviceType deviceType,
                       EvalResults& results);

}  // namespace vornak
