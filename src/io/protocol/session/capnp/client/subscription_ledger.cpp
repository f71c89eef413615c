#include "io/protocol/session/capnp/client/subscription_ledger.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "foundation/Exception.hpp"
#include "utils/text/peer_text.hpp"

namespace vornak {

namespace {

// Enough of a refused name to find its node by.
constexpr std::size_t shownLeafBytes = 80;

}  // namespace

SubscriptionLedger::SubscriptionLedger(kj::Timer& timer, std::size_t bound)
    : bound_(bound),
      foreign_(timer, logging::Severity::warning,
               "Dropped streamed values whose paths lie outside the subscription they came "
               "with, by subscription"),
      unreadable_(timer, logging::Severity::error,
                  "Dropped lists of streamed values that could not be read, by subscription") {}

void SubscriptionLedger::checkRoom(std::string_view expression, std::size_t count) const {
  if (count <= bound_ && held_ <= bound_ - count) {
    return;
  }
  // The code of any request the client refuses; the words say which bound it met.
  QV_THROW(QVAPIException(fmt::format(
      "Subscribing to '{}' would open {} subscriptions, one for each leaf node it names, beside "
      "the {} this session holds; a session holds at most {}. Subscribe to fewer nodes, or "
      "unsubscribe from others first.",
      expression, count, held_, bound_)));
}

void SubscriptionLedger::checkName(std::string_view expression, std::string_view leaf) const {
  if (leaf.size() <= maxLeafNameBytes) {
    return;
  }
  // A peer's name of any length: the message shows its start.
  QV_THROW(QVAPIException(fmt::format(
      "Subscribing to '{}' would open a subscription of the leaf node '{}', whose name of {} "
      "bytes is longer than any polled value's path; a subscribed leaf's name holds at most {} "
      "bytes. Subscribe to other nodes.",
      expression,
      printablePrefix(leaf, shownLeafBytes) + (leaf.size() > shownLeafBytes ? "..." : ""),
      leaf.size(), maxLeafNameBytes)));
}

void SubscriptionLedger::claim(std::string_view expression,
                               const std::vector<std::string>& leaves) {
  checkRoom(expression, leaves.size());
  for (const auto& leaf : leaves) {
    checkName(expression, leaf);
  }
  held_ += leaves.size();
}

void SubscriptionLedger::release(std::size_t count) noexcept {
  held_ -= std::min(count, held_);
}

void SubscriptionLedger::dropForeign(std::string_view subscription, std::uint64_t count,
                                     std::string_view example) {
  foreign_.add(subscription, count,
               ", such as " + shownPeerText(example, logging::DropCounts::shownPathBytes) + ".");
}

void SubscriptionLedger::dropUnreadable(std::string_view subscription, const std::string& why) {
  unreadable_.add(subscription, 1, " (the last: " + why + ").");
}

}  // namespace vornak
