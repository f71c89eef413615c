#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <kj/timer.h>

#include "qvTypes.h"
#include "utils/kj/drop_report.hpp"

namespace vornak {

// What the leaf subscriptions of one session share, whichever kernel connection and call
// opened them: the count of those held or asked for, against one bound, and the reports of
// the values their receivers drop, so that a kernel streaming into thousands of subscriptions
// still gives a few lines. Lives on the event loop of the session's kernel connections.
//
// A subscription holds its leaf's name twice (the manager's key and the receiver's path) and
// more often while it is being opened, so a count bounds memory only while names are short:
// names are refused beyond the longest path a polled event holds, which is all a subscription
// of a longer name could ever deliver (none of its values reaches a poll). Instrument paths are
// far shorter.
class SubscriptionLedger {
public:
  // A subscription of a leaf holds about 13 KB on both ends, its name included: a session holds
  // at most this many, far more than an instrument lists.
  static constexpr std::size_t maxSubscriptions = 50'000;
  static constexpr std::size_t maxLeafNameBytes = QV_EVENT_PATH_SIZE - 1;

  // The timer must outlive the ledger.
  explicit SubscriptionLedger(kj::Timer& timer, std::size_t bound = maxSubscriptions);
  SubscriptionLedger(const SubscriptionLedger&) = delete;
  SubscriptionLedger& operator=(const SubscriptionLedger&) = delete;

  std::size_t bound() const noexcept { return bound_; }
  std::size_t held() const noexcept { return held_; }

  // Refuses, with QVAPIException naming the counts and the bound, a subscribe of `expression`
  // that would open more leaves than there is room for, and one of a leaf whose name is too
  // long, naming it, its length and the longest; otherwise the leaves are held from here.
  void claim(std::string_view expression, const std::vector<std::string>& leaves);
  // Refuse as `claim` does, but claim nothing: for a listing, from its count and the lengths
  // of its entries, before they become strings.
  void checkRoom(std::string_view expression, std::size_t count) const;
  void checkName(std::string_view expression, std::string_view leaf) const;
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
