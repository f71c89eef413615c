#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "utils/mapped_pages.hpp"

namespace vornak {

// Storage of blocks that arrived in several reads. The first few slots keep their storage for
// reuse, as a steady stream of large blocks needs it again at once; the others give it back when
// cleared, with its address space (utils::PageBytes), as a burst of such blocks is dropped. Ids
// start at `firstId`, above every read-buffer index, so both kinds share one id space. That space
// is wider than any memory could fill with held blocks: a queue behind requests may hold a great
// many small ones, and an id must not wrap onto one still held.
class TemporaryBuffers {
public:
  static constexpr uint32_t lastId = UINT32_MAX;

  explicit TemporaryBuffers(uint32_t firstId) : firstId_(firstId) {}

  // Moves `data` into a free slot (the caller gets the slot's empty storage back), or nothing
  // when every id is taken: then `data` stays with the caller.
  std::optional<uint32_t> swapIn(utils::PageBytes& data);
  bool owns(uint32_t id) const noexcept { return id >= firstId_; }
  std::size_t bufferIndex(uint32_t id) const noexcept { return id - firstId_; }
  const uint8_t* data(uint32_t id) const { return slots_.at(bufferIndex(id)).data(); }
  void clear(uint32_t id);
  std::size_t slotCount() const noexcept { return slots_.size(); }
  // The storage of every slot, the kept storage of free slots included.
  std::size_t bytes() const noexcept { return bytes_; }

private:
  static constexpr std::size_t keptFreeSlots = 4;
  uint32_t firstId_;
  std::vector<utils::PageBytes> slots_;
  // The empty slots below the last one, lowest first: with thousands of blocks held, a search of
  // every slot for each new block would cost the square of their count.
  std::set<std::size_t> freeSlots_;
  // Kept as the slots change: the bound asks for it after every read.
  std::size_t bytes_ = 0;
};

}  // namespace vornak
