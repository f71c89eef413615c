/*
 * Checks what can be read back from logging and what can be fed into it as JSON. The statistics
 * and debug record tests start console logging with std::clog captured and look at counters or
 * collected records. The history tests share a fixture that starts and closes file logging once,
 * which fixes the application and folder that the history refers to, and then place files with
 * chosen times there.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include <boost/filesystem/operations.hpp>
#include <boost/json/parse.hpp>

#include "logging/debug_log_json.hpp"
#include "logging/log_capture.hpp"
#include "logging/log_history.hpp"
#include "logging/log_statistics.hpp"
#include "logging/logger.hpp"
#include "utils/test_files.hpp"

namespace vornak::logging {
namespace {

namespace fs = boost::filesystem;
using test::ClogCapture;
using test::LoggerReset;
using test::RecordCapture;
using test::TempDir;
using ::testing::HasSubstr;

TEST(LogStatistics, counts_records_per_severity_in_numeral_order) {
  LoggerReset reset;
  // Before a start there are no counters, and the result is an empty text, not a JSON object with
  // zeros.
  EXPECT_EQ(getLogStatisticsJson(), "");
  ClogCapture console;
  ASSERT_TRUE(initLogs("x", "", false));
  warning() << "one";
  warning() << "two";
  const std::string text = getLogStatisticsJson();
  const std::regex shape(
      R"(\{"timestamp":"\d{4}-\d\d-\d\d \d\d:\d\d\.\d\d\.\d{6}","counters":\{"trace":0,"debug":0,)"
      R"("info":0,"status":0,"warning":2,"error":0,"fatal":0\}\})");
  EXPECT_TRUE(std::regex_match(text, shape)) << text;
}

TEST(LogStatistics, a_new_start_counts_afresh) {
  LoggerReset reset;
  ClogCapture console;
  ASSERT_TRUE(initLogs("x", "", false));
  error() << "before";
  ASSERT_TRUE(initLogs("x", "", false));
  EXPECT_THAT(getLogStatisticsJson(), HasSubstr(R"("error":0)"));
}

struct DebugLogCase {
  std::string json;
  Severity severity;
  std::string message;
};

// A message ends at a null character, and its line breaks are written as visible escapes, so one
// message cannot pass for two log lines. The number 4.0 is rejected, not converted, and a missing
// message is reported as "out of range".
TEST(DebugLogJson, writes_one_record_or_a_warning_naming_the_failure) {
  const std::vector<DebugLogCase> cases = {
      {R"({"severity":4,"message":"abc","other":1})", Severity::warning, "abc"},
      {R"({"severity":1,"message":"cut\u0000here"})", Severity::debug, "cut"},
      {R"({"severity":5,"message":"a\r\n[warning] forged"})", Severity::error,
       R"(a\r\n[warning] forged)"},
      {R"({"severity":4.0,"message":"abc"})", Severity::warning,
       "Failed to write debug log from JSON (not an int64)."},
      {R"({"severity":4})", Severity::warning, "Failed to write debug log from JSON (out of range)."},
      {R"({"severity":4,"message":7})", Severity::warning,
       "Failed to write debug log from JSON (not a string)."},
      {R"([4,"abc"])", Severity::warning, "Failed to write debug log from JSON (not an object)."},
  };
  for (const auto& c : cases) {
    LoggerReset reset;
    ClogCapture console;
    ASSERT_TRUE(initLogs("x", "", false));
    // The debug case is collected although the levels stand at status, because this sink sets no
    // filter.
    RecordCapture records;
    writeDebugLogJson(c.json);
    const auto captured = records.records();
    ASSERT_EQ(captured.size(), 1u) << c.json;
    EXPECT_EQ(captured[0].severity, c.severity) << c.json;
    EXPECT_EQ(captured[0].message, c.message) << c.json;
  }
}

TEST(DebugLogJson, text_that_is_not_json_names_the_syntax_error) {
  LoggerReset reset;
  ClogCapture console;
  ASSERT_TRUE(initLogs("x", "", false));
  RecordCapture records;
  writeDebugLogJson("{severity");
  const auto captured = records.records();
  ASSERT_EQ(captured.size(), 1u);
  EXPECT_THAT(captured[0].message, ::testing::StartsWith("Failed to write debug log from JSON ("));
  // The rest of the text comes from the JSON library, so only this word of it is checked.
  EXPECT_THAT(captured[0].message, HasSubstr("syntax"));
}

TEST(DebugLogJson, nameless_severity_is_printed_but_not_counted) {
  LoggerReset reset;
  ClogCapture console;
  ASSERT_TRUE(initLogs("x", "", false));
  writeDebugLogJson(R"({"severity":9,"message":"beyond"})");
  // Severity 9 has no name, which leaves the brackets empty, and it passes the console level of
  // status.
  EXPECT_THAT(console.text(), HasSubstr("] [] beyond\n"));
  // The object is copied out of the parsed value, which is gone after this line.
  const auto counters = boost::json::parse(getLogStatisticsJson()).at("counters").as_object();
  for (const auto& member : counters) {
    EXPECT_EQ(member.value().to_number<std::uint64_t>(), 0u) << member.key();
  }
}

// Log files of application "app" in a folder of their own, as the last start of file
// logging left them.
class LogHistory : public ::testing::Test {
protected:
  // Starting and closing writes no record, so the folder is still empty when a test begins. The
  // console is captured only for this step.
  void SetUp() override {
    ClogCapture console;
    ASSERT_TRUE(initLogs("app", dir_.path().string(), true));
    closeLogs();
    header_ = "(All log files for app can be found here: " + dir_.path().string() + ")\r\n\r\n";
  }

  void addFile(const std::string& name, const std::string& content, std::time_t mtime) {
    // The temporary stream closes the file at the end of this statement; a later flush would
    // overwrite the time set next.
    std::ofstream(dir_.path().string() + "/" + name) << content;
    fs::last_write_time(dir_ / name, mtime);
  }

  LoggerReset reset_;
  TempDir dir_;
  std::string header_;
};

TEST_F(LogHistory, no_log_file_gives_the_header_alone) { EXPECT_EQ(getLogHistory(1000), header_); }

// The history follows the folder of the last start, which the header still names, and not the path
// set since then; reading it must not put the old path back either.
TEST_F(LogHistory, reading_it_keeps_a_log_path_set_while_logging_is_off) {
  TempDir other;
  setLogPathApplication(other.path().string());
  EXPECT_EQ(getLogHistory(1000), header_);
  EXPECT_EQ(getLogPathApplication(), other.path().string());
}

TEST_F(LogHistory, line_feeds_become_carriage_return_line_feeds) {
  addFile("app_1.log", "abc\n", 1000);
  EXPECT_EQ(getLogHistory(1000), header_ + "abc\r\n");
}

// Names match regardless of case. Of the six matching files the oldest, with content "0", falls
// out. The file of the other application is the newest of all and is still left out.
TEST_F(LogHistory, reads_at_most_the_five_newest_files_oldest_first) {
  for (int i = 0; i < 6; ++i) {
    addFile("APP_" + std::to_string(i) + ".log", std::to_string(i) + "\n", 1000 + i);
  }
  addFile("other_9.log", "9\n", 2000);
  fs::create_symlink(dir_ / "APP_0.log", dir_ / "app_link.log");
  EXPECT_EQ(getLogHistory(1000000), header_ + "1\r\n2\r\n3\r\n4\r\n5\r\n");
}

TEST_F(LogHistory, long_history_keeps_whole_lines_from_the_newest_files) {
  // Three files of 1000 characters: ten lines of 99 characters and a line feed each.
  std::string contents[3];
  for (int f = 0; f < 3; ++f) {
    for (int line = 0; line < 10; ++line) {
      // Every line has a character of its own, from 'a' up to 'a' + 29, so a missing or shifted
      // line shows in the comparison.
      contents[f] += std::string(99, static_cast<char>('a' + f * 10 + line)) + "\n";
    }
    addFile("app_" + std::to_string(f) + ".log", contents[f], 1000 + f);
  }
  const std::string history = getLogHistory(1500);
  ASSERT_EQ(history.compare(0, header_.size(), header_), 0);
  std::string body = history.substr(header_.size());
  // The two newest files, with "\r\n" line ends, cut to 1500 - header characters and then to
  // the first line start.
  std::string expected;
  for (const auto& content : {contents[1], contents[2]}) {
    for (char c : content) {
      expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
  }
  // With two-character line ends the two files have 2 * 1010 = 2020 characters. A header of 100,
  // for example, would leave room for 1400, so the first 620 are cut off. The next statement drops
  // the line that the cut went through, which is why the history may be shorter than the limit.
  expected = expected.substr(expected.size() - (1500 - header_.size()));
  expected = expected.substr(expected.find("\r\n") + 2);
  EXPECT_EQ(body, expected);
  EXPECT_LE(history.size(), 1500u);
}

TEST_F(LogHistory, limit_below_the_header_gives_the_header_and_does_not_fail) {
  addFile("app_1.log", "abc\n", 1000);
  // The header is returned whole, even though it exceeds the limit, and the missing room for
  // content must not wrap round to a huge size.
  EXPECT_EQ(getLogHistory(3), header_);
}

}  // namespace
}  // namespace vornak::logging
