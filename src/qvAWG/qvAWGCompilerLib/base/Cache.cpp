#include "qvAWG/qvAWGCompilerLib/base/Cache.hpp"

#include <algorithm>
#include <iostream>

#include "qvAWG/qvAWGCompilerLib/base/Waveform.hpp"
#include "qvAWG/qvAWGUtils/ErrorMessages.hpp"

namespace vornak {

namespace {

CacheException cacheError(std::int32_t id) {
  return CacheException(ErrorMessages::format(static_cast<ErrorMessage_t>(id)));
}

bool sameName(const std::shared_ptr<Waveform>& a, const std::shared_ptr<Waveform>& b) {
  return a && b && a->name == b->name;
}

}  // namespace

std::string Cache::Pointer::str() const {
  std::string text = std::to_string(start) + " - " + std::to_string(start + size - 1) + " -> ";
  switch (state) {
    case READY:
      return text + "ready";
    case LAST_PLAYED:
      return text + "last played";
    case PLAYING:
      return text + "playing";
    case FREE:
      return text + "free";
  }
  return text + "INVALID STATE";
}

Cache::Cache(std::uint32_t size, std::uint32_t pageSize, bool directMemoryPlay)
    : size_(size), pageSize_(pageSize), directMemoryPlay_(directMemoryPlay) {}

std::uint32_t Cache::getFreeMemory() const {
  std::uint32_t used = 0;
  for (const auto& entry : entries_) {
    if (entry->state != FREE) {
      used += entry->size;
    }
  }
  return size_ - used;
}

std::shared_ptr<Cache> Cache::getScope() const {
  auto copy = std::make_shared<Cache>(size_, pageSize_, directMemoryPlay_);
  copy->entries_ = entries_;
  return copy;
}

Cache::PointerPtr Cache::allocate(std::shared_ptr<Waveform> waveform, std::uint32_t bytes,
                                  int ways, bool fitsAll) {
  const std::uint32_t share = ways > 0 ? getFreeMemory() / static_cast<std::uint32_t>(ways) : 0;
  if (fitsAll || bytes < share) {
    return allocate(std::move(waveform), bytes, WHOLE);
  }
  // No free memory to share, or a cache too small to halve, leaves no room for a stream.
  if (share == 0 || size_ / 2 == 0) {
    throw cacheError(21);
  }
  const std::uint32_t chunks = std::max(bytes / share + 1, bytes / (size_ / 2));
  PointerPtr pointer = allocate(std::move(waveform), bytes / chunks, STREAMED);
  if (pointer->size / 2 == 0) {
    throw cacheError(21);
  }
  pointer->mask = ~((pointer->start + pointer->size / 2) ^ pointer->start);
  pointer->chunkCount = bytes / (pointer->size / 2) + 1;
  return pointer;
}

Cache::PointerPtr Cache::allocate(std::shared_ptr<Waveform> waveform, std::uint32_t bytes,
                                  CacheType type) {
  const std::uint32_t granularity = type == WHOLE ? pageSize_ : 2 * pageSize_;
  if (granularity != 0 && bytes % granularity != 0) {
    bytes += granularity - bytes % granularity;
  }
  PointerPtr pointer = getBestPosition(bytes, false);
  pointer->state = READY;
  pointer->waveform = std::move(waveform);
  memoryWrite(pointer);
  return pointer;
}

Cache::PointerPtr Cache::getBestPosition(std::uint32_t bytes, bool searchGaps) {
  auto pointer = std::make_shared<Pointer>();
  if (directMemoryPlay_) {
    pointer->size = bytes;
    return pointer;
  }
  if (entries_.empty()) {
    pointer->size = bytes;
    entries_.push_back(pointer);
    return pointer;
  }
  if (!searchGaps) {
    const std::uint32_t end = entries_.back()->start + entries_.back()->size;
    if (size_ - end >= bytes && end <= size_) {
      pointer->start = end;
      pointer->size = bytes;
      return pointer;
    }
    return getBestPosition(bytes, true);
  }
  std::uint32_t prevEnd = 0;
  std::uint32_t bestGap = size_;
  bool found = false;
  std::uint32_t bestStart = 0;
  for (const auto& entry : entries_) {
    if (entry->state == FREE || (entry->waveform && entry->waveform->cacheLocked)) {
      continue;
    }
    const std::uint32_t gap = entry->start - prevEnd;
    if (entry->start >= prevEnd) {
      if (gap == bytes) {
        found = true;
        bestStart = prevEnd;
        break;
      }
      if (gap > bytes && gap < bestGap) {
        bestGap = gap;
        bestStart = prevEnd;
        found = true;
      }
    }
    prevEnd = entry->start + entry->size;
  }
  if (!found) {
    if (size_ < prevEnd || size_ - prevEnd < bytes) {
      throw cacheError(21);
    }
    bestStart = prevEnd;
  }
  pointer->start = bestStart;
  pointer->size = bytes;
  return pointer;
}

void Cache::memoryWrite(const PointerPtr& pointer) {
  const std::uint64_t start = pointer->start;
  const std::uint64_t end = start + pointer->size;
  std::erase_if(entries_, [&](const PointerPtr& entry) {
    if (entry == pointer) {
      return true;
    }
    const std::uint64_t entryStart = entry->start;
    const std::uint64_t entryEnd = entryStart + entry->size;
    return entryStart < start ? entryEnd > start : entryStart < end;
  });
  const auto at = std::find_if(entries_.begin(), entries_.end(),
                               [&](const PointerPtr& entry) { return entry->start > start; });
  entries_.insert(at, pointer);
}

bool Cache::stillInMemory(const PointerPtr& pointer) const {
  if (!pointer) {
    return false;
  }
  return std::any_of(entries_.begin(), entries_.end(), [&](const PointerPtr& entry) {
    return entry->start == pointer->start && entry->size == pointer->size &&
           sameName(entry->waveform, pointer->waveform);
  });
}

void Cache::reuse(const PointerPtr& pointer) {
  for (const auto& entry : entries_) {
    if (entry->start == pointer->start && entry->size == pointer->size &&
        sameName(entry->waveform, pointer->waveform)) {
      entry->state = READY;
      return;
    }
  }
}

void Cache::advancePlaying() {
  for (const auto& entry : entries_) {
    if (entry->state == PLAYING) {
      entry->state = READY;
      return;
    }
    if (entry->state == LAST_PLAYED) {
      entry->state = FREE;
      return;
    }
  }
}

void Cache::play(const PointerPtr& pointer, PointerState state) {
  if (!pointer) {
    throw cacheError(22);
  }
  if (entries_.empty()) {
    return;
  }
  advancePlaying();
  for (const auto& entry : entries_) {
    if (entry->start == pointer->start && entry->size == pointer->size) {
      entry->state = state == FREE ? LAST_PLAYED : PLAYING;
      return;
    }
  }
}

void Cache::resetPlay() { advancePlaying(); }

void Cache::free(const PointerPtr& pointer) {
  if (!pointer) {
    throw cacheError(19);
  }
  const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const PointerPtr& entry) {
    return entry->start == pointer->start && entry->size == pointer->size;
  });
  if (it == entries_.end()) {
    throw cacheError(20);
  }
  entries_.erase(it);
}

void Cache::print() const {
  for (const auto& entry : entries_) {
    std::cout << entry->str() << "\n";
  }
}

}  // namespace vornak
