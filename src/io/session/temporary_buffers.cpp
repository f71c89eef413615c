#include "io/session/temporary_buffers.hpp"

namespace vornak {

std::optional<uint32_t> TemporaryBuffers::swapIn(utils::PageBytes& data) {
  if (!freeSlots_.empty()) {
    const auto index = *freeSlots_.begin();
    freeSlots_.erase(freeSlots_.begin());
    bytes_ -= slots_[index].capacity();
    slots_[index].swap(data);
    bytes_ += slots_[index].capacity();
    return static_cast<uint32_t>(firstId_ + index);
  }
  if (slots_.size() > std::size_t{lastId} - firstId_) {
    return std::nullopt;
  }
  const auto id = static_cast<uint32_t>(firstId_ + slots_.size());
  slots_.push_back(std::move(data));
  data.clear();
  bytes_ += slots_.back().capacity();
  return id;
}

void TemporaryBuffers::clear(uint32_t id) {
  auto index = bufferIndex(id);
  if (!owns(id) || index >= slots_.size() || slots_[index].empty()) {
    return;
  }
  bytes_ -= slots_[index].capacity();
  if (index < keptFreeSlots) {
    slots_[index].clear();
  } else {
    utils::PageBytes().swap(slots_[index]);
  }
  bytes_ += slots_[index].capacity();
  freeSlots_.insert(index);
  while (slots_.size() > keptFreeSlots && slots_.back().empty()) {
    freeSlots_.erase(slots_.size() - 1);
    bytes_ -= slots_.back().capacity();
    slots_.pop_back();
  }
}

}  // namespace vornak
