/*
 * By default an event goes unused and no point completes; size comes from whichever accumulator is
 * held.
 */
#include "modules/sweeper/event_statistics.hpp"

namespace vornak::detail {

bool EventStatistics::process(const QVEvent&, std::uint64_t, std::uint64_t) { return false; }

std::size_t EventStatistics::size() const {
  return std::visit([](const auto& accumulator) -> std::size_t { return accumulator.size(); }, accumulator_);
}

}  // namespace vornak::detail
