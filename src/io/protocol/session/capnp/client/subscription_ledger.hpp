#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <kj/timer.h>

#include "utils/kj/drop_report.hpp"

namespace vornak {

// What the leaf subscriptions of one session share, whichever kernel connection and call
// opened them: the count of those held or asked for, against one bound, and the reports of
// the values their receivers drop, so that a kernel streaming into thousands of subscriptions
// still gives a few lines. Lives on the event loop of the session's kernel connections.
class SubscriptionLedger {
public:
  // A subscription of a leaf holds about 13 KB on both ends: a session holds at most this
  // many, far more than an instrument lists.
  static constexpr std::size_t maxSubscriptions = 50'000;

  // The timer must outlive the ledger.
  explicit SubscriptionLedger(kj::Timer& timer, std::size_t bound = maxSubscriptions);
  SubscriptionLedger(const SubscriptionLedger&) = delete;
  SubscriptionLedger& operator=(const SubscriptionLedger&) = delete;

  std::size_t bound() const noexcept { return bound_; }
  std::size_t held() const noexcept { return held_; }

  // Refuses, with QVAPIException naming the counts and the bound, a subscribe of `expression`
  // that would open `count` more leaves than are held now; otherwise they are held from here.
  void claim(std::string_view expression, std::size_t count);
  // Refuses as `claim` does, but claims nothing: for a listing whose count alone shows that it
  // cannot fit, before its leaves are read.
  void checkRoom(std::string_view expression, std::size_t count) const;
  void release(std::size_t count) noexcept;

  void dropForeign(std::string_view subscription, std::uint64_t count, std::string_view example);
  void dropUnreadable(std::string_view subscription, const std::string& why);

private:
  std::size_t bound_;
  std::size_t held_ = 0;
  kj_asio::DropReport foreign_;
  kj_asio::DropReport unreadable_;
};

}  // namespace vornak
