#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "foundation/Exception.hpp"
#include "qvInterface/qvCore/files/common/SaveTransaction.hpp"
#include "save_test_support.hpp"
#include "support/temp_folder.hpp"

namespace vornak {
namespace {

namespace fs = std::filesystem;

void append(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

class SaveTransactionTest : public ::testing::Test {
protected:
  std::string path(const std::string& name) const { return (folder.path() / name).string(); }

  test::TempFolder folder;
};

TEST_F(SaveTransactionTest, a_committed_save_puts_its_files_in_place_and_an_abandoned_one_takes_them_back) {
  folder.write("old.csv", "kept\n");
  folder.write("replaced.mat", "earlier save");
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit);
    bool rolledBack = false;
    {
      SaveTransaction save;
      save.onRollBack([&rolledBack] { rolledBack = true; });
      const std::string made = save.writeTo(path("new.mat"), false);
      EXPECT_EQ(made, path("new.mat") + ".part");
      std::ofstream(made) << "new";
      std::ofstream(save.writeTo(path("replaced.mat"), false)) << "this save";
      // A file the save appends to is written where it is.
      EXPECT_EQ(save.writeTo(path("old.csv"), true), path("old.csv"));
      append(path("old.csv"), "appended\n");
      EXPECT_FALSE(fs::exists(path("new.mat")));
      EXPECT_EQ(test::readFile(path("replaced.mat")), "earlier save");
      if (commit) {
        save.commit();
      }
    }
    EXPECT_EQ(rolledBack, !commit);
    EXPECT_EQ(fs::exists(path("new.mat")), commit);
    EXPECT_EQ(test::readFile(path("replaced.mat")), commit ? "this save" : "earlier save");
    EXPECT_EQ(test::readFile(path("old.csv")), commit ? "kept\nappended\n" : "kept\n");
    EXPECT_FALSE(fs::exists(path("new.mat.part")));
    EXPECT_FALSE(fs::exists(path("replaced.mat.part")));
  }
}

TEST_F(SaveTransactionTest, a_name_that_cannot_be_given_at_the_commit_takes_the_whole_save_back) {
  folder.write("old.csv", "kept\n");
  SaveTransaction save;
  std::ofstream(save.writeTo(path("a.mat"), false)) << "a";
  std::ofstream(save.writeTo(path("b.mat"), false)) << "b";
  append(save.writeTo(path("old.csv"), true), "appended\n");
  // Something else took the second name meanwhile.
  fs::create_directories(path("b.mat") + "/inside");
  try {
    save.commit();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Could not write file '" + path("b.mat") + "': ", 0), 0u) << e.what();
  }
  EXPECT_FALSE(fs::exists(path("a.mat")));
  EXPECT_FALSE(fs::exists(path("a.mat.part")));
  EXPECT_FALSE(fs::exists(path("b.mat.part")));
  EXPECT_EQ(test::readFile(path("old.csv")), "kept\n");
}

TEST_F(SaveTransactionTest, a_link_stays_and_the_file_it_leads_to_is_replaced) {
  fs::create_directories(folder.path() / "elsewhere");
  folder.write("elsewhere/data.mat", "earlier");
  fs::create_symlink(folder.path() / "elsewhere/data.mat", path("link.mat"));
  SaveTransaction save;
  std::ofstream(save.writeTo(path("link.mat"), false)) << "new";
  save.commit();
  EXPECT_TRUE(fs::is_symlink(path("link.mat")));
  EXPECT_EQ(test::readFile(folder.path() / "elsewhere/data.mat"), "new");
}

}  // namespace
}  // namespace vornak
