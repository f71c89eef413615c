#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "utils/mapped_pages.hpp"

namespace vornak {

// Storage of held blocks that do not stay in their read buffer: blocks that arrived in several
// reads, and copies of reads that hold little. The first few slots keep their storage for reuse,
// as a steady stream of large blocks needs it again at once; the others give it back when
// cleared, with its address space (utils::PageBytes), as a burst of such blocks is dropped. Ids
// start at `firstId`, above every read-buffer index, so both kinds share one id space. That space
// is wider than any memory could fill with held blocks: a queue behind requests may hold a great
// many small ones, and an id must not wrap onto one still held.
//
// Copies share a few large regions: a queue behind requests of small blocks that came one read
// each would otherwise keep a mapping per read, and the kernel's limit of mappings per process
// (65,530 by default) lies far below what the byte bound lets a session hold of such reads.
class TemporaryBuffers {
public:
  static constexpr uint32_t lastId = UINT32_MAX;
  static constexpr std::size_t regionBytes = 1 << 20;
  // Copies of fewer bytes than this share regions; a region holds at least sixteen of them.
  static constexpr std::size_t copiedBelow = regionBytes / 16;

  explicit TemporaryBuffers(uint32_t firstId) : firstId_(firstId) {}

  // Moves `data` into a free slot (the caller gets the slot's empty storage back), or nothing
  // when every id is taken: then `data` stays with the caller.
  std::optional<uint32_t> swapIn(utils::PageBytes& data);
  // Copies `count` bytes (1 to copiedBelow - 1) into a region; their first byte keeps its offset
  // from a 16-byte boundary. Nothing when every id is taken or the system refuses a new region:
  // then the caller keeps its bytes where they are.
  std::optional<uint32_t> copyIn(const uint8_t* bytes, std::size_t count);
  bool owns(uint32_t id) const noexcept { return id >= firstId_; }
  std::size_t bufferIndex(uint32_t id) const noexcept { return id - firstId_; }
  const uint8_t* data(uint32_t id) const;
  void clear(uint32_t id);
  std::size_t slotCount() const noexcept { return slots_.size(); }
  // The regions that hold copies now.
  std::size_t regionCount() const noexcept { return regions_.size() - freeRegions_.size(); }
  // The storage of every slot and region, the kept storage of free slots included.
  std::size_t bytes() const noexcept { return bytes_; }

private:
  static constexpr std::size_t keptFreeSlots = 4;
  static constexpr uint32_t noRegion = UINT32_MAX;

  struct Slot {
    utils::PageBytes owned;
    const uint8_t* copy = nullptr;
    uint32_t region = noRegion;
    bool empty() const noexcept { return copy == nullptr && owned.empty(); }
  };
  struct Region {
    std::unique_ptr<utils::MappedBytes> pages;
    std::size_t used = 0;
    std::size_t copies = 0;
  };

  // The index of a free slot, or of a new one at the end; nothing when every id is taken.
  std::optional<std::size_t> freeSlot();
  uint32_t store(std::size_t index, Slot&& slot);
  // A region with room for `count` bytes at `offset` from a 16-byte boundary, and where they go.
  std::optional<std::pair<uint32_t, std::size_t>> roomFor(std::size_t count, std::size_t offset);
  void dropCopy(uint32_t region) noexcept;

  uint32_t firstId_;
  std::vector<Slot> slots_;
  // The empty slots below the last one, lowest first: with thousands of blocks held, a search of
  // every slot for each new block would cost the square of their count.
  std::set<std::size_t> freeSlots_;
  std::vector<Region> regions_;
  std::vector<uint32_t> freeRegions_;
  // The region copies go to until it is full.
  uint32_t filling_ = noRegion;
  // Kept as the slots change: the bound asks for it after every read.
  std::size_t bytes_ = 0;
};

}  // namespace vornak
