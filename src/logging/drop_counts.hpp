#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "logging/severity.hpp"

namespace vornak::logging {

// Counts what was dropped, by path, for a log line at most once an interval: the first drop is
// reported at once, later ones in one line with the counts since. A stream of bad values would
// otherwise write a line per value, pushing everything else out of the log. The first few paths
// of an interval are named and the others only counted, so that ever-new paths cannot grow it.
// Not locked: the owner guards it.
class DropCounts {
public:
  using Clock = std::chrono::steady_clock;

  // What was dropped since the last line; written as "3 of /a, 4 of /b and 5 of other paths".
  struct Counts {
    std::map<std::string, std::uint64_t> byPath;
    std::uint64_t elsewhere = 0;
  };

  static constexpr std::size_t namedPaths = 8;
  // A path is named by at most this much of it, the longest a node path may be, so that a
  // peer's path of any length gives a line of a few hundred bytes; paths named alike are
  // counted together.
  static constexpr std::size_t shownPathBytes = 255;
  static constexpr std::chrono::seconds interval{1};

  void add(std::string_view path, std::uint64_t count = 1);
  bool empty() const noexcept { return counts_.byPath.empty() && counts_.elsewhere == 0; }
  // The counts since the last line, forgotten here, when a line is due at `now`.
  std::optional<Counts> takeDue(Clock::time_point now = Clock::now());
  // The counts since the last line whether or not one is due, for a last line.
  std::optional<Counts> takeAll(Clock::time_point now = Clock::now());
  // Logs "<head>: <counts><tail>" when a line is due.
  void report(Severity severity, std::string_view head, std::string_view tail = ".",
              Clock::time_point now = Clock::now());

private:
  Counts counts_;
  std::optional<Clock::time_point> lastLine_;
};

std::ostream& operator<<(std::ostream& out, const DropCounts::Counts& counts);

}  // namespace vornak::logging
