/*
 * Runs SaveTransaction against real files and checks what a folder holds afterwards. The usual
 * path is to ask writeTo for a place, write there with a stream of the test's own, close it, and
 * then commit or let the transaction go out of scope. The tests then read the target names and
 * list the .part files left behind. Where a lock of another process matters, a forked child takes
 * it and holds it with flock. The last test races two threads for one name and judges the result
 * by the order of their steps.
 */
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/Exception.hpp"
#include "qvInterface/qvCore/files/common/SaveTransaction.hpp"
#include "save_test_support.hpp"
#include "support/temp_folder.hpp"

namespace vornak {
namespace {

namespace fs = std::filesystem;

// The unnamed stream is destroyed at the end of the statement, so the text has reached the file
// when the function returns and no descriptor stays open.
void append(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

// Goes by the extension alone, so .part files of other programs are listed too, while a name
// ending in .PART is not.
std::vector<std::string> temporaryFiles(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".part") {
      names.push_back(entry.path().filename().string());
    }
  }
  // A directory is read in no set order; sorting lets the result be compared with a sorted list.
  std::sort(names.begin(), names.end());
  return names;
}

// The id of a process that has ended.
pid_t endedProcess() {
  // The child leaves with _exit, so it runs none of the exit handlers and flushes none of the
  // buffers it copied from the test. Waiting for it reaps it, so that not even a zombie has the id
  // on return.
  const pid_t child = ::fork();
  if (child == 0) {
    ::_exit(0);
  }
  ::waitpid(child, nullptr, 0);
  return child;
}

// Another process that takes the exclusive lock on a file, where no one holds it, and holds it
// until it is let go, as a save of that process holds its temporary file.
class LockHolder {
public:
  // Returns only once the child has reported whether it got the lock, so locked() is settled from
  // then on and needs no waiting or retrying.
  explicit LockHolder(const fs::path& file) {
    // The child sends one byte through `ready`, 'y' or 'n'. Nothing is ever sent through
    // `release`: the child blocks reading it until the write end is closed.
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) {
      throw std::runtime_error("pipe");
    }
    child_ = ::fork();
    if (child_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      // A flock lock belongs to the open file, not to the process. The child therefore opens the
      // file itself, as a descriptor inherited from the test would share the test's own lock
      // instead of competing with it.
      const int fd = ::open(file.c_str(), O_RDWR);
      // LOCK_NB makes a held lock an immediate 'n'. Without it the child would wait for the lock,
      // and the constructor would wait for the child.
      char c = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
      (void)!::write(ready[1], &c, 1);
      (void)!::read(release[0], &c, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char c = 0;
    // The write end was closed here first, so if the child dies without answering, the read
    // returns 0 and the lock counts as not taken, rather than blocking for good.
    locked_ = ::read(ready[0], &c, 1) == 1 && c == 'y';
    ::close(ready[0]);
  }
  // Closing the pipe ends the child's read and must come before the wait, which would otherwise
  // never return. Once the child has been waited for, its descriptor is closed and the lock is
  // gone.
  ~LockHolder() {
    ::close(release_);
    ::waitpid(child_, nullptr, 0);
  }
  // A copy would close the same descriptor and wait for the same child a second time.
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool locked() const { return locked_; }

private:
  pid_t child_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

class SaveTransactionTest : public ::testing::Test {
protected:
  std::string path(const std::string& name) const { return (folder.path() / name).string(); }

  test::TempFolder folder;
};

TEST_F(SaveTransactionTest, a_committed_save_puts_its_files_in_place_and_an_abandoned_one_takes_them_back) {
  folder.write("old.csv", "kept\n");
  folder.write("replaced.mat", "earlier save");
  // The abandoned save comes first: it must leave the folder as it found it, since the committed
  // round starts from the same files and expects old.csv to hold "kept" once before its own line.
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit);
    bool rolledBack = false;
    {
      // The inner block ends the transaction's life before the checks below, so that an
      // uncommitted save has been rolled back by its destructor when they run.
      SaveTransaction save;
      save.onRollBack([&rolledBack] { rolledBack = true; });
      const std::string made = save.writeTo(path("new.mat"), false);
      // Searching backwards from position 0 can match only at the start, so this asks whether the
      // temporary path begins with the full target path.
      EXPECT_EQ(made.rfind(path("new.mat") + ".vornak-", 0), 0u) << made;
      EXPECT_TRUE(detail::isTemporaryName(fs::path(made).filename().string())) << made;
      EXPECT_TRUE(fs::is_regular_file(made));
      std::ofstream(made) << "new";
      std::ofstream(save.writeTo(path("replaced.mat"), false)) << "this save";
      // A file the save appends to is written where it is.
      EXPECT_EQ(save.writeTo(path("old.csv"), true), path("old.csv"));
      // The line goes straight into the user's file before any commit. Rolling back therefore has
      // to remove "appended" from it again, not merely drop a temporary file.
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
  const std::string b = save.writeTo(path("b.mat"), false);
  std::ofstream(b) << "b";
  append(save.writeTo(path("old.csv"), true), "appended\n");
  // Something else took the temporary file away meanwhile.
  fs::remove(b);
  // The save consists of two new files and an appended one, and only b.mat cannot get its name.
  // The error has to name the target b.mat, not the temporary path that is gone.
  try {
    save.commit();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Could not write file '" + path("b.mat") + "': No such file or directory.");
  }
  // `save` is still alive here, so these checks see what commit itself undid before it threw,
  // without help from the destructor.
  EXPECT_FALSE(fs::exists(path("a.mat")));
  EXPECT_FALSE(fs::exists(path("b.mat")));
  EXPECT_EQ(temporaryFiles(folder.path()), std::vector<std::string>{});
  EXPECT_EQ(test::readFile(path("old.csv")), "kept\n");
}

TEST_F(SaveTransactionTest, a_link_stays_and_the_file_it_leads_to_is_replaced) {
  fs::create_directories(folder.path() / "elsewhere");
  folder.write("elsewhere/data.mat", "earlier");
  fs::create_symlink(folder.path() / "elsewhere/data.mat", path("link.mat"));
  SaveTransaction save;
  std::ofstream(save.writeTo(path("link.mat"), false)) << "new";
  // Renaming a file onto the link's own path would replace the link by a regular file and leave
  // elsewhere/data.mat with "earlier"; the two checks below rule out both.
  save.commit();
  EXPECT_TRUE(fs::is_symlink(path("link.mat")));
  EXPECT_EQ(test::readFile(folder.path() / "elsewhere/data.mat"), "new");
}

TEST_F(SaveTransactionTest, the_first_save_to_commit_keeps_the_name_and_one_it_overtook_keeps_none_of_its_files) {
  folder.write("data.mat", "an earlier save");
  SaveTransaction first;
  SaveTransaction second;
  const std::string a = first.writeTo(path("data.mat"), false);
  const std::string b = second.writeTo(path("data.mat"), false);
  EXPECT_NE(a, b);
  std::ofstream(a) << "first";
  std::ofstream(first.writeTo(path("more.mat"), false)) << "first's other file";
  std::ofstream(b) << "second";
  // The file replaced here is the one that was there when `second` began, so this commit goes
  // through. For `first`, the name has now changed hands since its writeTo.
  second.commit();
  try {
    first.commit();
    FAIL() << "no exception";
  } catch (const SaveOvertakenException& e) {
    EXPECT_EQ(e.path(), path("data.mat"));
    EXPECT_EQ(std::string(e.what()), "Could not write file '" + path("data.mat") +
                                         "': another save of this name put its file there while this save was "
                                         "written, and the file holds that save.");
  }
  // more.mat had no rival, yet it must not appear: an overtaken save keeps either all of its files
  // or none.
  EXPECT_EQ(test::readFile(path("data.mat")), "second");
  EXPECT_FALSE(fs::exists(path("more.mat")));
  EXPECT_EQ(temporaryFiles(folder.path()), std::vector<std::string>{});

  // A save that begins once the other has committed replaces its file, as any later save does.
  SaveTransaction third;
  std::ofstream(third.writeTo(path("data.mat"), false)) << "third";
  third.commit();
  EXPECT_EQ(test::readFile(path("data.mat")), "third");
}

TEST_F(SaveTransactionTest, only_temporary_files_that_nobody_writes_any_more_are_removed) {
  // Named like temporary files of other programs, or of this library's earlier versions, or
  // nearly like its own: the user's, whatever they hold.
  const std::vector<std::string> users = {
      "thesis.2024.05.part", "data.csv.99999.1.part", "scan.mat." + std::to_string(endedProcess()) + ".3.part",
      "data.mat.vornak-0123.part", "DATA.MAT.VORNAK-0123456789ABCDEF.PART", "x.vornak-0123456789abcdeg.part",
      "y.vornak-0123456789abcdef-01.part", "z.vornak-0123456789abcdef-.part"};
  // The near misses fail on one detail each: four digits instead of sixteen, capitals, a 'g' among
  // the hex digits, a file number with a leading zero, and a dash with no number after it.
  for (const auto& name : users) {
    folder.write(name, "the user's");
  }
  // Left by a save that ended: its anchor and another of its files; and a file whose save ended
  // while it removed its files, its anchor first gone.
  const std::vector<std::string> leftovers = {"old.mat.vornak-0123456789abcdef.part",
                                              "old.csv.vornak-0123456789abcdef-1.part",
                                              "gone.mat.vornak-00000000000000aa-2.part"};
  // Being written by another process: its anchor, locked, and another of its files; and by a
  // process whose save took the number of a save that ended.
  const std::vector<std::string> written = {
      "live.mat.vornak-fedcba9876543210.part", "live.csv.vornak-fedcba9876543210-7.part",
      "twice.mat.vornak-1111111111111111.part", "twice.csv.vornak-1111111111111111-3.part",
      "ended.mat.vornak-1111111111111111.part"};
  for (const auto& name : leftovers) {
    folder.write(name, "left by a save that ended");
  }
  for (const auto& name : written) {
    folder.write(name, "being written by another process");
  }
  // Only the anchor, the name without a file number, is locked. live.csv has the same sixteen
  // digits and must be spared on the strength of that lock.
  const LockHolder writer(folder.path() / written[0]);
  // This lock covers three files: ended.mat is an unlocked anchor, but its digits are in use by
  // twice.mat, so it stays. The second child also inherits the write end of the first one's pipe,
  // so `writer` can end only after `other`; destruction in reverse order of declaration sees to
  // that.
  const LockHolder other(folder.path() / written[2]);
  // Without the locks the files in `written` would look like leftovers, and the test would fail
  // for a reason that has nothing to do with the sweep.
  ASSERT_TRUE(writer.locked() && other.locked());
  // A save of this process that is still being written.
  SaveTransaction running;
  const std::string runningTemporary = fs::path(running.writeTo(path("running.mat"), false)).filename().string();

  SaveTransaction save;
  std::ofstream(save.writeTo(path("data.mat"), false)) << "new";
  save.commit();

  // The capital name is taken out because temporaryFiles does not list .PART; that it still exists
  // is checked on its own below. The leftovers are absent, and so is the temporary file of
  // data.mat, which the commit used up.
  std::vector<std::string> expected = users;
  expected.erase(std::remove(expected.begin(), expected.end(), "DATA.MAT.VORNAK-0123456789ABCDEF.PART"),
                 expected.end());
  expected.insert(expected.end(), written.begin(), written.end());
  expected.push_back(runningTemporary);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(temporaryFiles(folder.path()), expected);
  EXPECT_TRUE(fs::exists(path("DATA.MAT.VORNAK-0123456789ABCDEF.PART")));
  for (const auto& name : users) {
    EXPECT_EQ(test::readFile(path(name)), "the user's") << name;
  }
}

// Reading the folder opens a descriptor that is counted as well. It is in both the earlier and the
// later count, so comparisons between them hold.
std::size_t openFiles() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST_F(SaveTransactionTest, a_save_of_many_files_holds_one_open_file_per_folder) {
  const std::size_t before = openFiles();
  SaveTransaction save;
  for (int k = 0; k < 100; ++k) {
    std::ofstream(save.writeTo(path("node" + std::to_string(k) + ".csv"), false)) << k;
  }
  // The streams are closed at the end of their statements, so anything above `before` is held by
  // the transaction: at most one descriptor for 100 files in one folder.
  EXPECT_LE(openFiles(), before + 1);
  save.commit();
  EXPECT_EQ(openFiles(), before);
  EXPECT_EQ(test::readFile(path("node99.csv")), "99");
  EXPECT_EQ(temporaryFiles(folder.path()), std::vector<std::string>{});
}

TEST_F(SaveTransactionTest, a_swept_folder_is_swept_again_once_enough_other_folders_were) {
  const auto leftover = [this] { return folder.write("x.vornak-0123456789abcdef.part", "left"); };
  const auto saveInto = [](const fs::path& where) {
    SaveTransaction save;
    std::ofstream(save.writeTo((where / "data.mat").string(), false)) << "new";
    save.commit();
  };
  saveInto(folder.path());
  // Put there after the first save has swept the folder. That the next save leaves it alone shows
  // that the memory of swept folders outlasts a single SaveTransaction, as saveInto makes a new
  // one for each call.
  const fs::path left = leftover();
  saveInto(folder.path());
  EXPECT_TRUE(fs::exists(left));  // once per folder
  // Saving into kSweptFoldersKept other folders pushes the first one out of that memory, so the
  // save after the loop sweeps it again and finds the leftover.
  for (std::size_t k = 0; k < detail::kSweptFoldersKept; ++k) {
    const auto other = folder.path() / ("other" + std::to_string(k));
    fs::create_directories(other);
    saveInto(other);
  }
  saveInto(folder.path());
  EXPECT_FALSE(fs::exists(left));
}

TEST_F(SaveTransactionTest, a_file_to_change_in_place_that_another_writer_holds_is_refused_with_that_reason) {
  folder.write("stream.h5", "earlier saves");
  {
    SaveTransaction first;
    // The path comes back unchanged: the file is altered where it is, guarded by a lock instead of
    // a temporary file.
    EXPECT_EQ(first.changeInPlace(path("stream.h5")), path("stream.h5"));
    SaveTransaction second;
    try {
      second.changeInPlace(path("stream.h5"));
      FAIL() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), "Could not write file '" + path("stream.h5") +
                                           "': another writer holds the file.");
    }
    // Tried after the refusal of `second`, so it also shows that the failed attempt did not
    // release the lock `first` holds.
    const LockHolder other(folder.path() / "stream.h5");
    EXPECT_FALSE(other.locked());
    first.commit();
  }
  // The earlier child inherited the descriptors open at its fork. It was declared last in the
  // block and so ended first, and nothing of the block can still hold the lock here.
  const LockHolder other(folder.path() / "stream.h5");
  EXPECT_TRUE(other.locked());
}

TEST_F(SaveTransactionTest, every_name_the_file_system_holds_is_saved_through_a_shorter_temporary_name) {
  std::vector<std::string> names;
  // The lengths include ".mat". With the 29 bytes of ".vornak-", sixteen digits and ".part", a
  // name of 240 bytes would grow to 269, past the usual limit of 255, so the temporary name has to
  // shorten it.
  for (const std::size_t length : {240, 241, 250, 255}) {
    names.push_back(std::string(length - 4, 'n') + ".mat");
  }
  // Two-byte characters, cut between them and never inside one.
  std::string wide;
  // Stops at 250 bytes, or 125 characters, since two more would exceed 251; with ".mat" the name
  // has 254 bytes.
  while (wide.size() + 2 <= 251) {
    wide += "\xc3\xa9";
  }
  names.push_back(wide + ".mat");
  for (const auto& name : names) {
    SCOPED_TRACE(name.size());
    SaveTransaction save;
    const std::string temporary = save.writeTo(path(name), false);
    const std::string temporaryName = fs::path(temporary).filename().string();
    EXPECT_LE(temporaryName.size(), 255u);
    EXPECT_TRUE(detail::isTemporaryName(temporaryName));
    EXPECT_EQ(name.rfind(temporaryName.substr(0, temporaryName.rfind(".vornak-")), 0), 0u);
    std::ofstream(temporary) << name;
    save.commit();
    EXPECT_EQ(test::readFile(path(name)), name);
  }
  EXPECT_EQ(temporaryFiles(folder.path()), std::vector<std::string>{});
}

// Two threads save one name at once, round after round. The name always holds one save, whole.
// Every save that committed while the other was written has the name (the first to commit)
// or learned that it does not (it was overtaken); a save that began after the other had
// committed replaces it.
TEST_F(SaveTransactionTest, two_threads_saving_one_name_leave_one_whole_save_and_each_save_knows_what_became_of_it) {
  const std::string target = path("data.mat");
  constexpr std::size_t kBytes = 64 * 1024;
  struct Outcome {
    bool kept = false;
    bool overtaken = false;
    std::string error;
    // Taken from the shared clock just after writeTo, and `committing` just before commit. If one
    // save began after the other had committed, the other's `committing` is then certain to be the
    // smaller number.
    std::uint64_t begun = 0;       // after writeTo
    std::uint64_t committing = 0;  // before commit
  };
  std::atomic<std::uint64_t> clock{0};
  std::size_t overtaken = 0;
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    fs::remove(target);
    Outcome outcomes[2];
    std::atomic<int> ready{0};
    auto saver = [&](int k) {
      ready.fetch_add(1);
      // Both threads spin until the other has arrived, which makes it likely that their saves
      // overlap.
      while (ready.load() < 2) {
      }
      Outcome& outcome = outcomes[k];
      try {
        SaveTransaction save;
        const std::string place = save.writeTo(target, false);
        outcome.begun = clock.fetch_add(1);
        {
          // The block closes the stream before the commit, so that all 64 pieces are in the file
          // when it gets its name.
          std::ofstream out(place, std::ios::binary);
          const std::string piece(1024, k == 0 ? 'a' : 'b');
          for (std::size_t i = 0; i < kBytes / piece.size(); ++i) {
            out << piece;
          }
        }
        outcome.committing = clock.fetch_add(1);
        save.commit();
        outcome.kept = true;
      } catch (const SaveOvertakenException&) {
        outcome.overtaken = true;
      } catch (const std::exception& e) {
        // An exception leaving a thread's function would end the whole program, so the text is
        // kept and checked after the joins.
        outcome.error = e.what();
      }
    };
    std::thread one(saver, 0);
    std::thread two(saver, 1);
    // Both threads are joined before the first ASSERT, which may leave the function. The join also
    // makes their outcomes readable here without a lock.
    one.join();
    two.join();
    ASSERT_EQ(outcomes[0].error, "");
    ASSERT_EQ(outcomes[1].error, "");
    const std::string held = test::readFile(target);
    ASSERT_EQ(held.size(), kBytes);
    // The size was asserted first, so there is a first byte. It names the holder, and comparing
    // the whole content then rules out a mix of the two saves.
    const int holder = held.front() == 'a' ? 0 : 1;
    ASSERT_EQ(held, std::string(kBytes, holder == 0 ? 'a' : 'b'));
    ASSERT_TRUE(outcomes[holder].kept);
    const Outcome& other = outcomes[1 - holder];
    if (other.kept) {
      // Replaced by a save that began after it had committed.
      EXPECT_LT(other.committing, outcomes[holder].begun);
    } else {
      EXPECT_TRUE(other.overtaken);
      ++overtaken;
    }
    ASSERT_EQ(temporaryFiles(folder.path()), std::vector<std::string>{});
  }
  // Not asserted, as the scheduler decides it: how often the two saves met.
  std::cout << overtaken << " of 100 rounds had one save overtaken by the other\n";
}

}  // namespace
}  // namespace vornak
