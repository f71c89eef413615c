#pragma once

#include <mutex>
#include <string>
#include <unordered_map>

namespace vornak {

// The texts that the discovery exports of one handle hand out by address. A slot holds one
// text under (device id, key), so that an answer for one device is never given for another;
// its characters stay where they are until clear(). Slots are made only for answers, never
// for failed queries.
//
// The mutex serialises the handle's discovery calls: the discovery object serves one caller
// at a time, and the slots must not change under a lookup.
class DiscoveryTextCache {
public:
  std::mutex& mutex() noexcept { return mutex_; }

  void clear() noexcept { slots_.clear(); }

  // The text of the slot; a missing slot is made from what `query()` returns. When the query
  // throws, no slot is made.
  template <typename Query>
  const std::string& get(const std::string& deviceId, const std::string& key, Query&& query) {
    // Neither part of the key can hold a NUL, as both come from C texts.
    std::string slotKey = deviceId;
    slotKey += '\0';
    slotKey += key;
    if (const auto slot = slots_.find(slotKey); slot != slots_.end()) {
      return slot->second;
    }
    std::string text = query();
    return slots_.emplace(std::move(slotKey), std::move(text)).first->second;
  }

private:
  std::mutex mutex_;
  // Elements of an unordered map stay in place when it grows.
  std::unordered_map<std::string, std::string> slots_;
};

}  // namespace vornak
