/*
 * Looks windows up by type and length, creating a missing one after making room for it.
 */
#include "utils/fft/fft_window_cache.hpp"

namespace vornak {

std::shared_ptr<FftWindow> FftWindowCache::getFftWindow(FftWindowType type,
                                                        unsigned long length) {
  const Key key{type, length};
  if (const auto found = entries_.find(key); found != entries_.end()) {
    return found->second;
  }
  if (entries_.size() >= capacity) {
    // Map iterators survive changes to other entries, so the queue can store them; erase needs the
    // front iterator before it is popped.
    entries_.erase(insertionOrder_.front());
    insertionOrder_.pop_front();
  }
  std::shared_ptr<FftWindow> window = makeFftWindow(type, length);
  insertionOrder_.push_back(entries_.emplace(key, window).first);
  return window;
}

}  // namespace vornak
