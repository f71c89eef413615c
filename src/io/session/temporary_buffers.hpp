#pragma once

#include <cstdint>
#include <vector>

#include "utils/mapped_pages.hpp"

namespace vornak {

// Storage of blocks that arrived in several reads. The first few slots keep their storage for
// reuse, as a steady stream of large blocks needs it again at once; the others give it back when
// cleared, with its address space (utils::PageBytes), as a burst of such blocks is dropped. Ids
// start at `firstId`, above every read-buffer index, so both kinds share one id space.
class TemporaryBuffers {
public:
  explicit TemporaryBuffers(uint16_t firstId) : firstId_(firstId) {}

  // Moves `data` into a free slot (the caller gets the slot's empty storage back).
  uint16_t swapIn(utils::PageBytes& data);
  std::size_t bufferIndex(uint16_t id) const noexcept { return id - firstId_; }
  const uint8_t* data(uint16_t id) const { return slots_.at(bufferIndex(id)).data(); }
  void clear(uint16_t id);
  std::size_t slotCount() const noexcept { return slots_.size(); }
  // The storage of every slot, the kept storage of free slots included.
  std::size_t bytes() const noexcept;

private:
  static constexpr std::size_t keptFreeSlots = 4;
  uint16_t firstId_;
  std::vector<utils::PageBytes> slots_;
};

}  // namespace vornak
