#pragma once

#include <deque>
#include <map>
#include <memory>
#include <tuple>

#include "utils/fft/fft_window.hpp"

namespace vornak {

// The windows an FFT processor used most recently, at most 10, evicted first in, first out
// by time of creation (a hit does not make an entry younger). Not locked: each processor owns
// its cache and uses it from its own thread.
class FftWindowCache {
public:
  // The cached window of this type and length, or a new one. Windows stay alive while their
  // holders keep them, also after eviction.
  std::shared_ptr<FftWindow> getFftWindow(FftWindowType type, unsigned long length);

private:
  static constexpr std::size_t capacity = 10;
  using Key = std::tuple<FftWindowType, unsigned long>;
  using Entries = std::map<Key, std::shared_ptr<FftWindow>>;

  Entries entries_;
  std::deque<Entries::iterator> insertionOrder_;
};

}  // namespace vornak
