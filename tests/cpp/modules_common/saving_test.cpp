/*
 * Follows a save from the request, made by save() or the "save/save" parameter, through the
 * background save thread to the directory it ends up in. Most tests replace the file writers by a
 * small one that notes directory names, so order, numbering and failures can be checked without
 * real formats; the tests at the end use the built-in writers. A failure on the save thread
 * reaches the caller through a later call on the module or through requestStop(). The tests
 * therefore poll until a request is done before they check its result.
 */
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/make_shared.hpp>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_folder.hpp"
#include "modules/common/save_background.hpp"
#include "modules/common/save_interface.hpp"
#include "modules/common/save_writers.hpp"
#include "qvInterface/qvCore/files/hdf5/HDF5Interface.hpp"
#include "support/log_records.hpp"
#include "support/eventually.hpp"
#include "test_modules.hpp"

namespace vornak {
namespace {

using test::eventually;
using test::ModuleUnderTest;
using test::TempFolder;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

// Writes what a writer would: the numbered directory, with one line per node in a file.
class TestWriter {
public:
  // The functions capture this object, so it must outlive every save that may still use the table.
  // They drop the arguments that belong to one format and pass the rest to write().
  detail::SaveWriters writers() {
    detail::SaveWriters w;
    w.mat = [this](const std::string& base, const std::string& name, std::uint64_t dir, std::uint64_t,
                   const CoreNodeTree& tree) { return write("mat", base, name, dir, tree); };
    w.csv = [this](const std::string& base, const std::string& name, std::uint64_t dir, std::uint64_t,
                   const std::string&, bool, const CoreNodeTree& tree,
                   const std::string&) { return write("csv", base, name, dir, tree); };
    w.zview = [this](const std::string& base, const std::string& name, std::uint64_t dir, bool,
                     const CoreNodeTree& tree) { return write("zview", base, name, dir, tree); };
    w.sxm = [this](const std::string& base, const std::string& name, std::uint64_t dir, std::uint64_t,
                   const CoreNodeTree& tree) { return write("sxm", base, name, dir, tree); };
    w.hdf5 = [this](const std::string& base, const std::string& name, std::uint64_t dir, const std::string&,
                    const DeviceType&, std::uint64_t, bool, FileFormatProperties::FileStructure,
                    const CoreNodeTree& tree) { return write("hdf5", base, name, dir, tree); };
    return w;
  }
  // Returns a copy made under the lock, because the save thread may be adding a name at the same
  // moment.
  std::vector<std::string> written() const {
    std::lock_guard lock(mutex_);
    return written_;
  }

private:
  // Creates the directory from the name and a three-digit number, so "scan" and 1 give "scan_001",
  // and writes the path and size of each node. This runs on the save thread, so the list the test
  // reads is changed under the lock; the file work needs none.
  std::uint64_t write(const std::string& format, const std::string& base, const std::string& name,
                      std::uint64_t dir, const CoreNodeTree& tree) {
    const auto folder = std::filesystem::path(base) / fmt::format("{}_{:03d}", name, dir);
    std::filesystem::create_directories(folder);
    // Append mode keeps earlier lines when several saves go to the same directory, as continuing
    // autosaves do.
    std::ofstream file(folder / ("nodes." + format), std::ios::app);
    for (const auto& [path, node] : tree) {
      file << path << " " << node->size() << "\n";
    }
    std::lock_guard lock(mutex_);
    written_.push_back(folder.filename().string());
    return 1;
  }

  mutable std::mutex mutex_;
  std::vector<std::string> written_;
};

// Records of the save thread with the name of the thread that logged them.
class ThreadNameCapture {
  // Synchronized feeding makes the sink frontend call consume() for one record at a time, so the
  // vector needs no lock of its own here.
  class Backend : public boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
  public:
    void consume(const boost::log::record_view& record) {
      // A record may lack either attribute; it is then kept with an empty text instead of being
      // dropped.
      const auto thread = boost::log::extract<std::string>("ThreadName", record);
      const auto message = boost::log::extract<std::string>("Message", record);
      records.emplace_back(thread ? *thread : "", message ? *message : "");
    }
    std::vector<std::pair<std::string, std::string>> records;
  };
  using Sink = boost::log::sinks::synchronous_sink<Backend>;

public:
  // The sink is added to the process-wide logging core, so it sees records of all threads until
  // the destructor takes it out again.
  ThreadNameCapture() : sink_(boost::make_shared<Sink>()) { boost::log::core::get()->add_sink(sink_); }
  ~ThreadNameCapture() { boost::log::core::get()->remove_sink(sink_); }
  // The pointer from locked_backend() holds the frontend's lock until the copy is made, since
  // other threads may still be logging.
  std::vector<std::pair<std::string, std::string>> records() const { return sink_->locked_backend()->records; }

private:
  boost::shared_ptr<Sink> sink_;
};

// Sets "save/save" and waits until it reads 0 again. Returns what the calls on the way, and one
// more call after, raised.
std::vector<std::string> saveAndCollectFailures(test::ParamModule& module) {
  std::vector<std::string> failures;
  // A read that raises a kept failure gives no value. It returns -1, which is not 0, so the
  // polling goes on: a failing save may read 1, then raise, then read 0.
  const auto saveState = [&]() -> long long {
    try {
      return module.getInt("save/save");
    } catch (const std::exception& e) {
      failures.emplace_back(e.what());
      return -1;
    }
  };
  module.set("save/save", int64_t{1});
  // The deadline ends the loop if the parameter never returns to 0, so a stuck save makes the test
  // fail instead of hang.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (saveState() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  // One more call picks up a failure handed over late and would also reveal one that is raised
  // twice.
  saveState();
  return failures;
}

// The writer table is built from the test writer, so the writer has to be declared first. Members
// are destroyed in reverse order, so the scoped table goes before the writer and the folder.
// Modules are locals of the test bodies and are gone before any of them.
class ModuleSaving : public ::testing::Test {
protected:
  TempFolder folder;
  TestWriter writer;
  detail::ScopedSaveWriters scoped{writer.writers()};
};

TEST_F(ModuleSaving, save_writes_once_per_request_into_the_next_numbered_directory_and_reads_zero_again) {
  ModuleUnderTest m(folder.path().string());
  m.module->set("testModule/save/save", int64_t{1});
  // The flag has to read 0 before it is set again, so that the second write counts as a request of
  // its own.
  ASSERT_TRUE(eventually([&] { return m.module->getInt("save/save") == 0; }));
  m.module->set("testModule/save/save", int64_t{1});
  ASSERT_TRUE(eventually([&] { return m.module->getInt("save/save") == 0; }));
  EXPECT_THAT(writer.written(), ElementsAre("testscan_000", "testscan_001"));
  std::ifstream file(folder.path() / "testscan_001" / "nodes.mat");
  std::string line;
  std::getline(file, line);
  EXPECT_EQ(line, "/dev1234/demods/0/sample 1");
}

TEST_F(ModuleSaving, save_set_and_cleared_before_the_pass_queues_nothing) {
  ModuleUnderTest m(folder.path().string());
  // Both writes are applied within the same pass, so by the time the module looks at the flag it
  // is 0 again.
  m.module->holdNextPassForTest(200ms);
  m.module->set("save/save", int64_t{1});
  m.module->set("save/save", int64_t{0});
  m.module->waitForWrites();
  // Gives a save that was queued by mistake time to reach the writer before the list is checked.
  std::this_thread::sleep_for(100ms);
  EXPECT_THAT(writer.written(), IsEmpty());
  EXPECT_EQ(m.module->moduleSave().saveBackground().numPendingRequests(), 0u);
  EXPECT_EQ(m.module->getInt("save/save"), 0);
}

TEST_F(ModuleSaving, file_names_lose_path_characters_and_a_new_name_restarts_the_measurement) {
  ModuleUnderTest m(folder.path().string());
  m.module->execute();
  // execute() has left a "reset" in the journal; without this the one caused by the new name could
  // not be told from it.
  m.journal->clear();
  m.module->set("save/filename", std::string("a/b:c"));
  EXPECT_EQ(m.module->getString("save/filename"), "abc");
  EXPECT_THAT(m.journal->entries(), ElementsAre("reset"));
  // 9 is above the highest format number and is clamped to 4.
  m.module->set("save/fileformat", int64_t{9});
  EXPECT_EQ(m.module->getInt("save/fileformat"), 4);
}

TEST_F(ModuleSaving, a_format_without_a_writer_is_logged_by_the_save_thread_and_writes_nothing) {
  test::LogRecords logs;
  ThreadNameCapture threads;
  // The empty table takes the place of the fixture's. It is declared before the module, so it is
  // still in force while the module ends.
  detail::ScopedSaveWriters none{detail::SaveWriters{}};
  ModuleUnderTest m(folder.path().string());
  m.module->set("save/fileformat", std::string("hdf5"));
  const auto failures = saveAndCollectFailures(*m.module);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_THAT(failures.front(), HasSubstr("No HDF5 file writer"));
  bool logged = false;
  // The failure reaches the caller and the log. The log record has to come from the save thread,
  // whose name is made from "testModule" with a capital first letter.
  for (const auto& [thread, message] : threads.records()) {
    if (message.find("No HDF5 file writer") != std::string::npos) {
      EXPECT_EQ(thread, "SaveBackgroundTestModule");
      // rfind with position 0 can match at the start alone, so this tests for a prefix.
      EXPECT_EQ(message.rfind("Error: ", 0), 0u);
      logged = true;
    }
  }
  EXPECT_TRUE(logged);
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "testscan_000"));
  // Without a module name the thread name is the bare prefix.
  EXPECT_EQ(detail::saveThreadName(""), "SaveBackground");
}

TEST_F(ModuleSaving, a_save_that_fails_is_raised_once_by_a_later_call_and_the_next_save_goes_through) {
  const auto file = folder.write("plain", "a regular file");
  // A directory cannot be created below a regular file, which makes the save fail without any
  // change of access rights.
  ModuleUnderTest m((file / "below").string());
  const auto failures = saveAndCollectFailures(*m.module);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_THAT(failures.front(), HasSubstr("Could not create directory"));
  EXPECT_THAT(failures.front(), HasSubstr("below"));
  // The failed save leaves the module usable: with a directory that can be created, the next
  // request succeeds and numbering there starts at 000.
  m.module->set("save/directory", folder.path().string());
  EXPECT_THAT(saveAndCollectFailures(*m.module), IsEmpty());
  EXPECT_THAT(writer.written(), ElementsAre("testscan_000"));
}

TEST_F(ModuleSaving, a_save_of_results_without_data_is_raised_once_by_a_later_call_and_writes_nothing) {
  ModuleUnderTest m(folder.path().string());
  m.module->emptyResults();
  // No read took them: nothing was measured.
  EXPECT_THAT(saveAndCollectFailures(*m.module),
              ElementsAre("No file was written: the testModule module holds no results to save: nothing has been "
                          "measured yet."));
  // The flag goes back to 0 although nothing was written, so a caller polling it does not wait for
  // ever.
  EXPECT_EQ(m.module->getInt("save/save"), 0);
  EXPECT_THAT(writer.written(), IsEmpty());
}

TEST_F(ModuleSaving, a_zview_save_of_results_it_cannot_hold_is_raised_once_and_writes_nothing) {
  ModuleUnderTest m(folder.path().string());
  m.module->set("save/fileformat", std::string("zview"));
  // The test's own zview function would take any tree, so the empty list below shows that the
  // refusal comes before a writer is called.
  EXPECT_THAT(saveAndCollectFailures(*m.module),
              ElementsAre("No file was written: a ZView file holds impedance samples or sweeps, and these results "
                          "hold neither. Choose another save/fileformat (mat, csv, sxm or hdf5)."));
  EXPECT_EQ(m.module->getInt("save/save"), 0);
  EXPECT_THAT(writer.written(), IsEmpty());
}

TEST_F(ModuleSaving, every_failed_save_is_raised_before_save_save_reads_zero_again) {
  // The module thread and the save thread both look at a written save; whichever sets
  // "save/save" to 0 must have handed the save's failure over first.
  ModuleUnderTest m(folder.path().string());
  m.module->set("save/fileformat", std::string("zview"));
  // The order in which the two threads look at the save differs from run to run, hence the many
  // rounds. Polling ends at the first 0, so a failure handed over after that could be missed, or
  // turn up in the next round and spoil its count.
  for (int round = 0; round < 400; ++round) {
    ASSERT_EQ(saveAndCollectFailures(*m.module).size(), 1u) << round;
  }
}

// How a caller asks for a save: save() with a name, or "save/save".
struct SaveAsking {
  // Becomes part of the generated test name, so it may hold only letters and digits.
  const char* name;
  // A plain function pointer, so the lambdas given for it cannot capture anything.
  void (*ask)(test::ParamModule&);
};

class ModuleSaveBeforeEnd : public ModuleSaving, public ::testing::WithParamInterface<SaveAsking> {};

TEST_P(ModuleSaveBeforeEnd, a_save_asked_for_right_before_the_module_ends_is_written_when_the_end_returns) {
  // The rounds share the fixture's folder and writer but use a new module each, so the list grows
  // by one name per round.
  for (int round = 0; round < 5; ++round) {
    ModuleUnderTest m(folder.path().string());
    GetParam().ask(*m.module);
    // There is deliberately no wait after the request: the end of the module itself has to see the
    // save through.
    m.module->requestStop();
    m.module->stop();
    EXPECT_THAT(writer.written(), ::testing::SizeIs(round + 1)) << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Asking, ModuleSaveBeforeEnd,
                         ::testing::Values(SaveAsking{"save", [](test::ParamModule& m) { m.save("testscan"); }},
                                           SaveAsking{"parameter",
                                                      [](test::ParamModule& m) {
                                                        m.set("save/save", int64_t{1});
                                                      }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModuleSaving, save_under_a_new_name_writes_the_results_before_the_name_starts_the_run_over) {
  ModuleUnderTest m(folder.path().string());
  m.module->execute();
  // From here on a reset drops the results, so a save carried out after the reset would have
  // nothing to write.
  m.module->clearResultsOnReset();
  m.journal->clear();
  // The name it has starts nothing over.
  m.module->save("testscan");
  EXPECT_THAT(m.journal->entries(), IsEmpty());
  // The slash is dropped from the name, and the new name causes a reset. The results have to be
  // handed to the save before that happens.
  m.module->save("other/name");
  EXPECT_THAT(m.journal->entries(), ElementsAre("reset"));
  EXPECT_EQ(m.module->getString("save/filename"), "othername");
  ASSERT_TRUE(eventually([&] { return m.module->getInt("save/save") == 0; }));
  // Numbers are counted per name, so the second directory starts at 000 again.
  EXPECT_THAT(writer.written(), ElementsAre("testscan_000", "othername_000"));
  std::ifstream file(folder.path() / "othername_000" / "nodes.mat");
  std::string line;
  std::getline(file, line);
  // The sample is in the file, which shows that the save took the results before the reset cleared
  // them.
  EXPECT_EQ(line, "/dev1234/demods/0/sample 1");
}

TEST_F(ModuleSaving, save_of_a_module_that_holds_no_results_raises_at_once_and_writes_nothing) {
  ModuleUnderTest m(folder.path().string());
  m.module->emptyResults();
  // The second hold begins once the pass that emptied the results has ended.
  m.module->holdNextPassForTest(1ms);
  m.module->holdNextPassForTest(1ms);
  try {
    // save() raises the lack of results itself, whereas a request through "save/save" raises it in
    // a later call.
    m.module->save("testscan");
    ADD_FAILURE() << "the save raised nothing";
  } catch (const QVAPIException& e) {
    EXPECT_STREQ(e.what(),
                 "No file was written: the testModule module holds no results to save: nothing has been measured "
                 "yet.");
  }
  EXPECT_EQ(m.module->getInt("save/save"), 0);
  EXPECT_THAT(writer.written(), IsEmpty());
}

TEST_F(ModuleSaving, a_save_not_written_by_the_end_of_the_module_is_raised_naming_its_file_after_the_stop) {
  const auto file = folder.write("plain", "a regular file");
  ModuleUnderTest m((file / "below").string());
  // This call only queues the save and does not raise. The failure comes up on the save thread and
  // is raised by requestStop().
  m.module->save("quick");
  try {
    m.module->requestStop();
    ADD_FAILURE() << "the end raised nothing";
  } catch (const QVAPIException& e) {
    // The message names the save by directory and file name, without a directory number.
    EXPECT_THAT(e.what(), HasSubstr("did not write the save '" + (file / "below" / "quick").string() + "': "));
    EXPECT_THAT(e.what(), HasSubstr("Could not create directory"));
  }
  // The exception does not undo the request: the module counts as asked to stop all the same.
  EXPECT_TRUE(m.module->isStopRequested());
}

// The MAT writer of `inner`, held at a gate until the test opens it: a name that begins with
// "fail" then fails as a full disk does, any other is written after `work` has passed, during
// which the writer writes a little every 20 ms, as a large file is written.
class GatedWriter {
public:
  // Takes a copy of the inner writer's table, whose functions still point to that writer, so the
  // inner writer must outlive this one. The gate is shut at first; with the default work of 0 ms a
  // save goes through as soon as it opens.
  GatedWriter(TestWriter& inner, std::filesystem::path scratch, std::chrono::milliseconds work = 0ms)
      : inner_(inner.writers()), scratch_(std::move(scratch)), work_(work) {}
  detail::SaveWriters writers() {
    // Only the MAT function is replaced, so a save in another format passes the gate by.
    detail::SaveWriters w = inner_;
    w.mat = [this](const std::string& base, const std::string& name, std::uint64_t dir, std::uint64_t files,
                   const CoreNodeTree& tree) {
      {
        std::unique_lock lock(mutex_);
        // The condition is checked before and after each wake-up, so it does not matter whether
        // open() is called before or after the writer gets here.
        opened_.wait(lock, [this] { return open_; });
      }
      // Checked after the gate, so a failing save also stays pending until the test opens it.
      if (name.rfind("fail", 0) == 0) {
        QV_THROW(Exception("The disk is full."));
      }
      std::ofstream out(scratch_, std::ios::app);
      // The lock is released before this loop, so open() is not held up while a writer works. Each
      // turn flushes 4096 bytes, which makes the file grow visibly.
      for (const auto end = std::chrono::steady_clock::now() + work_; std::chrono::steady_clock::now() < end;) {
        out << std::string(4096, 'x') << std::flush;
        std::this_thread::sleep_for(20ms);
      }
      return inner_.mat(base, name, dir, files, tree);
    };
    return w;
  }
  // The flag is set under the lock so that a writer about to wait cannot miss the change. The gate
  // is not shut again afterwards.
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

private:
  detail::SaveWriters inner_;
  std::filesystem::path scratch_;
  std::chrono::milliseconds work_;
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

TEST_F(ModuleSaving, the_end_of_the_module_waits_for_a_writer_that_works_longer_than_nine_seconds) {
  GatedWriter slow(writer, folder.path() / "scratch", 11s);
  detail::ScopedSaveWriters scopedSlow{slow.writers()};
  // The gate is opened before the save, so the 11 s are spent writing. The limit of 9 s applies to
  // a writer without progress, not to the total time.
  slow.open();
  ModuleUnderTest m(folder.path().string());
  m.module->save("big");
  EXPECT_NO_THROW(m.module->requestStop());
  EXPECT_THAT(writer.written(), ElementsAre("big_000"));
}

TEST_F(ModuleSaving, a_save_whose_writer_makes_no_progress_is_raised_by_the_end_of_the_module_as_not_written) {
  // The gate stays shut, so the writer waits without writing a byte, and that is what the module
  // takes for a lack of progress.
  GatedWriter stuck(writer, folder.path() / "scratch");
  detail::ScopedSaveWriters scopedStuck{stuck.writers()};
  ModuleUnderTest m(folder.path().string());
  m.module->save("stuck");
  // This save cannot start while the first one blocks the save thread, and the message gives it a
  // different reason.
  m.module->save("behind");
  try {
    m.module->requestStop();
    ADD_FAILURE() << "the end raised nothing";
  } catch (const QVAPIException& e) {
    const std::string stuckFile = (folder.path() / "stuck").string();
    const std::string behindFile = (folder.path() / "behind").string();
    EXPECT_EQ(std::string(e.what()),
              "The testModule module did not write the save '" + stuckFile + "': its writer has made no progress "
              "for 9 s; the module ends without waiting for it any longer. It did not write the save '" +
                  behindFile + "' either: it was queued behind a save whose writer made no progress.");
  }
  // Lets the blocked writer return so that the save thread can come to its end. The first save is
  // then written after all, but the one behind it is not, although the gate is now open.
  stuck.open();
  m.module->stop();
  EXPECT_THAT(writer.written(), ElementsAre("stuck_000"));
}

TEST_F(ModuleSaving, every_save_that_failed_is_raised_once_and_none_replaces_another) {
  GatedWriter gated(writer, folder.path() / "scratch");
  detail::ScopedSaveWriters scopedGated{gated.writers()};
  ModuleUnderTest m(folder.path().string());
  m.module->save("fail1");
  m.module->save("fail2");
  m.module->save("good");
  gated.open();
  // With no request pending, both failures and the good save are behind the save thread, so the
  // calls below find a settled state.
  ASSERT_TRUE(eventually([&] { return m.module->moduleSave().saveBackground().numPendingRequests() == 0; }));
  // Raised one a call, in order, by the calls that come.
  std::vector<std::string> raised;
  // Four calls for two failures: the surplus ones would show a failure that is raised again.
  for (int call = 0; call < 4; ++call) {
    try {
      m.module->getInt("save/save");
    } catch (const std::exception& e) {
      raised.emplace_back(e.what());
    }
  }
  // Both failures have the same text, so the count of two shows that neither was merged into the
  // other.
  EXPECT_THAT(raised, ElementsAre("The disk is full.", "The disk is full."));
  EXPECT_THAT(writer.written(), ElementsAre("good_000"));
}

TEST_F(ModuleSaving, the_end_of_the_module_raises_every_save_not_written_naming_each_file) {
  GatedWriter gated(writer, folder.path() / "scratch");
  detail::ScopedSaveWriters scopedGated{gated.writers()};
  ModuleUnderTest m(folder.path().string());
  m.module->save("fail1");
  m.module->save("fail2");
  // Opened after both saves are queued, so the second save() cannot already raise the failure of
  // the first.
  gated.open();
  try {
    // While the module runs, each call raises one failure. The end has no later call to rely on,
    // so it joins them all in a single message, the second introduced by "either".
    m.module->requestStop();
    ADD_FAILURE() << "the end raised nothing";
  } catch (const QVAPIException& e) {
    EXPECT_EQ(std::string(e.what()), "The testModule module did not write the save '" +
                                         (folder.path() / "fail1").string() +
                                         "': The disk is full. It did not write the save '" +
                                         (folder.path() / "fail2").string() + "' either: The disk is full.");
  }
}

TEST_F(ModuleSaving, once_the_module_thread_has_failed_a_save_is_written_before_the_call_returns) {
  ModuleUnderTest m(folder.path().string());
  m.module->failNextPass(std::make_exception_ptr(QVIOConnectionResetException("The connection was lost.")));
  // Waits for the stored failure and for the end of the thread, because the behaviour below
  // applies once no module thread is left to serve requests.
  ASSERT_TRUE(eventually([&] { return m.module->threadFailure() != nullptr && !m.module->isRunning(); }));
  // No polling follows: the file has to be there when save() returns.
  m.module->save("after");
  EXPECT_THAT(writer.written(), ElementsAre("after_000"));
  EXPECT_EQ(m.module->getInt("save/save"), 0);
  // Asked for through "save/save", with a format written after the failure: written by the end.
  m.module->set("save/fileformat", std::string("csv"));
  // With the module thread gone, this request stays open until requestStop() carries it out. It
  // uses the csv format set after the failure and takes the next number, 001.
  m.module->set("save/save", int64_t{1});
  EXPECT_NO_THROW(m.module->requestStop());
  EXPECT_THAT(writer.written(), ElementsAre("after_000", "after_001"));
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "after_001" / "nodes.csv"));
}

TEST_F(ModuleSaving, directory_numbers_continue_from_the_largest_match_found_anywhere_in_a_name) {
  // "myscan_7" contains "scan_7", so it counts for "scan" and makes the next number 8.
  // "scan_1_old" counts with 1, and "a+b_000" checks that the plus sign is taken literally.
  for (const char* name : {"scan_000", "myscan_7", "scan_1_old", "a+b_000"}) {
    std::filesystem::create_directories(folder.path() / name);
  }
  // This is a regular file, not a directory, so its 9 is left out; otherwise the counter would be
  // 10.
  std::ofstream(folder.path() / "scan_009") << "a file";
  detail::SaveInterface save("");
  // getDirectoryCounter() takes no folder, so a save into this folder has to come first to make it
  // known.
  save.save({}, folder.path().string(), "scan", {}, "", DeviceType());
  EXPECT_EQ(save.getDirectoryCounter("scan"), 8u);
  EXPECT_EQ(save.getDirectoryCounter("a+b"), 1u);
  // The open parenthesis would break a search pattern if it were not taken literally; here it just
  // finds no match and gives 0.
  EXPECT_EQ(save.getDirectoryCounter("scan("), 0u);
  EXPECT_EQ(save.getDirectoryCounter("other"), 0u);
}

// Builds a tree with a single node that holds one value. The chunk's creation time is set by hand,
// because a continuing autosave goes by the chunks to decide what is new.
CoreNodeTree oneChunkTree(std::uint64_t created) {
  CoreNodeTree tree;
  auto node = std::make_shared<qvData<CoreDouble>>(false, CoreDouble(created, 1.0));
  node->getLastChunkHeader()->createdtimestamp = created;
  tree.insert("/dev1234/demods/0/sample", node);
  return tree;
}

TEST_F(ModuleSaving, saves_go_to_their_directories_and_an_autosave_without_a_start_opens_a_new_one) {
  // An autosave directory already exists, so the first autosave goes to 001. The second one
  // continues in the same directory.
  std::filesystem::create_directories(folder.path() / "scan_autosave_000");
  FileFormatProperties properties;
  properties.directory = folder.path().string();
  detail::SaveInterface save("");
  properties.mode = 2;
  save.save(oneChunkTree(1), properties.directory, "scan", properties, "", DeviceType());
  save.save(oneChunkTree(2), properties.directory, "scan", properties, "", DeviceType());
  properties.mode = 0;
  // The plain save uses a counter of its own and gets 000. The character reference 65 in the name
  // is decoded to "A", which gives "scAn".
  save.save(oneChunkTree(3), properties.directory, "sc&#65;n", properties, "", DeviceType());
  properties.mode = 3;
  // After the plain save, this mode 3 save does not return to 001 but opens directory 002.
  save.save(oneChunkTree(4), properties.directory, "scan", properties, "", DeviceType());
  EXPECT_THAT(writer.written(), ElementsAre("scan_autosave_001", "scan_autosave_001", "scAn_000",
                                            "scan_autosave_002"));
}

TEST_F(ModuleSaving, an_invalid_format_is_logged_and_writes_nothing) {
  test::LogRecords logs;
  FileFormatProperties properties;
  // Setting the properties directly bypasses the module parameter, which would have clamped the
  // number to 4.
  properties.format = 7;
  detail::SaveInterface save("");
  // An unknown format does not raise here; the log record is the sign of it.
  save.save(oneChunkTree(1), folder.path().string(), "scan", properties, "", DeviceType());
  EXPECT_EQ(logs.countContaining("Invalid file format: 7."), 1u);
  EXPECT_THAT(writer.written(), IsEmpty());
}

TEST_F(ModuleSaving, only_continuing_autosaves_make_room_when_more_than_200_requests_wait) {
  test::LogRecords logs;
  threading::ExceptionCarrier carrier(16);
  // The thread is not started yet, so the requests pile up and the returned counts are exact.
  auto thread = utils::SharedMaker<detail::SaveBackground>::makeShared("SaveBackgroundX", carrier, "");
  const CoreNodeTree tree = oneChunkTree(1);
  FileFormatProperties plain;
  plain.directory = folder.path().string();
  FileFormatProperties autosave = plain;
  autosave.mode = 2;
  const std::string warning = "Saving cannot keep up with the volume of data. Dropping oldest save request";

  // Plain saves are kept even beyond 200, as each holds results the caller asked to have written.
  for (int i = 0; i < 201; ++i) {
    thread->saveCopy(tree, "scan", plain, "", DeviceType());
  }
  // The queue is over its limit, but it holds no continuing autosave that could be dropped, so it
  // grows to 202 without a warning.
  EXPECT_EQ(thread->saveCopy(tree, "scan", autosave, "", DeviceType()), 202u);
  EXPECT_EQ(logs.count(logging::Severity::warning, warning), 0u);
  // Now a continuing autosave waits, and the next one replaces it.
  EXPECT_EQ(thread->saveCopy(tree, "scan", autosave, "", DeviceType()), 202u);
  // The waiting autosave was dropped for the new one, so the length stays at 202 and one warning
  // is logged.
  EXPECT_EQ(logs.count(logging::Severity::warning, warning), 1u);
  EXPECT_EQ(thread->numPendingRequests(), 202u);

  thread->start();
  ASSERT_TRUE(eventually([&] { return thread->numPendingRequests() == 0; }));
  thread->stop();
  // 201 plain saves, then the one continuing autosave left, which holds no new chunk.
  EXPECT_EQ(writer.written().size(), 201u);
}

TEST_F(ModuleSaving, a_copy_skips_nodes_without_chunks_and_a_continuing_autosave_takes_only_new_chunks) {
  threading::ExceptionCarrier carrier(16);
  auto thread = utils::SharedMaker<detail::SaveBackground>::makeShared("SaveBackgroundX", carrier, "");
  CoreNodeTree tree = oneChunkTree(5);
  // This node is made without a value and has no chunk, so the copy leaves it out and the file has
  // no line for it.
  tree.insert("/dev1234/demods/1/sample", std::make_shared<qvData<CoreDouble>>(false));
  FileFormatProperties properties;
  properties.directory = folder.path().string();
  EXPECT_EQ(thread->saveCopy(tree, "scan", properties, "", DeviceType()), 1u);
  properties.mode = 2;
  // The request is queued and counted, but the tree's one chunk was already taken by the save
  // before. Nothing is left to write, and no autosave directory appears.
  EXPECT_EQ(thread->saveCopy(tree, "scan", properties, "", DeviceType()), 2u);
  thread->start();
  ASSERT_TRUE(eventually([&] { return thread->numPendingRequests() == 0; }));
  thread->stop();
  EXPECT_THAT(writer.written(), ElementsAre("scan_000"));
  std::ifstream file(folder.path() / "scan_000" / "nodes.mat");
  std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Comparing the whole file shows both that the empty node is missing and that the second request
  // added no line.
  EXPECT_EQ(all, "/dev1234/demods/0/sample 1\n");
}

TEST_F(ModuleSaving, a_stopping_save_thread_still_writes_what_is_queued) {
  threading::ExceptionCarrier carrier(16);
  auto thread = utils::SharedMaker<detail::SaveBackground>::makeShared("SaveBackgroundX", carrier, "");
  FileFormatProperties plain;
  plain.directory = folder.path().string();
  thread->start();
  // The thread has ended before the two saves are queued, so they stay pending until it is started
  // again.
  thread->stop();
  thread->saveCopy(oneChunkTree(1), "scan", plain, "", DeviceType());
  thread->saveCopy(oneChunkTree(2), "scan", plain, "", DeviceType());
  EXPECT_EQ(thread->numPendingRequests(), 2u);
  thread->start();
  // The stop follows the start at once, so the thread has to empty its queue before it obeys.
  thread->stop();
  EXPECT_EQ(thread->numPendingRequests(), 0u);
  EXPECT_THAT(writer.written(), ElementsAre("scan_000", "scan_001"));
}

// The writers built into the library, reached through the save parameters: no format lacks a
// writer, and each plain save lands in its own numbered directory. The module's double node
// makes neither an impedance file nor an image, so those two saves only log no error.
TEST(ModuleSavingBuiltWriters, every_file_format_is_written_by_a_built_in_writer) {
  TempFolder folder;
  test::LogRecords logs;
  ModuleUnderTest m(folder.path().string());
  // The saves take the directories 000, 001 and 002 in the order of this list, which the paths
  // checked below depend on.
  for (const char* format : {"mat", "csv", "sxm"}) {
    m.module->set("save/fileformat", std::string(format));
    m.module->set("save/save", int64_t{1});
    m.module->waitForWrites();
    // Waiting for 0 before the next turn keeps a change of format from meeting a save that is
    // still under way.
    ASSERT_TRUE(eventually([&] { return m.module->getInt("save/save") == 0; })) << format;
  }
  EXPECT_EQ(logs.countContaining("file writer is built"), 0u);
  EXPECT_TRUE(std::filesystem::is_regular_file(folder.path() / "testscan_000" / "testscan_00000.mat"));
  // A csv file is named after the path of its node and stands beside a structure.xml, whereas the
  // mat file carries the name of the save.
  EXPECT_TRUE(std::filesystem::is_regular_file(folder.path() / "testscan_001" / "dev1234_demods_0_sample_00000.csv"));
  EXPECT_TRUE(std::filesystem::is_regular_file(folder.path() / "testscan_001" / "structure.xml"));
}

// A module's HDF5 save writes the file; chunked results of the module load back through it,
// for the module that made them only.
TEST(ModuleSavingBuiltWriters, hdf5_saves_write_files_and_chunked_results_load_back_through_the_module) {
  TempFolder folder;
  ModuleUnderTest m(folder.path().string());
  m.module->set("save/fileformat", std::string("hdf5"));
  m.module->set("save/save", int64_t{1});
  m.module->waitForWrites();
  ASSERT_TRUE(eventually([&] { return m.module->getInt("save/save") == 0; }));
  EXPECT_TRUE(std::filesystem::is_regular_file(folder.path() / "testscan_000" / "testscan_00000.h5"));

  CoreNodeTree results;
  auto node = std::make_shared<qvData<CoreDouble>>(true, CoreDouble(3, 0.5));
  // Marked as chunked because such results are the kind loaded back below.
  node->setChunked(true);
  node->getLastChunkHeader()->createdtimestamp = 8;
  results["/dev1234/demods/0/sample"] = node;
  // Written directly with "test" as the module name, which the load compares with the name it is
  // given.
  HDF5Interface(folder.path().string(), "chunked", 0, "test", DeviceType(), 0, false, {}).save(results);
  const std::string file = (folder.path() / "chunked_000" / "chunked_00000.h5").string();
  CoreNodeTree tree;
  // The load puts "dev5" in place of the device in the file, so the data appears under a new path
  // and its value and timestamp stay the same.
  EXPECT_THAT(m.module->loadIntoNodes(tree, file, 10, "test", "dev5", DeviceType()),
              ElementsAre("/dev5/demods/0/sample"));
  const auto& loaded = dynamic_cast<const qvData<CoreDouble>&>(*tree.find("/dev5/demods/0/sample")->second);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded.getLast().value, 0.5);
  EXPECT_EQ(loaded.getLast().timestamp, 3u);
  // The same file asked for under another module's name is refused, and the message includes the
  // path of the file.
  EXPECT_EQ(test::messageOf<Exception>([&] { m.module->loadIntoNodes(tree, file, 10, "other", "dev5", DeviceType()); }),
            "Cannot load file '" + file + "': Loading data from different module.");
}

}  // namespace
}  // namespace vornak
