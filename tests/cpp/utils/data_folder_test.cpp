/*
 * Checks the paths QvFolder derives from HOME, the running executable and a base folder, and how
 * makeDirectories and isDirectoryWriteable behave on the real file system. HOME belongs to the
 * whole process, so a test that changes it holds a ScopedHome until its last check. The directory
 * tests work in a TempFolder or on /proc, and the error cases pin code and message, because
 * failing to create a folder and failing to access one read differently.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/Exception.hpp"
#include "support/temp_folder.hpp"
#include "utils/data_folder/qv_folder.hpp"

namespace vornak {
namespace {

// Sets HOME for one test and puts the old value back.
class ScopedHome {
public:
  // Null leaves HOME unset for the test. The old value is copied first, because setenv and
  // unsetenv may invalidate the pointer that getenv returned.
  explicit ScopedHome(const char* value) {
    if (const char* old = std::getenv("HOME")) {
      old_ = old;
    }
    if (value) {
      ::setenv("HOME", value, 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  ~ScopedHome() {
    if (old_) {
      ::setenv("HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

private:
  // Empty when HOME was not set before, which is not the same as a HOME set to empty text; the
  // destructor then unsets it.
  std::optional<std::string> old_;
};

TEST(QvFolder, user_folders_are_home_unchanged) {
  const ScopedHome home("/Users/anna/");
  EXPECT_EQ(QvFolder::qvFolder(QvFolder::UserData), "/Users/anna/");
  EXPECT_EQ(QvFolder::qvFolder(QvFolder::UserSettings), "/Users/anna/");
}

TEST(QvFolder, without_home_the_user_database_answers) {
  const ScopedHome home(nullptr);
  const std::string folder = QvFolder::qvFolder(QvFolder::UserData);
  EXPECT_FALSE(folder.empty());
  EXPECT_EQ(folder.front(), '/');
}

TEST(QvFolder, installation_is_two_levels_above_the_executable) {
  char self[1024];
  // readlink writes no terminating zero, so the string below is built from the returned length.
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(length, 0);
  const std::filesystem::path executable(std::string(self, length));
  // Two parent steps turn /x/bin/tool into /x/bin and then /x.
  EXPECT_EQ(QvFolder::qvFolder(QvFolder::Installation),
            std::filesystem::canonical(executable).parent_path().parent_path().string());
}

TEST(QvFolder, unknown_directory_type_throws) {
  try {
    QvFolder::qvFolder(static_cast<QvFolder::DirectoryType>(3));
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Unknown directory type.");
  }
}

TEST(QvFolder, folder_paths) {
  const QvFolder webServer("WebServer");
  struct Case {
    const char* base;
    const char* subPath;
    const char* expected;
  };
  // An ordinary base gets the Halvorn level, exactly "/data" or "/settings" does not. "/data/"
  // gets it again, so the trailing slash matters when the base is matched.
  const Case cases[] = {
      {"/Users/anna", "setting", "/Users/anna/Halvorn/Kestro/WebServer/setting"},
      {"/Users/anna", "", "/Users/anna/Halvorn/Kestro/WebServer"},
      {"/data", "", "/data/Kestro/WebServer"},
      {"/settings", "x", "/settings/Kestro/WebServer/x"},
      {"/data/", "", "/data/Halvorn/Kestro/WebServer"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(webServer.folderPath(c.base, c.subPath), boost::filesystem::path(c.expected))
        << c.base;
  }
  EXPECT_EQ(QvFolder("").folderPath("/home/x", ""),
            boost::filesystem::path("/home/x/Halvorn/Kestro"));
}

// Only the digit counts of the stamp are checked, since the clock moves on. A single digit is
// padded, 7 to 07; two digits, letters and empty text pass unchanged.
TEST(QvFolder, session_folder_names_carry_the_local_time_and_a_padded_suffix) {
  const std::regex stamped("session_[0-9]{8}_[0-9]{6}_(.*)");
  const std::pair<const char*, const char*> cases[] = {
      {"7", "07"}, {"10", "10"}, {"", ""}, {"abc", "abc"}};
  for (const auto& [suffix, expected] : cases) {
    std::smatch match;
    // The name needs its own variable, because match keeps iterators into it.
    const std::string name = QvFolder::sessionSaveDirectoryName(suffix);
    ASSERT_TRUE(std::regex_match(name, match, stamped)) << name;
    EXPECT_EQ(match[1].str(), expected);
  }
}

TEST(MakeDirectories, creates_missing_parents_and_accepts_existing_folders) {
  const test::TempFolder temp;
  const std::string dir = temp.path().string() + "/a/b/c";
  makeDirectories(dir);
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  // The folder exists by now, so this call must succeed without creating anything.
  makeDirectories(dir);
  EXPECT_TRUE(std::filesystem::is_empty(dir)) << "the writability probe leaves nothing behind";
  EXPECT_TRUE(isDirectoryWriteable(dir));
}

TEST(MakeDirectories, an_existing_probe_name_stays_untouched) {
  const test::TempFolder temp;
  // Occupies the probe's file name; a probe that overwrote or removed the file would fail the
  // content check below.
  temp.write("Info.txt", "keep me");
  EXPECT_TRUE(isDirectoryWriteable(temp.path().string()));
  std::ifstream in(temp.path() / "Info.txt");
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "keep me");
}

TEST(MakeDirectories, a_folder_that_cannot_be_created_is_an_error) {
  const test::TempFolder temp;
  // Nothing can be created below a regular file, whatever rights the user has.
  temp.write("file", "x");
  const boost::filesystem::path below = temp.path().string() + "/file/sub";
  try {
    makeDirectories(below);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.code(), QV_ERROR_FILE);
    // rfind at position 0 is a prefix test; the text after the prefix is left open.
    EXPECT_EQ(std::string(e.what()).rfind("Could not create directory '" + below.string() + "'. ", 0), 0u)
        << e.what();
  }
  // Here the path itself exists, but as a file and not a folder.
  EXPECT_THROW(makeDirectories(temp.path().string() + "/file"), Exception);
}

TEST(MakeDirectories, an_existing_folder_that_takes_no_files_is_an_error) {
  try {
    // /proc exists but takes no new files even from the super-user, so the access error is reached
    // without changing permissions.
    makeDirectories("/proc");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.code(), QV_ERROR_FILE);
    EXPECT_STREQ(e.what(), "Could not access directory '/proc'.");
  }
}

TEST(MakeDirectories, a_folder_without_write_permission_is_an_error) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "permissions do not bind the super-user";
  }
  const test::TempFolder temp;
  const boost::filesystem::path locked = temp.path().string() + "/locked";
  std::filesystem::create_directory(locked.string());
  // Leaves the owner read and enter rights only. The folder already exists, so the failure comes
  // from the access check and not from creation.
  std::filesystem::permissions(locked.string(), std::filesystem::perms::owner_read |
                                                    std::filesystem::perms::owner_exec);
  try {
    makeDirectories(locked);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.code(), QV_ERROR_FILE);
    EXPECT_EQ(std::string(e.what()), "Could not access directory '" + locked.string() + "'.");
  }
  EXPECT_FALSE(isDirectoryWriteable(locked));
}

}  // namespace
}  // namespace vornak
