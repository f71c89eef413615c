#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qvAWG/qvAWGCompilerLib/asm/AsmList.hpp"
#include "qvAWG/qvAWGDevice/AWGCompilerConfig.hpp"
#include "qvAWG/qvAWGDevice/DeviceConstants.hpp"
#include "utils/long_operation_callbacks.hpp"

namespace vornak {

class AsmCommands;
class Node;
class Resources;
class Waveform;

// The wave prefetch planner of one compilation: it takes the program's prefetch tree, decides
// where waves are loaded into the wave cache and replaces the placeholder records by the
// instructions it chose.
//
// This planner passes the program through unchanged: placeholder records stay (they produce
// no machine word and drop out of the output), no wave is reported as used and no channel is
// played. It keeps the tree it is given, so that the compiler's debug print can show it.
class Prefetch {
public:
  using WarningCallback = std::function<void(const std::string&)>;

  Prefetch(const AWGCompilerConfig& config, const DeviceConstants& deviceConstants,
           std::shared_ptr<AsmCommands> asmCommands, std::shared_ptr<Resources> globalScope,
           WarningCallback warningCallback);

  void setCancelCallback(std::weak_ptr<CancelCallback> callback) {
    cancelCallback_ = std::move(callback);
  }
  // Makes `node` the root of the tree, attached to the program's load placeholder.
  void mainNode(std::shared_ptr<Node> node, const AsmList::Asm& placeholder);

  void preparePlays();
  void determineFixedWaves();
  void placeLoads();
  std::vector<std::shared_ptr<Waveform>> getUsedWavesForDevice(std::uint64_t deviceIndex) const;
  AsmList fillInPlaceholders(const AsmList& list);
  std::uint32_t getUsedChannels() const;
  // The length one prefetch may carry: at most 0xfffff bytes, with direct memory play at most
  // the device's granules per allocation, and whole granules in FIFO play.
  std::uint32_t clampToCache(std::uint64_t length) const;
  bool getUsedFourChannelMode() const;
  // An empty node prints from the root.
  void print(std::shared_ptr<Node> node, int depth) const;

  std::shared_ptr<Node> root() const { return root_; }

private:
  const AWGCompilerConfig& config_;
  const DeviceConstants& deviceConstants_;
  std::shared_ptr<AsmCommands> asmCommands_;
  std::shared_ptr<Resources> globalScope_;
  WarningCallback warningCallback_;
  std::weak_ptr<CancelCallback> cancelCallback_;
  std::shared_ptr<Node> root_;
};

}  // namespace vornak
