/*
 * Keeps the bytes of held blocks under ids, an id being firstId_ plus the index of a slot. A
 * slot's bytes lie in storage of its own, taken over by swapIn, or in a region that several copies
 * made by copyIn share. Both paths ask freeSlot for an index and occupy it through store; clear
 * empties the slot and lets a later block have the same id. So neither an id nor a pointer got
 * from data may be used once the id is cleared.
 */
#include "io/session/temporary_buffers.hpp"

#include <cstring>
#include <new>

namespace vornak {

std::optional<std::size_t> TemporaryBuffers::freeSlot() {
  if (!freeSlots_.empty()) {
    return *freeSlots_.begin();
  }
  // lastId itself is usable: with firstId_ at 2^31 there are 2^31 ids, and the refusal starts when
  // that many slots exist.
  if (slots_.size() > std::size_t{lastId} - firstId_) {
    return std::nullopt;
  }
  return slots_.size();
}

uint32_t TemporaryBuffers::store(std::size_t index, Slot&& slot) {
  if (index == slots_.size()) {
    slots_.push_back(std::move(slot));
  } else {
    bytes_ -= slots_[index].owned.capacity();
    slots_[index] = std::move(slot);
    freeSlots_.erase(index);
  }
  bytes_ += slots_[index].owned.capacity();
  return static_cast<uint32_t>(firstId_ + index);
}

std::optional<uint32_t> TemporaryBuffers::swapIn(utils::PageBytes& data) {
  const auto index = freeSlot();
  if (!index) {
    return std::nullopt;
  }
  Slot slot;
  if (*index < slots_.size()) {
    // The free slot's kept storage goes to the caller, for the next block it assembles.
    slot.owned.swap(slots_[*index].owned);
    bytes_ -= slot.owned.capacity();
  }
  slot.owned.swap(data);
  data.clear();
  return store(*index, std::move(slot));
}

std::optional<std::pair<uint32_t, std::size_t>> TemporaryBuffers::roomFor(std::size_t count, std::size_t offset) {
  if (filling_ != noRegion) {
    // Rounds up to 16, then adds the offset: with 100 bytes used and an offset of 5, the copy
    // starts at 112 + 5 = 117.
    const std::size_t at = (regions_[filling_].used + 15) / 16 * 16 + offset;
    if (at + count <= regionBytes) {
      return std::pair{filling_, at};
    }
    // Full: it goes back with its last copy.
    filling_ = noRegion;
  }
  if (freeRegions_.empty()) {
    if (regions_.size() >= noRegion) {
      return std::nullopt;
    }
    try {
      regions_.emplace_back();
      // So that a region given back never needs memory to be noted.
      freeRegions_.reserve(regions_.size());
    } catch (const std::bad_alloc&) {
      // Only a refused reserve leaves a region without a place in freeRegions_; had emplace_back
      // failed, nothing was added.
      if (freeRegions_.capacity() < regions_.size()) {
        regions_.pop_back();
      }
      return std::nullopt;
    }
    freeRegions_.push_back(static_cast<uint32_t>(regions_.size() - 1));
  }
  // The index stays in the free list until its pages are there, so a refused mapping leaves the
  // region free for a later try.
  const uint32_t region = freeRegions_.back();
  try {
    regions_[region].pages = std::make_unique<utils::MappedBytes>(regionBytes);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  freeRegions_.pop_back();
  regions_[region].used = 0;
  regions_[region].copies = 0;
  bytes_ += regionBytes;
  filling_ = region;
  return std::pair{region, offset};
}

std::optional<uint32_t> TemporaryBuffers::copyIn(const uint8_t* bytes, std::size_t count) {
  const auto index = freeSlot();
  if (!index || count == 0 || count >= copiedBelow) {
    return std::nullopt;
  }
  const auto room = roomFor(count, reinterpret_cast<std::uintptr_t>(bytes) % 16);
  if (!room) {
    return std::nullopt;
  }
  auto& region = regions_[room->first];
  uint8_t* copy = region.pages->data() + room->second;
  std::memcpy(copy, bytes, count);
  Slot slot;
  if (*index < slots_.size()) {
    slot.owned.swap(slots_[*index].owned);  // a kept slot keeps its storage for what it holds next
  }
  slot.copy = copy;
  slot.region = room->first;
  try {
    const auto id = store(*index, std::move(slot));
    // Set only once the slot is stored, so that a failure leaves the room to the next copy.
    region.used = room->second + count;
    ++region.copies;
    return id;
  } catch (const std::bad_alloc&) {
    return std::nullopt;  // no room for a new slot: the region keeps nothing of this copy
  }
}

const uint8_t* TemporaryBuffers::data(uint32_t id) const {
  const auto& slot = slots_.at(bufferIndex(id));
  return slot.copy != nullptr ? slot.copy : slot.owned.data();
}

void TemporaryBuffers::dropCopy(uint32_t region) noexcept {
  auto& held = regions_[region];
  if (--held.copies > 0) {
    return;
  }
  // The region still being filled keeps its pages and is filled again from its start.
  if (region == filling_) {
    held.used = 0;
    return;
  }
  held.pages.reset();
  bytes_ -= regionBytes;
  freeRegions_.push_back(region);  // never allocates: see roomFor
}

void TemporaryBuffers::clear(uint32_t id) {
  auto index = bufferIndex(id);
  // Clearing an id twice, or one never given out, does nothing.
  if (!owns(id) || index >= slots_.size() || slots_[index].empty()) {
    return;
  }
  auto& slot = slots_[index];
  if (slot.copy != nullptr) {
    dropCopy(slot.region);
    slot.copy = nullptr;
    slot.region = noRegion;
  }
  bytes_ -= slot.owned.capacity();
  if (index < keptFreeSlots) {
    slot.owned.clear();
  } else {
    utils::PageBytes().swap(slot.owned);
  }
  bytes_ += slot.owned.capacity();
  freeSlots_.insert(index);
  // Only slots at the end can go, as ids are indexes. With slots 0 to 6, 5 free and 4 held,
  // clearing 6 removes 6 and 5. Their indexes leave freeSlots_ too, or freeSlot would return one
  // past the end.
  while (slots_.size() > keptFreeSlots && slots_.back().empty()) {
    freeSlots_.erase(slots_.size() - 1);
    bytes_ -= slots_.back().owned.capacity();
    slots_.pop_back();
  }
}

}  // namespace vornak
