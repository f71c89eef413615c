#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <kj/timer.h>

#include "logging/drop_counts.hpp"
#include "logging/severity.hpp"
#include "utils/kj/task_sets.hpp"

namespace vornak::kj_asio {

// One kind of drop of one session, counted by path and logged as "<head>: <counts><tail>":
// the first drop at once, then at most one line an interval. The counts that came after the
// last line are written when their interval ends, and what is left when the report goes, so
// that the lines add up to every drop. Lives on the loop of its timer.
class DropReport {
public:
  // The timer must outlive the report.
  DropReport(kj::Timer& timer, logging::Severity severity, std::string head,
             std::string tail = ".");
  DropReport(const DropReport&) = delete;
  DropReport& operator=(const DropReport&) = delete;
  ~DropReport();

  // Counts the drops and writes a line when one is due, else when the interval ends; `tail`
  // ends that line (the last tail given wins).
  void add(std::string_view path, std::uint64_t count, std::string tail = ".");
  // Counts the drops without a line: a burst found together is counted whole before `report`.
  void count(std::string_view path, std::uint64_t count = 1) { counts_.add(path, count); }
  // Writes a line of what was counted when one is due, else when the interval ends.
  void report() { writeDue(); }

private:
  void write(const logging::DropCounts::Counts& counts) const;
  void writeDue();

  kj::Timer& timer_;
  logging::Severity severity_;
  std::string head_;
  std::string tail_;
  logging::DropCounts counts_;
  // While counts wait for their interval to end, a task writes them then.
  bool armed_ = false;
  LoggingTaskSet tasks_;
};

}  // namespace vornak::kj_asio
