#pragma once

#include <cstdint>
#include <vector>

namespace vornak {

// Storage of blocks that arrived in several reads. Slots keep their storage for reuse; ids
// start at `firstId`, above every read-buffer index, so both kinds share one id space.
class TemporaryBuffers {
public:
  explicit TemporaryBuffers(uint16_t firstId) : firstId_(firstId) {}

  // Moves `data` into a free slot (the caller gets the slot's empty storage back).
  uint16_t swapIn(std::vector<uint8_t>& data);
  std::size_t bufferIndex(uint16_t id) const noexcept { return id - firstId_; }
  const uint8_t* data(uint16_t id) const { return slots_.at(bufferIndex(id)).data(); }
  void clear(uint16_t id);
  std::size_t slotCount() const noexcept { return slots_.size(); }
  // The storage of every slot: a free slot keeps its storage for the next block.
  std::size_t bytes() const noexcept;

private:
  static constexpr std::size_t keptFreeSlots = 4;
  uint16_t firstId_;
  std::vector<std::vector<uint8_t>> slots_;
};

}  // namespace vornak
