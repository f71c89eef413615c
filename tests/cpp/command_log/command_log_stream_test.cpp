/*
 * Drives ApiCommandLogFileStream against real files: tests push command records, read the log back
 * and compare its text. Enabling, disabling, suspending and changing the style alter state in the
 * stream that later pushes meet, so the order of calls is what most tests are about. The header
 * block is held back until the first record is actually written, and it then takes the style and
 * the connection known at that moment. Files are read while the stream is still open, so the
 * expectations also rely on lines being flushed at once.
 */
#include "qvInterface/qvCore/command_log/api_command_log_file_stream.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/Exception.hpp"
#include "support/temp_folder.hpp"

namespace vornak {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// MatchesRegex compares the whole line, so the pattern has to cover all of it. The brackets and
// repeat counts need a full regex engine; GoogleTest's built-in simple one has neither.
const std::string telnetHeader =
    "# Log sequence recorded on [0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}";

// Binary mode keeps line endings as they are on disk. A file that cannot be opened reads as an
// empty string, the same as an empty file.
std::string readText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// An empty line in the middle is kept, but the final line feed adds no element: "a\n\nb\n" gives
// "a", "" and "b".
std::vector<std::string> readLines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::istringstream in(readText(file));
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// The lines after the header block's first `count` lines.
std::vector<std::string> linesAfter(const std::filesystem::path& file, std::size_t count) {
  auto lines = readLines(file);
  // The count is clamped because erasing past the end is undefined. With 3 lines and a count of 4,
  // all 3 go and the result is empty.
  lines.erase(lines.begin(),
              lines.begin() + static_cast<std::ptrdiff_t>(std::min(count, lines.size())));
  return lines;
}

// "# Log sequence ...", "import time", "import vornak.core" and an empty line.
constexpr std::size_t pythonHeaderLines = 4;

class CommandLogStream : public ::testing::Test {
protected:
  std::filesystem::path file(const std::string& name) const { return folder_.path() / name; }

  // Members are destroyed in reverse order, so the stream goes before the folder that holds its
  // file. Keep this declaration first.
  test::TempFolder folder_;
  ApiCommandLogFileStream log_;
};

TEST_F(CommandLogStream, telnet_log_of_a_double_set_is_header_connection_line_and_set) {
  // Telnet is the style when none is chosen. The connection shows up there as the empty second
  // line; logs without a connect record go straight from the header to the first command.
  log_.push(ConnectServerInfo("127.0.0.1", 8004, QV_API_LEVEL6));
  log_.enableLogging(LOG_SET_DOUBLE, file("log.txt"));
  log_.push(SetDoubleInfo("/dev1234/demods/0/rate", 0.5));
  EXPECT_THAT(readLines(file("log.txt")),
              ElementsAre(MatchesRegex(telnetHeader), "", "set /dev1234/demods/0/rate 0.50000000"));
}

TEST_F(CommandLogStream, connection_is_only_written_in_the_header_block_as_last_seen) {
  log_.changeLogFormat(LOG_STYLE_PYTHON);
  log_.push(ConnectServerInfo("first", 8004, QV_API_LEVEL6));
  log_.push(ConnectServerInfo("second", 8005, QV_API_LEVEL1));
  log_.enableLogging(LOG_ALL, file("log.py"));
  log_.push(UpdateInfo());
  // The header block is already out by now, written with the update record, so this connection
  // leaves no line. 'second' won over 'first' because it was the latest one known at that time.
  log_.push(ConnectServerInfo("third", 8006, QV_API_LEVEL5));
  log_.push(SyncInfo());
  EXPECT_THAT(linesAfter(file("log.py"), pythonHeaderLines),
              ElementsAre("daq = vornak.core.qvDAQServer('second', 8005, 1)", "daq.update()",
                          "daq.sync()"));
}

TEST_F(CommandLogStream, mask_selects_records_by_their_highest_flag_bit) {
  struct Case {
    std::uint32_t mask;
    std::vector<std::string> lines;
  };
  // Only the top bit of a record's flag is held against the mask. The end record has flag
  // 0x40000001, which shares its low bit with set double, yet the LOG_SET_DOUBLE case does not
  // list it. The transactional set, 0x40000002, is let through by 0x40000000 alone.
  const std::vector<Case> cases = {
      {0x40000000,
       {"# The command 'begin transaction' is not supported by the Telnet API",
        "set /dev1234/oscs/0/freq 2.00000000",
        "# The command 'end transaction' is not supported by the Telnet API"}},
      {LOG_SET_DOUBLE, {"set /dev1234/oscs/0/freq 1.00000000"}},
      {LOG_ALL,
       {"set /dev1234/oscs/0/freq 1.00000000",
        "# The command 'begin transaction' is not supported by the Telnet API",
        "set /dev1234/oscs/0/freq 2.00000000",
        "# The command 'end transaction' is not supported by the Telnet API",
        "? /dev1234/oscs/0/freq"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Each case needs its own stream, since enabling one that is already enabled would keep
    // writing to the earlier file.
    ApiCommandLogFileStream log;
    const auto name = file("log" + std::to_string(i));
    log.enableLogging(cases[i].mask, name);
    log.push(SetDoubleInfo("/dev1234/oscs/0/freq", 1));
    log.push(TransactionBeginInfo());
    log.push(TransactionalSetDoubleInfo("/dev1234/oscs/0/freq", 2));
    log.push(TransactionEndInfo());
    log.push(GetDoubleInfo("/dev1234/oscs/0/freq"));
    // front() needs a line to be there. That holds because each mask in the table lets at least
    // one record through, which brings the header with it.
    EXPECT_THAT(readLines(name).front(), MatchesRegex(telnetHeader));
    EXPECT_EQ(linesAfter(name, 1), cases[i].lines) << cases[i].mask;
  }
}

TEST_F(CommandLogStream, mask_zero_writes_nothing_not_even_the_header) {
  log_.push(ConnectServerInfo("127.0.0.1", 8004, QV_API_LEVEL6));
  log_.enableLogging(LOG_NONE, file("log.txt"));
  log_.push(SetDoubleInfo("/dev1234/demods/0/rate", 0.5));
  // In the Telnet style this record would give a "not supported" remark, so the mask has to stop
  // such remark lines as well.
  log_.push(TransactionBeginInfo());
  EXPECT_EQ(readText(file("log.txt")), "");
}

TEST_F(CommandLogStream, enabling_again_changes_only_the_mask_and_keeps_the_file) {
  log_.enableLogging(LOG_SET_DOUBLE, file("first.txt"));
  // The new mask replaces the old one and is not added to it: the double set below is dropped
  // although the first call allowed it. The second file name is ignored, so that file is never
  // created.
  log_.enableLogging(LOG_SET_INT, file("second.txt"));
  log_.push(SetDoubleInfo("/dev1234/demods/0/rate", 0.5));
  log_.push(SetIntInfo("/dev1234/sigouts/0/on", 1));
  EXPECT_FALSE(std::filesystem::exists(file("second.txt")));
  EXPECT_THAT(readLines(file("first.txt")),
              ElementsAre(MatchesRegex(telnetHeader), "set /dev1234/sigouts/0/on 1"));
}

TEST_F(CommandLogStream, unopenable_file_throws_and_leaves_the_log_disabled) {
  try {
    // The folder "missing" does not exist, and opening a file for writing does not create folders,
    // so the open fails.
    log_.enableLogging(LOG_ALL, file("missing/log.txt"));
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Cannot open log file.");
    EXPECT_EQ(e.code(), QV_ERROR_GENERAL);
  }
  EXPECT_FALSE(log_.isEnabled());
  // Pushing to a disabled log must do nothing. The value 1 must not turn up later either: the file
  // opened next holds only the header and the value 2.
  log_.push(SetIntInfo("/dev1234/sigouts/0/on", 1));

  log_.enableLogging(LOG_ALL, file("log.txt"));
  log_.push(SetIntInfo("/dev1234/sigouts/0/on", 2));
  EXPECT_THAT(readLines(file("log.txt")),
              ElementsAre(MatchesRegex(telnetHeader), "set /dev1234/sigouts/0/on 2"));
}

TEST_F(CommandLogStream, disabled_log_writes_nothing_and_a_new_file_gets_its_own_header_block) {
  log_.changeLogFormat(LOG_STYLE_MATLAB);
  log_.push(ConnectServerInfo("127.0.0.1", 8004, QV_API_LEVEL6));
  log_.enableLogging(LOG_ALL, file("first.m"));
  log_.push(SetIntInfo("/dev1234/sigouts/0/on", 1));
  log_.disableLogging();
  EXPECT_FALSE(log_.isEnabled());
  log_.push(SetIntInfo("/dev1234/sigouts/0/on", 2));
  const auto firstLines = readLines(file("first.m"));
  // Three lines are the header, the connection and the set to 1. The set to 2 was pushed while
  // disabled and belongs in neither file.
  EXPECT_EQ(firstLines.size(), 3u);

  // After disableLogging the file name counts again. The connection was pushed only once, before
  // the first file, but is remembered and repeated in the second header block.
  log_.enableLogging(LOG_ALL, file("second.m"));
  log_.push(SetIntInfo("/dev1234/sigouts/0/on", 3));
  EXPECT_THAT(readLines(file("second.m")),
              ElementsAre(MatchesRegex("% Log sequence recorded on .*"),
                          "qvDAQ('connect', '127.0.0.1', 8004, 6);",
                          "qvDAQ('setInt', '/dev1234/sigouts/0/on', 3);"));
  EXPECT_EQ(readLines(file("first.m")), firstLines);
}

TEST_F(CommandLogStream, style_change_affects_the_following_lines_only) {
  log_.enableLogging(LOG_ALL, file("log.txt"));
  log_.push(SetIntInfo("/dev1234/sigouts/0/on", 1));
  // The header block is not repeated in the new style, so one file can hold lines of two styles.
  log_.changeLogFormat(LOG_STYLE_MATLAB);
  log_.push(SetIntInfo("/dev1234/sigouts/0/on", 0));
  EXPECT_THAT(readLines(file("log.txt")),
              ElementsAre(MatchesRegex(telnetHeader), "set /dev1234/sigouts/0/on 1",
                          "qvDAQ('setInt', '/dev1234/sigouts/0/on', 0);"));
}

TEST_F(CommandLogStream, header_is_written_in_the_style_of_the_first_line) {
  log_.enableLogging(LOG_ALL, file("log.txt"));
  // The file is already open here, but nothing has been written, so the header still follows this
  // change.
  log_.changeLogFormat(LOG_STYLE_DOTNET);
  log_.push(SyncInfo());
  EXPECT_THAT(readLines(file("log.txt")),
              ElementsAre(MatchesRegex("// Log sequence recorded on .*"),
                          "qvDotNET daq = new qvDotNET();", "daq.sync();"));
}

TEST_F(CommandLogStream, records_are_dropped_while_suspended_and_after_an_unmatched_resume) {
  log_.enableLogging(LOG_ALL, file("log.txt"));
  // The results fit a signed count that must be exactly zero for writing. Two suspends give 2 and
  // drop value 1; the resumes give 1 (2 dropped), 0 (3 written) and -1 (4 dropped); the last
  // suspend returns to 0 and 5 is written.
  log_.suspendApiLogging();
  log_.suspendApiLogging();
  log_.push(SetIntInfo("/dev1234/sigouts/0/on", 1));
  log_.resumeApiLogging();
  log_.push(SetIntInfo("/dev1234/sigouts/0/on", 2));
  log_.resumeApiLogging();
  log_.push(SetIntInfo("/dev1234/sigouts/0/on", 3));
  log_.resumeApiLogging();
  log_.push(SetIntInfo("/dev1234/sigouts/0/on", 4));
  log_.suspendApiLogging();
  log_.push(SetIntInfo("/dev1234/sigouts/0/on", 5));
  EXPECT_THAT(readLines(file("log.txt")),
              ElementsAre(MatchesRegex(telnetHeader), "set /dev1234/sigouts/0/on 3",
                          "set /dev1234/sigouts/0/on 5"));
}

TEST_F(CommandLogStream, command_inside_a_transaction_is_written_before_the_transaction) {
  log_.changeLogFormat(LOG_STYLE_PYTHON);
  log_.enableLogging(LOG_ALL, file("log.py"));
  log_.push(TransactionBeginInfo());
  log_.push(TransactionalSetIntInfo("/dev1234/sigouts/0/on", 1));
  // Python gets the transaction as a single daq.set call, which is complete only at the end
  // record. This get is written at once and so lands ahead of sets that were pushed before it.
  log_.push(GetIntInfo("/dev1234/sigouts/0/on"));
  log_.push(TransactionEndInfo());
  EXPECT_THAT(linesAfter(file("log.py"), pythonHeaderLines),
              ElementsAre("daq.getInt('/dev1234/sigouts/0/on')", "daq.set([",
                          "             ['/dev1234/sigouts/0/on', 1],", "        ])"));
}

TEST_F(CommandLogStream, every_line_is_on_disk_as_soon_as_it_is_logged) {
  log_.enableLogging(LOG_ALL, file("log.txt"));
  log_.push(SyncInfo());
  // The log is neither disabled nor destroyed before reading, so text left in a buffer would be
  // missing here. The first push gives two lines, header and command, and the next adds one.
  EXPECT_EQ(readLines(file("log.txt")).size(), 2u);
  log_.push(UpdateInfo());
  EXPECT_EQ(readLines(file("log.txt")).size(), 3u);
}

TEST_F(CommandLogStream, stream_is_a_sink_for_sessions) {
  // Pushing through the base pointer must reach the same stream, including the logging enabled
  // after the pointer was taken.
  ApiCommandInfoSink* sink = &log_;
  log_.enableLogging(LOG_ALL, file("log.txt"));
  sink->push(UpdateInfo());
  EXPECT_THAT(readLines(file("log.txt")), ElementsAre(MatchesRegex(telnetHeader), "update"));
}

}  // namespace
}  // namespace vornak
