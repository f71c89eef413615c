#include "io/protocol/session/capnp/client/subscription_ledger.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "foundation/Exception.hpp"
#include "utils/text/peer_text.hpp"

namespace vornak {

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

void SubscriptionLedger::claim(std::string_view expression, std::size_t count) {
  checkRoom(expression, count);
  held_ += count;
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
