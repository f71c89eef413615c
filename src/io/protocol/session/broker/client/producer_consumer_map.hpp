#pragma once

#include <deque>
#include <map>
#include <utility>

#include <kj/async.h>

#include "io/protocol/session/broker/client/round_robin_iterator.hpp"

namespace vornak::kj_asio {

// A map whose entries producers add and consumers take in rotation, with consumers able to
// wait until it holds something. Each `add` wakes at most one waiting consumer, the one that
// has waited longest. Lives on one event loop; takes no locks.
template <typename K, typename V>
class ProducerConsumerMap {
public:
  using Map = std::map<K, V>;

  ProducerConsumerMap() = default;
  ProducerConsumerMap(const ProducerConsumerMap&) = delete;
  ProducerConsumerMap& operator=(const ProducerConsumerMap&) = delete;

  // Keeps an existing entry of the key as it is; wakes a consumer either way.
  void add(K key, V value) {
    map_.try_emplace(std::move(key), std::move(value));
    wakeOne();
  }

  void erase(const K& key) { map_.erase(key); }

  // Resolves at once when the map holds an entry, otherwise at the next `add` that picks this
  // consumer.
  kj::Promise<void> waitNotEmpty() {
    if (!map_.empty()) {
      return kj::READY_NOW;
    }
    dropAbandoned();
    auto paf = kj::newPromiseAndFulfiller<void>();
    waiting_.push_back(std::move(paf.fulfiller));
    return std::move(paf.promise);
  }

  // The next entry in rotation; end() when the map is empty.
  typename Map::iterator next() { return cursor_.next(); }
  typename Map::iterator begin() { return map_.begin(); }
  typename Map::iterator end() { return map_.end(); }
  bool empty() const noexcept { return map_.empty(); }
  std::size_t size() const noexcept { return map_.size(); }

private:
  void wakeOne() {
    while (!waiting_.empty()) {
      auto fulfiller = std::move(waiting_.front());
      waiting_.pop_front();
      // A consumer whose wait was cancelled (a time-out) is skipped, not counted.
      if (fulfiller->isWaiting()) {
        fulfiller->fulfill();
        return;
      }
    }
  }

  // Keeps the list from growing with waits that timed out while nothing arrived.
  void dropAbandoned() {
    std::erase_if(waiting_, [](kj::Own<kj::PromiseFulfiller<void>>& fulfiller) {
      return !fulfiller->isWaiting();
    });
  }

  Map map_;
  utils::RoundRobinIterator<K, V> cursor_{map_};
  std::deque<kj::Own<kj::PromiseFulfiller<void>>> waiting_;
};

}  // namespace vornak::kj_asio
