/*
 * Exercises log files through the public start and stop calls as well as directly through the file
 * backend and the folder helpers. A typical test starts logging into a temporary folder, writes a
 * record, closes the logs and then inspects the folder, since only after closing is the file
 * complete. Tests that use the default or fallback folder work under a name holding the process id
 * and remove those folders themselves. Where a start is expected to complain, standard error is
 * captured around it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>

#include <boost/filesystem/operations.hpp>

#include "logging/log_capture.hpp"
#include "logging/log_file_backend.hpp"
#include "logging/log_folder.hpp"
#include "logging/logger.hpp"
#include "utils/test_files.hpp"

namespace vornak::logging {
namespace {

namespace fs = boost::filesystem;
using test::ClogCapture;
using test::LoggerReset;
using test::ScopedEnv;
using test::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

// Directory iteration has no defined order, so the paths are sorted by name; tests that index the
// result rely on this, not on file times.
std::vector<fs::path> filesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

using test::readFile;

// An mtime of 0 means that the file keeps the time at which it was written.
void writeFile(const fs::path& path, const std::string& content, std::time_t mtime = 0) {
  test::writeFile(path, content);
  if (mtime != 0) {
    fs::last_write_time(path, mtime);
  }
}

// A name no other test process uses, so that folders under /tmp never collide.
std::string uniqueAppName() { return "vornakTest" + std::to_string(::getpid()) + "x"; }

// With the console at error and the file at info, the info record passes only the file filter, the
// error record passes both and the debug record neither.
TEST(LogFiles, file_gets_dated_numbered_name_and_dated_lines_with_its_own_level) {
  LoggerReset reset;
  ClogCapture console;
  TempDir dir;
  ASSERT_TRUE(initLogs("x", dir.path().string(), true));
  setLogLevelConsole(Severity::error);
  setLogLevelFile(Severity::info);
  info() << "to the file only";
  error() << "to both";
  debug() << "to neither";
  closeLogs();

  const auto files = filesIn(dir.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(x_\d{8}_00000\.log)")))
      << files[0];
  // Unlike a console line, a file line begins with the date. The thread name is padded to fifteen
  // characters.
  const std::regex line(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d\.\d\d\.\d{6} \[0x[0-9a-f]+/main           \] \[\d+\] )"
      R"(\[(info|error)\] to (the file only|both)\n)");
  std::string content = readFile(files[0]);
  std::smatch match;
  int lines = 0;
  // match_continuous lets a match begin only at the start of what is left, so stray text between
  // lines ends the loop and stays in content, which the check for an empty rest then reports. The
  // match refers into content and is void once content is replaced.
  while (std::regex_search(content, match, line, std::regex_constants::match_continuous)) {
    content = match.suffix();
    ++lines;
  }
  EXPECT_EQ(lines, 2);
  EXPECT_EQ(content, "");
  EXPECT_THAT(console.text(), Not(HasSubstr("file only")));
  EXPECT_THAT(console.text(), HasSubstr("[error] to both"));
}

// A plain USER value becomes a suffix of the folder name. A null value or one with a slash in it,
// such as "../../etc", adds no suffix, so the value cannot lead to a folder elsewhere.
TEST(LogFiles, default_folder_is_private_to_the_user_named_by_USER) {
  LoggerReset reset;
  const std::string app = uniqueAppName();
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"someone", "/tmp/" + app + "Log_someone"},
      {nullptr, "/tmp/" + app + "Log"},
      {"../../etc", "/tmp/" + app + "Log"},
      {"a/b", "/tmp/" + app + "Log"},
  };
  for (const auto& [user, expected] : cases) {
    ScopedEnv env("USER", user);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(initLogs(app, "", true));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(getLogPathApplication(), expected);
    warning() << "line";
    closeLogs();
    struct stat info {};
    // lstat does not follow links, so a symbolic link to a folder would fail the S_ISDIR check
    // below.
    ASSERT_EQ(::lstat(expected.c_str(), &info), 0) << expected;
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u) << expected;
    EXPECT_EQ(filesIn(expected).size(), 1u) << expected;
    fs::remove_all(expected);
    // The start has stored the folder it chose as the log path; clearing it makes the next case
    // derive the folder from its own USER value.
    setLogPathApplication("");
  }
}

// The link leads to an existing folder of the same user, so being a link is the only ground for
// refusing it.
TEST(LogFiles, symlinked_default_folder_is_refused_for_a_folder_in_the_working_directory) {
  LoggerReset reset;
  const std::string app = uniqueAppName();
  TempDir elsewhere;
  ScopedEnv env("USER", "u");
  const fs::path planted = "/tmp/" + app + "Log_u";
  // The fallback name carries no user suffix although USER is set.
  const fs::path fallback = fs::initial_path() / (app + "Log");
  fs::create_directory_symlink(elsewhere.path(), planted);

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(initLogs(app, "", true));
  const std::string messages = ::testing::internal::GetCapturedStderr();
  warning() << "line";
  closeLogs();

  EXPECT_THAT(messages, HasSubstr("symbolic link"));
  // The path appears in double quotes, as Boost streams it, inside the single quotes of the
  // message itself.
  EXPECT_THAT(messages, HasSubstr("Warning: Could not create directory '\"" + planted.string() +
                                  "\"'. Will try to log into the local directory.\n"));
  EXPECT_TRUE(filesIn(elsewhere.path()).empty());
  EXPECT_EQ(filesIn(fallback).size(), 1u);
  // This removes the link and leaves its target alone.
  fs::remove(planted);
  fs::remove_all(fallback);
}

TEST(LogFiles, folder_owned_by_another_user_is_refused) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to give a folder away";
  }
  LoggerReset reset;
  TempDir dir;
  const fs::path foreign = dir / "foreign";
  fs::create_directory(foreign);
  // The new owner only has to differ from the effective user, which is 0 here.
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(detail::prepareLogDirectory(foreign, false));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("owned by another user"));
  // The counterpart: a folder that does not exist yet is created and accepted.
  EXPECT_TRUE(detail::prepareLogDirectory(dir / "own", false));
}

TEST(LogFiles, existing_folder_that_others_can_write_to_is_refused) {
  LoggerReset reset;
  const std::string app = uniqueAppName();
  ScopedEnv env("USER", "u");
  const fs::path shared = "/tmp/" + app + "Log_u";
  const fs::path fallback = fs::initial_path() / (app + "Log");
  // The modes cover write permission for group and others together, for the group alone and for
  // others alone; one such bit is enough for a refusal.
  for (const ::mode_t mode : {0777, 0770, 0702}) {
    fs::create_directory(shared);
    // The mode is set in a separate step because the umask would strip write bits from a folder as
    // it is created.
    ASSERT_EQ(::chmod(shared.c_str(), mode), 0);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(initLogs(app, "", true));
    const std::string messages = ::testing::internal::GetCapturedStderr();
    warning() << "line";
    closeLogs();
    EXPECT_THAT(messages, HasSubstr("other users can write to it")) << std::oct << mode;
    // The refused folder is neither used nor removed; the line goes to the fallback.
    EXPECT_TRUE(filesIn(shared).empty()) << std::oct << mode;
    EXPECT_EQ(filesIn(fallback).size(), 1u) << std::oct << mode;
    fs::remove_all(shared);
    fs::remove_all(fallback);
  }
}

TEST(LogFiles, explicit_folder_that_cannot_be_made_falls_back_to_the_working_directory) {
  LoggerReset reset;
  TempDir dir;
  // A regular file in the middle of the path makes creating the folder fail even for root, which a
  // mere lack of permission would not.
  writeFile(dir / "blocker", "not a folder");
  const std::string app = uniqueAppName();
  const fs::path fallback = fs::initial_path() / (app + "Log");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(initLogs(app, (dir / "blocker" / "logs").string(), true));
  ::testing::internal::GetCapturedStderr();
  warning() << "line";
  closeLogs();
  EXPECT_EQ(filesIn(fallback).size(), 1u);
  fs::remove_all(fallback);
}

TEST(LogFiles, log_files_are_never_opened_through_a_planted_link) {
  LoggerReset reset;
  TempDir dir;
  TempDir elsewhere;
  const fs::path target = elsewhere / "victim";
  writeFile(target, "precious");
  // Every name the first file could get today.
  char today[16];
  const std::time_t now = std::time(nullptr);
  std::strftime(today, sizeof today, "%Y%m%d", std::localtime(&now));
  fs::create_symlink(target, dir / ("x_" + std::string(today) + "_00000.log"));

  ASSERT_TRUE(initLogs("x", dir.path().string(), true));
  warning() << "line";
  closeLogs();
  EXPECT_EQ(readFile(target), "precious");
  const auto files = filesIn(dir.path());
  ASSERT_EQ(files.size(), 2u);
  // The link keeps the name with counter 00000 and sorts first, so the file that took the line
  // under a later name is the second entry.
  EXPECT_THAT(readFile(files[1]), HasSubstr("[warning] line"));
}

// File i is i seconds younger than the first. Of 600 files 600 - 512 = 88 must go, which are
// numbers 0 to 87, so 88 is the oldest one left.
TEST(LogFiles, start_keeps_the_512_newest_own_regular_files_of_the_application) {
  LoggerReset reset;
  TempDir dir;
  const std::time_t base = 1600000000;
  for (int i = 0; i < 600; ++i) {
    writeFile(dir / ("x_old_" + std::to_string(i) + ".log"), "", base + i);
  }
  // These two are older than all numbered files and would go first if they counted as files of
  // "x". The second shows that the name must be followed by the underscore, not merely contain the
  // letter.
  writeFile(dir / "y_20200101_00000.log", "", base - 100);
  writeFile(dir / "xy_20200101_00000.log", "", base - 100);
  TempDir elsewhere;
  writeFile(elsewhere / "kept", "", base - 100);
  // The link's target is old as well, yet neither the link nor the target may be deleted.
  fs::create_symlink(elsewhere / "kept", dir / "x_link.log");

  ASSERT_TRUE(initLogs("x", dir.path().string(), true));
  closeLogs();

  std::set<std::string> names;
  for (const auto& file : filesIn(dir.path())) {
    names.insert(file.filename().string());
  }
  // The three extra names are the two foreign files and the link. No record was written, so the
  // start alone creates no log file.
  EXPECT_EQ(names.size(), 512u + 3u);
  EXPECT_FALSE(names.count("x_old_87.log"));
  EXPECT_TRUE(names.count("x_old_88.log"));
  EXPECT_TRUE(names.count("x_old_599.log"));
  EXPECT_TRUE(names.count("y_20200101_00000.log"));
  EXPECT_TRUE(names.count("xy_20200101_00000.log"));
  EXPECT_TRUE(names.count("x_link.log"));
  EXPECT_TRUE(fs::exists(elsewhere / "kept"));
}

// Of 514 files one is given away, which leaves 513 own files, one above the limit of 512. So just
// x_1, the oldest own file, goes. Were the foreign file counted too, two files would have to go
// and x_2 would be lost.
TEST(LogFiles, pruning_leaves_files_of_other_users_alone) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to give a file away";
  }
  TempDir dir;
  for (int i = 0; i < 514; ++i) {
    writeFile(dir / ("x_" + std::to_string(i) + ".log"), "", 1600000000 + i);
  }
  ASSERT_EQ(::chown((dir / "x_0.log").c_str(), 65534, 65534), 0);
  detail::enforceMaxLogFilesLimit("x", dir.path());
  EXPECT_TRUE(fs::exists(dir / "x_0.log"));
  EXPECT_FALSE(fs::exists(dir / "x_1.log"));
  EXPECT_TRUE(fs::exists(dir / "x_2.log"));
}

TEST(LogFiles, file_logging_off_writes_no_file) {
  LoggerReset reset;
  TempDir dir;
  ClogCapture console;
  ASSERT_TRUE(initLogs("x", dir.path().string(), false));
  warning() << "line";
  closeLogs();
  EXPECT_TRUE(filesIn(dir.path()).empty());
  EXPECT_THAT(console.text(), HasSubstr("line"));
}

// While logging is off, the setter only stores the path, and a later start without a folder
// argument uses it. While logging is on, the setter moves the output to the new folder at once.
TEST(LogFiles, setting_the_log_path_restarts_logging_only_when_it_is_on) {
  LoggerReset reset;
  TempDir first;
  TempDir second;
  setLogPathApplication(first.path().string());
  EXPECT_FALSE(isEnabled());
  EXPECT_EQ(getLogPathApplication(), first.path().string());

  ASSERT_TRUE(initLogs("x"));
  warning() << "into first";
  setLogPathApplication(second.path().string());
  EXPECT_TRUE(isEnabled());
  warning() << "into second";
  closeLogs();
  ASSERT_EQ(filesIn(first.path()).size(), 1u);
  ASSERT_EQ(filesIn(second.path()).size(), 1u);
  EXPECT_THAT(readFile(filesIn(first.path())[0]), Not(HasSubstr("into second")));
  EXPECT_THAT(readFile(filesIn(second.path())[0]), HasSubstr("into second"));
}

TEST(LogFiles, starting_twice_writes_each_line_once_into_one_file) {
  LoggerReset reset;
  TempDir dir;
  ASSERT_TRUE(initLogs("x", dir.path().string(), true));
  ASSERT_TRUE(initLogs("x", dir.path().string(), true));
  warning() << "once";
  closeLogs();
  const auto files = filesIn(dir.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string content = readFile(files[0]);
  // Counting line feeds also catches two sinks that write the same record into one file.
  EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 1);
}

using detail::LogFileBackend;

// Feeds the backend directly, past the logging core and its filters. The record view stays empty
// because these tests depend on the finished line alone.
void writeLines(LogFileBackend& backend, int count, const std::string& line) {
  const boost::log::record_view none;
  for (int i = 0; i < count; ++i) {
    backend.consume(none, line);
  }
}

// The scan counts one file, since "note" is no counter, and numbering goes on from 41. Two lines
// make 80 bytes in file 42; a third would make 120, above the limit of 100, and so opens file 43.
TEST(LogFileBackend, rotates_by_size_and_continues_the_counter_of_earlier_files) {
  TempDir dir;
  writeFile(dir / "x_20200101_00041.log", "old\n", 1600000000);
  writeFile(dir / "x_20200101_note.log", "not a log file name\n", 1600000000);
  {
    // The inner block destroys the backend, and so closes its file, before the folder is listed.
    LogFileBackend backend(dir.path(), "x", {.rotationSize = 100});
    EXPECT_EQ(backend.scanForFiles(), 1u);
    writeLines(backend, 3, std::string(39, 'a'));  // 40 bytes a line: two fit below 100
  }
  std::vector<std::string> counters;
  for (const auto& file : filesIn(dir.path())) {
    const std::string name = file.filename().string();
    // The cut drops "x_", eight date digits and "_", eleven characters, because the date of the
    // new files varies.
    counters.push_back(name.substr(11));
  }
  // The old order included the dates and would put "note.log" before "00042.log", so the shortened
  // names are sorted again.
  std::sort(counters.begin(), counters.end());
  EXPECT_EQ(counters, (std::vector<std::string>{"00041.log", "00042.log", "00043.log", "note.log"}));
}

// The limit of 3 includes the file being written: files 0, 1 and 2 go, while 3, 4 and the new 5
// stay. The file of "y" is the oldest of all but belongs to another application, hence four names
// in total.
TEST(LogFileBackend, stored_files_beyond_the_limits_are_deleted_oldest_first) {
  TempDir dir;
  for (int i = 0; i < 5; ++i) {
    writeFile(dir / ("x_20200101_0000" + std::to_string(i) + ".log"), "old\n", 1600000000 + i);
  }
  writeFile(dir / "y_20200101_00000.log", "other application\n", 1500000000);
  {
    LogFileBackend backend(dir.path(), "x", {.maxStoredFiles = 3});
    backend.scanForFiles();
    writeLines(backend, 1, "new");
  }
  std::vector<std::string> names;
  for (const auto& file : filesIn(dir.path())) {
    names.push_back(file.filename().string());
  }
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[0], "x_20200101_00003.log");
  EXPECT_EQ(names[1], "x_20200101_00004.log");
  EXPECT_THAT(names[2], ::testing::EndsWith("_00005.log"));
  EXPECT_EQ(names[3], "y_20200101_00000.log");
}

}  // namespace
}  // namespace vornak::logging
