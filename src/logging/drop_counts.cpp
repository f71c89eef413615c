/*
 * Gathers counts per path and hands them out as one batch for a log line. Adding never logs;
 * taking a batch empties the counts and notes the time, which sets when the next line is due.
 */
#include "logging/drop_counts.hpp"

#include <utility>

#include "logging/log_record.hpp"
#include "utils/text/peer_text.hpp"

namespace vornak::logging {

void DropCounts::add(std::string_view path, std::uint64_t count) {
  // Shortened before the lookup, so the map is keyed by the name that is printed.
  std::string shown = shownPeerText(path, shownPathBytes);
  if (auto found = counts_.byPath.find(shown); found != counts_.byPath.end()) {
    found->second += count;
  } else if (counts_.byPath.size() < namedPaths) {
    // With eight names held, a ninth new path goes to elsewhere, while the eight keep their own
    // counts.
    counts_.byPath.emplace(std::move(shown), count);
  } else {
    counts_.elsewhere += count;
  }
}

std::optional<DropCounts::Counts> DropCounts::takeDue(Clock::time_point now) {
  if (empty() || (lastLine_ && now - *lastLine_ < interval)) {
    return std::nullopt;
  }
  lastLine_ = now;
  return std::exchange(counts_, {});
}

std::optional<DropCounts::Counts> DropCounts::takeAll(Clock::time_point now) {
  if (empty()) {
    return std::nullopt;
  }
  lastLine_ = now;
  return std::exchange(counts_, {});
}

void DropCounts::report(Severity severity, std::string_view head, std::string_view tail,
                        Clock::time_point now) {
  if (auto counts = takeDue(now)) {
    record(severity) << head << ":" << *counts << tail;
  }
}

std::ostream& operator<<(std::ostream& out, const DropCounts::Counts& counts) {
  const char* separator = " ";
  for (const auto& [path, count] : counts.byPath) {
    out << separator << count << " of " << path;
    separator = ", ";
  }
  // elsewhere grows only once byPath is full, so this "and" follows at least one name.
  if (counts.elsewhere > 0) {
    out << " and " << counts.elsewhere << " of other paths";
  }
  return out;
}

}  // namespace vornak::logging
