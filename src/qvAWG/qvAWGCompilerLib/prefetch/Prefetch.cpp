#include "qvAWG/qvAWGCompilerLib/prefetch/Prefetch.hpp"

#include <algorithm>
#include <iostream>

#include "qvAWG/qvAWGCompilerLib/asm/AsmCommands.hpp"
#include "qvAWG/qvAWGCompilerLib/prefetch/Node.hpp"
#include "qvAWG/qvAWGCompilerLib/scope/Resources.hpp"

namespace vornak {

Prefetch::Prefetch(const AWGCompilerConfig& config, const DeviceConstants& deviceConstants,
                   std::shared_ptr<AsmCommands> asmCommands,
                   std::shared_ptr<Resources> globalScope, WarningCallback warningCallback)
    : config_(config),
      deviceConstants_(deviceConstants),
      asmCommands_(std::move(asmCommands)),
      globalScope_(std::move(globalScope)),
      warningCallback_(std::move(warningCallback)) {}

void Prefetch::mainNode(std::shared_ptr<Node> node, const AsmList::Asm& placeholder) {
  root_ = placeholder.node;
  if (root_ && node && node != root_) {
    root_->next = std::move(node);
  }
}

std::uint32_t Prefetch::clampToCache(std::uint64_t length) const {
  constexpr std::uint64_t MAX_PREFETCH = 0xfffff;
  if (config_.directMemoryPlay == 0) {
    return static_cast<std::uint32_t>(std::min(length, MAX_PREFETCH));
  }
  const bool fifo = config_.fifoPlay != 0;
  const std::uint64_t granule = deviceConstants_.cacheLineSize;
  const std::uint64_t limit =
      std::min(granule * deviceConstants_.granuleCount(fifo), MAX_PREFETCH);
  std::uint64_t clamped = std::min(length, limit);
  if (fifo && granule != 0 && clamped % granule != 0) {
    clamped += granule - clamped % granule;
  }
  return static_cast<std::uint32_t>(clamped);
}

void Prefetch::preparePlays() {}

void Prefetch::determineFixedWaves() {}

void Prefetch::placeLoads() {}

std::vector<std::shared_ptr<Waveform>> Prefetch::getUsedWavesForDevice(std::uint64_t) const {
  return {};
}

AsmList Prefetch::fillInPlaceholders(const AsmList& list) { return list; }

std::uint32_t Prefetch::getUsedChannels() const { return 0; }

bool Prefetch::getUsedFourChannelMode() const { return false; }

void Prefetch::print(std::shared_ptr<Node> node, int depth) const {
  // Iterative along `next` so that a long program does not recurse per statement.
  for (std::shared_ptr<Node> current = node ? node : root_; current; current = current->next) {
    std::cout << std::string(static_cast<std::size_t>(depth) * 2, ' ') << current->toString()
              << "\n";
    if (current->body) {
      print(current->body, depth + 1);
    }
    for (const auto& branch : current->branches) {
      if (branch) {
        print(branch, depth + 1);
      }
    }
  }
}

}  // namespace vornak
