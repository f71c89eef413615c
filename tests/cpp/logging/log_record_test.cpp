/*
 * Follows log records from their creation to the console line, the counters and the standard error
 * fallback, along with the levels, thread names and source file names around them. File logging
 * stays off throughout, so no test here needs a folder. Tests that start logging declare the reset
 * first and the console capture after it, so the stream buffer is put back before the final reset
 * closes the logs.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "build_info.hpp"
#include "logging/log_capture.hpp"
#include "logging/log_statistics.hpp"
#include "logging/logger.hpp"

namespace vornak::logging {
namespace {

using test::ClogCapture;
using test::LoggerReset;
using test::RecordCapture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// There is no LoggerReset here: the levels seen are those the process began with, or the equal
// ones that the reset of an earlier test left.
TEST(LogRecord, nothing_is_written_before_logging_starts) {
  ClogCapture console;
  EXPECT_FALSE(isEnabled());
  EXPECT_EQ(getLogLevel(), Severity::status);
  EXPECT_EQ(getLogLevelConsole(), Severity::status);
  EXPECT_EQ(getLogLevelFile(), Severity::status);
  // Even the highest severity gives a record that tests false, and streaming into it stays allowed
  // without effect.
  auto record = fatal();
  EXPECT_FALSE(record);
  record << "lost";
  EXPECT_EQ(console.text(), "");
}

TEST(LogRecord, console_line_has_time_thread_line_number_severity_and_message) {
  LoggerReset reset;
  ClogCapture console;
  ASSERT_TRUE(initLogs("vornakTest", "", false));
  warning() << "text of the message " << 42;
  warning() << "second";
  const auto lines = console.lines();
  ASSERT_EQ(lines.size(), 2u);
  std::smatch first;
  std::smatch second;
  const std::regex line(
      R"(\d\d:\d\d\.\d\d\.\d{6} \[0x[0-9a-f]+/main           \] \[(\d+)\] \[warning\] (.*))");
  ASSERT_TRUE(std::regex_match(lines[0], first, line)) << lines[0];
  ASSERT_TRUE(std::regex_match(lines[1], second, line)) << lines[1];
  EXPECT_EQ(first[2], "text of the message 42");
  // Only the step from one line to the next is checked, not the number at which counting starts.
  EXPECT_EQ(std::stoul(second[1]), std::stoul(first[1]) + 1);
}

// The status record is counted without being printed. The one with severity 9 is the reverse: it
// is above the console level and printed with empty brackets, but no counter exists for it.
TEST(LogRecord, console_level_filters_printing_but_every_record_is_counted) {
  LoggerReset reset;
  ClogCapture console;
  ASSERT_TRUE(initLogs("vornakTest", "", false));
  setLogLevelConsole(Severity::warning);
  status() << "quiet";
  warning() << "loud";
  record(static_cast<Severity>(9)) << "nameless";
  const auto lines = console.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr("[warning] loud"));
  EXPECT_THAT(lines[1], HasSubstr("[] nameless"));
  EXPECT_THAT(getLogStatisticsJson(),
              HasSubstr(R"("counters":{"trace":0,"debug":0,"info":0,"status":1,"warning":1,)"
                        R"("error":0,"fatal":0})"));
}

TEST(LogRecord, starting_twice_replaces_the_sinks_instead_of_doubling_lines) {
  LoggerReset reset;
  ClogCapture console;
  ASSERT_TRUE(initLogs("vornakTest", "", false));
  ASSERT_TRUE(initLogs("vornakTest", "", false));
  warning() << "once";
  EXPECT_EQ(console.lines().size(), 1u);
  // A count of 2 would mean that the counting sink of the first start was still attached.
  EXPECT_THAT(getLogStatisticsJson(), HasSubstr(R"("warning":1)"));
}

TEST(LogRecord, closing_disables_records_and_can_be_repeated) {
  LoggerReset reset;
  ClogCapture console;
  ASSERT_TRUE(initLogs("vornakTest", "", false));
  EXPECT_TRUE(isEnabled());
  closeLogs();
  closeLogs();
  EXPECT_FALSE(isEnabled());
  error() << "lost";
  EXPECT_EQ(console.text(), "");
  EXPECT_EQ(getLogStatisticsJson(), "");
}

// The name belongs to a thread and its first setting sticks, so each case runs in a new thread.
// Names are padded to fifteen characters: "unnamed_thread" gets one space and "first" ten, while a
// longer name is not cut. Joining each thread before the next one starts fixes the order of the
// lines.
TEST(LogRecord, thread_names_are_padded_kept_once_given_and_printed_in_full) {
  LoggerReset reset;
  ClogCapture console;
  ASSERT_TRUE(initLogs("vornakTest", "", false));
  std::thread([] {
    warning() << "anonymous";
  }).join();
  std::thread([] {
    setThreadName("first");
    setThreadName("second");
    warning() << "renamed";
  }).join();
  std::thread([] {
    setThreadName("a_thread_name_longer_than_fifteen");
    warning() << "long";
  }).join();
  const auto lines = console.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], HasSubstr("/unnamed_thread ] ["));
  EXPECT_THAT(lines[1], HasSubstr("/first          ] ["));
  EXPECT_THAT(lines[2], HasSubstr("/a_thread_name_longer_than_fifteen] ["));
}

TEST(LogRecord, error_fallback_reaches_standard_error_with_or_without_logging) {
  LoggerReset reset;
  ::testing::internal::CaptureStderr();
  tryToLogErrorMessage("before start");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "before start\n");

  // std::clog also writes to standard error by default, so without this capture the console line
  // would mix into the text compared below.
  ClogCapture console;
  ASSERT_TRUE(initLogs("vornakTest", "", false));
  RecordCapture records;
  ::testing::internal::CaptureStderr();
  tryToLogErrorMessage("after start");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "after start\n");
  const auto captured = records.records();
  // With logging on, the message becomes an error record in addition to the plain line on standard
  // error.
  ASSERT_EQ(captured.size(), 1u);
  EXPECT_EQ(captured[0].severity, Severity::error);
  EXPECT_EQ(captured[0].message, "after start");
}

TEST(LogLevels, set_log_level_sets_all_three_and_single_setters_one) {
  LoggerReset reset;
  setLogLevel(Severity::debug);
  EXPECT_EQ(getLogLevel(), Severity::debug);
  EXPECT_EQ(getLogLevelConsole(), Severity::debug);
  EXPECT_EQ(getLogLevelFile(), Severity::debug);
  setLogLevelFile(Severity::error);
  EXPECT_EQ(getLogLevel(), Severity::debug);
  EXPECT_EQ(getLogLevelConsole(), Severity::debug);
  EXPECT_EQ(getLogLevelFile(), Severity::error);
}

// The guard leaves the console and file levels at warning, whereas setLogLevel would move all
// three.
TEST(LogLevels, scoped_change_moves_only_the_common_level_and_restores_it) {
  LoggerReset reset;
  setLogLevel(Severity::warning);
  {
    ScopedLogLevelChange change(Severity::debug);
    EXPECT_EQ(getLogLevel(), Severity::debug);
    EXPECT_EQ(getLogLevelConsole(), Severity::warning);
    EXPECT_EQ(getLogLevelFile(), Severity::warning);
    // Other threads still read levels while the guard lives.
    Severity seen{};
    std::thread([&] { seen = getLogLevel(); }).join();
    EXPECT_EQ(seen, Severity::debug);
  }
  EXPECT_EQ(getLogLevel(), Severity::warning);
}

// With a build folder "/w/p/build", "../x.cpp" becomes "/w/p/x.cpp" and "../../a/b.cpp" becomes
// "/w/a/b.cpp": each leading "../" removes one folder from the end. A name with a drive letter
// counts as absolute on every platform.
TEST(SourceFileName, absolute_names_stay_and_relative_ones_resolve_against_the_build_folder) {
  const std::string binaryDir = build::binaryDir;
  const std::string parent = binaryDir.substr(0, binaryDir.rfind('/'));
  const std::string grandparent = parent.substr(0, parent.rfind('/'));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/abs/x.cpp", "/abs/x.cpp"},
      {"C:\\src\\x.cpp", "C:\\src\\x.cpp"},
      {"../x.cpp", parent + "/x.cpp"},
      {"../../a/b.cpp", grandparent + "/a/b.cpp"},
      {"src/x.cpp", binaryDir + "/src/x.cpp"},
  };
  for (const auto& [file, expected] : cases) {
    EXPECT_EQ(makeCanonicalSourceFileName(file), expected) << file;
  }
  // An empty name or a single character raises out_of_range instead of being resolved against the
  // build folder.
  EXPECT_THROW(makeCanonicalSourceFileName(""), std::out_of_range);
  EXPECT_THROW(makeCanonicalSourceFileName("x"), std::out_of_range);
}

}  // namespace
}  // namespace vornak::logging
