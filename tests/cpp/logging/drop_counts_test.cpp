#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "logging/drop_counts.hpp"
#include "support/log_records.hpp"

namespace vornak::logging {
namespace {

using namespace std::chrono_literals;
using Clock = DropCounts::Clock;

std::string text(const DropCounts::Counts& counts) {
  std::ostringstream out;
  out << counts;
  return out.str();
}

// The first drop is reported at once; later ones wait for the interval and come summed up in
// one line, named by path.
TEST(DropCounts, reports_at_most_once_an_interval_with_the_counts_since) {
  DropCounts drops;
  const auto start = Clock::now();
  drops.add("/a");
  auto first = drops.takeDue(start);
  ASSERT_TRUE(first);
  EXPECT_EQ(text(*first), " 1 of /a");
  for (int i = 0; i < 499; ++i) {
    drops.add("/a");
  }
  drops.add("/b", 3);
  EXPECT_FALSE(drops.takeDue(start + 999ms));
  auto second = drops.takeDue(start + 1s);
  ASSERT_TRUE(second);
  EXPECT_EQ(text(*second), " 499 of /a, 3 of /b");
  EXPECT_FALSE(drops.takeDue(start + 5s)) << "nothing dropped, nothing reported";
  drops.add("/c");
  EXPECT_TRUE(drops.takeDue(start + 5s)) << "a drop after a quiet interval is reported at once";
}

TEST(DropCounts, names_a_few_paths_and_counts_the_others) {
  DropCounts drops;
  for (std::size_t i = 0; i < DropCounts::namedPaths + 100; ++i) {
    drops.add("/p" + std::to_string(1000 + i), 2);
  }
  auto counts = drops.takeDue();
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->byPath.size(), DropCounts::namedPaths);
  EXPECT_EQ(counts->elsewhere, 200u);
  EXPECT_NE(text(*counts).find(" and 200 of other paths"), std::string::npos);
}

TEST(DropCounts, report_logs_one_line_for_a_burst) {
  test::LogRecords logs;
  DropCounts drops;
  for (int i = 0; i < 500; ++i) {
    drops.add("/dev1/x");
    drops.report(Severity::error, "Dropped things", " (why).");
  }
  EXPECT_EQ(logs.count(Severity::error, "Dropped things: 1 of /dev1/x (why)."), 1u);
  EXPECT_EQ(logs.countContaining("Dropped things"), 1u);
}

// A peer's path may be of any length and hold any byte: the line shows a bounded, printable
// part of it and its length, and paths that show alike count together.
TEST(DropCounts, names_a_path_by_a_bounded_printable_part_of_it) {
  DropCounts drops;
  const std::string head(DropCounts::shownPathBytes, 'x');
  drops.add(head + std::string(1 << 20, 'a'));
  drops.add(head + std::string(1 << 20, 'b'), 2);
  drops.add("/a\x1b[2J\n");
  const auto counts = drops.takeAll();
  ASSERT_TRUE(counts);
  EXPECT_EQ(text(*counts), " 1 of /a\\x1b[2J\\x0a, 3 of " + head + "... (1048831 bytes)");
}

}  // namespace
}  // namespace vornak::logging
