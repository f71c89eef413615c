#include "io/session/temporary_buffers.hpp"

#include "foundation/Exception.hpp"

namespace vornak {

uint16_t TemporaryBuffers::swapIn(utils::PageBytes& data) {
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].empty()) {
      slots_[i].swap(data);
      return static_cast<uint16_t>(firstId_ + i);
    }
  }
  auto id = firstId_ + slots_.size();
  if (id > 0xFFFF) {
    QV_THROW(QVIOException("Temporary buffer id is too large."));
  }
  slots_.push_back(std::move(data));
  data.clear();
  return static_cast<uint16_t>(id);
}

std::size_t TemporaryBuffers::bytes() const noexcept {
  std::size_t total = 0;
  for (const auto& slot : slots_) {
    total += slot.capacity();
  }
  return total;
}

void TemporaryBuffers::clear(uint16_t id) {
  auto index = bufferIndex(id);
  if (index >= slots_.size()) {
    return;
  }
  if (index < keptFreeSlots) {
    slots_[index].clear();
  } else {
    utils::PageBytes().swap(slots_[index]);
  }
  while (slots_.size() > keptFreeSlots && slots_.back().empty()) {
    slots_.pop_back();
  }
}

}  // namespace vornak
