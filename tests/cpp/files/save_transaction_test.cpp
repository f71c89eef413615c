#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/Exception.hpp"
#include "qvInterface/qvCore/files/common/SaveTransaction.hpp"
#include "save_test_support.hpp"
#include "support/log_records.hpp"
#include "support/temp_folder.hpp"

namespace vornak {
namespace {

namespace fs = std::filesystem;

void append(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

std::vector<std::string> temporaryFiles(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".part") {
      names.push_back(entry.path().filename().string());
    }
  }
  return names;
}

// The id of a process that has ended.
pid_t endedProcess() {
  const pid_t child = ::fork();
  if (child == 0) {
    ::_exit(0);
  }
  ::waitpid(child, nullptr, 0);
  return child;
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
      EXPECT_EQ(made.rfind(path("new.mat") + "." + std::to_string(::getpid()) + ".", 0), 0u) << made;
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
    EXPECT_EQ(temporaryFiles(folder.path()), std::vector<std::string>{});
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
  EXPECT_EQ(temporaryFiles(folder.path()), std::vector<std::string>{});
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

TEST_F(SaveTransactionTest, two_saves_of_one_name_write_files_of_their_own_and_the_last_commit_holds_the_name) {
  test::LogRecords logs;
  SaveTransaction first;
  SaveTransaction second;
  const std::string a = first.writeTo(path("data.mat"), false);
  const std::string b = second.writeTo(path("data.mat"), false);
  EXPECT_NE(a, b);
  std::ofstream(a) << "first";
  std::ofstream(b) << "second";
  second.commit();
  EXPECT_EQ(second.replacedSaves(), std::vector<std::string>{});
  first.commit();
  EXPECT_EQ(first.replacedSaves(), std::vector<std::string>{path("data.mat")});
  EXPECT_EQ(logs.countContaining("Another save put its file at '" + path("data.mat") +
                                 "' while this save was written; this save replaces it."),
            1u);
  EXPECT_EQ(test::readFile(path("data.mat")), "first");
  EXPECT_EQ(temporaryFiles(folder.path()), std::vector<std::string>{});
}

TEST_F(SaveTransactionTest, temporary_files_of_ended_processes_go_and_those_of_running_ones_stay) {
  const std::string ended = "data.mat." + std::to_string(endedProcess()) + ".3.part";
  const std::string running = "data.mat." + std::to_string(::getppid()) + ".1.part";
  for (const std::string& name : {ended, running, std::string("data.mat.x.1.part"), std::string("other.part")}) {
    folder.write(name, "left");
  }
  SaveTransaction save;
  std::ofstream(save.writeTo(path("data.mat"), false)) << "new";
  save.commit();
  auto left = temporaryFiles(folder.path());
  std::sort(left.begin(), left.end());
  std::vector<std::string> kept{"data.mat.x.1.part", running, "other.part"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(left, kept);
}

// Two threads save one name at once, round after round: the name always holds one save whole,
// every save reports success, and the one that holds the name reports that it replaced the other
// whenever the other committed after it began.
TEST_F(SaveTransactionTest, two_threads_saving_one_name_leave_one_whole_save_and_report_what_became_of_each) {
  test::LogRecords logs;
  const std::string target = path("data.mat");
  constexpr std::size_t kBytes = 64 * 1024;
  struct Outcome {
    bool ok = false;
    std::string error;
    std::uint64_t begun = 0;       // after writeTo
    std::uint64_t committing = 0;  // before commit
    std::vector<std::string> replaced;
  };
  std::atomic<std::uint64_t> clock{0};
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    Outcome outcomes[2];
    std::atomic<int> ready{0};
    auto saver = [&](int k) {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      Outcome& outcome = outcomes[k];
      try {
        SaveTransaction save;
        const std::string place = save.writeTo(target, false);
        outcome.begun = clock.fetch_add(1);
        {
          std::ofstream out(place, std::ios::binary);
          const std::string piece(1024, k == 0 ? 'a' : 'b');
          for (std::size_t i = 0; i < kBytes / piece.size(); ++i) {
            out << piece;
          }
        }
        outcome.committing = clock.fetch_add(1);
        save.commit();
        outcome.replaced = save.replacedSaves();
        outcome.ok = true;
      } catch (const std::exception& e) {
        outcome.error = e.what();
      }
    };
    std::thread one(saver, 0);
    std::thread two(saver, 1);
    one.join();
    two.join();
    ASSERT_TRUE(outcomes[0].ok) << outcomes[0].error;
    ASSERT_TRUE(outcomes[1].ok) << outcomes[1].error;
    const std::string held = test::readFile(target);
    ASSERT_EQ(held.size(), kBytes);
    const int holder = held.front() == 'a' ? 0 : 1;
    ASSERT_EQ(held, std::string(kBytes, holder == 0 ? 'a' : 'b'));
    const Outcome& other = outcomes[1 - holder];
    if (other.committing > outcomes[holder].begun) {
      EXPECT_EQ(outcomes[holder].replaced, std::vector<std::string>{target});
    }
    EXPECT_EQ(other.replaced, std::vector<std::string>{});
    ASSERT_EQ(temporaryFiles(folder.path()), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace vornak
