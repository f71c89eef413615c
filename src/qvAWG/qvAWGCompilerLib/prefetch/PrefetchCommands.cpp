// Command placement: placeholder stand-ins until the placement of fetch, configuration and
// play instructions lands. The program passes through with its placeholder records, which
// produce no machine word.
#include <algorithm>

#include "qvAWG/qvAWGCompilerLib/prefetch/Node.hpp"
#include "qvAWG/qvAWGCompilerLib/prefetch/Prefetch.hpp"

namespace vornak {

AsmList Prefetch::fillInPlaceholders(const AsmList& list) { return list; }

void Prefetch::placeCommands(AsmList*, const std::shared_ptr<Node>&) {}

std::size_t Prefetch::findPlaceholder(const AsmList& list,
                                      const std::shared_ptr<Node>& node) const {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].id == node->asmID) {
      return i;
    }
  }
  return list.size();
}

void Prefetch::placeSingleCommand(AsmList*, const std::shared_ptr<Node>&) {}

std::uint32_t Prefetch::clampToCache(std::uint64_t length) const {
  constexpr std::uint64_t MAX_PREFETCH = 0xfffff;
  if (config.directMemoryPlay == 0) {
    return static_cast<std::uint32_t>(std::min(length, MAX_PREFETCH));
  }
  const bool fifo = config.fifoPlay != 0;
  const std::uint64_t granule = constants.cacheLineSize;
  const std::uint64_t limit = std::min(granule * constants.granuleCount(fifo), MAX_PREFETCH);
  std::uint64_t clamped = std::min(length, limit);
  if (fifo && granule != 0 && clamped % granule != 0) {
    clamped += granule - clamped % granule;
  }
  return static_cast<std::uint32_t>(clamped);
}

std::uint32_t Prefetch::getUsedChannels() const { return 0; }

bool Prefetch::getUsedFourChannelMode() const { return false; }

bool Prefetch::needsNewCwvf(const std::shared_ptr<Node>&) const { return true; }

AsmList Prefetch::splitPlay(const std::shared_ptr<Node>&) const { return {}; }

void Prefetch::insertPlay(AsmList&, bool, const std::string&, std::int32_t, std::int64_t,
                          std::uint32_t) const {}

AsmList Prefetch::WVFImpl(std::int32_t, std::int64_t, bool) const { return {}; }

AsmList Prefetch::WVFRegImpl(std::int32_t, std::int32_t, bool) const { return {}; }

AsmList Prefetch::WVFS(Assembler::PlayDummyType, std::int32_t, std::uint64_t) const {
  return {};
}

}  // namespace vornak
