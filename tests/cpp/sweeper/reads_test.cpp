#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "modules/common/chunk_name_generator.hpp"
#include "modules/sweeper/general_sweeper.hpp"
#include "qvInterface/qvCore/nodes/ChunkHeader.hpp"
#include "sweep_fixture.hpp"

namespace vornak {
namespace {

using namespace std::chrono_literals;
using test::messageOf;

const std::string samplePath = "/dev1/demods/0/sample";

// A general sweeper whose thread records one finished one-point recording per pass while the
// test lets it; recording n is created at time stamp 1000 n.
class RecordingSweeper final : public detail::GeneralSweeper {
public:
  using GeneralSweeper::GeneralSweeper;
  ~RecordingSweeper() override {
    try {
      stop();
    } catch (const std::exception&) {
    }
  }

  void run() override {
    if (failNext_.exchange(false)) {
      QV_THROW(QVAPIException("The test ended the sweep thread."));
    }
    if (recordsLeft_ > 0) {
      --recordsLeft_;
      const std::uint64_t n = ++recorded_;
      detail::DemodStatistics statistics(false);
      QVDemodSample sample{};
      sample.timestamp = 1000 * n;
      sample.x = 1.0;
      statistics.addSample(sample);
      detail::SweeperDataSaver::StatisticsMetaData meta;
      meta.timeBase = 1 / 60e6;
      meta.grid = 1e3;
      meta.timestamp = 1000 * n;
      meta.nextTimestamp = 1000 * n;
      meta.sampleCount = 1;
      recordings().append(samplePath, statistics, meta);
      recordings().markFinished();
      recordings().startNewRecording();
    }
    GeneralSweeper::run();
  }

  void record(std::uint64_t count) { recordsLeft_ += count; }
  void failNextPass() { failNext_ = true; }
  std::uint64_t recorded() const { return recorded_; }
  bool idle() const { return recordsLeft_ == 0; }

private:
  std::atomic<std::uint64_t> recordsLeft_{0};
  std::atomic<std::uint64_t> recorded_{0};
  std::atomic<bool> failNext_{false};
};

class SweepReads : public test::SweepModule {
protected:
  SweepReads() {
    sweeper = std::make_shared<RecordingSweeper>("sweep", carrier, *session, folder.path().string(), "");
    sweeper->set("device", std::string("dev1"));
    sweeper->start();
    // A node that exists and never streams: an executed sweep then runs without measuring a
    // point, and records only what the test asks for.
    sweeper->subscribe("/dev1/demods/0/rate");
  }
  ~SweepReads() override {
    try {
      sweeper->stop();
    } catch (const std::exception&) {
    }
  }

  // Creation time stamps of the finished recordings a read hands over.
  std::vector<std::uint64_t> readFinished() {
    CoreNodeTree tree;
    sweeper->readNodes(tree);
    std::vector<std::uint64_t> stamps;
    if (auto found = tree.find(samplePath); found != tree.end()) {
      auto node = std::dynamic_pointer_cast<qvData<CoreSweeperWave>>(found->second);
      for (const auto& chunk : *node) {
        if (isValid(*chunk->header)) {
          EXPECT_TRUE(isFinished(*chunk->header));
          stamps.push_back(chunk->header->createdtimestamp);
        }
      }
    }
    return stamps;
  }

  void waitUntilRecorded() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!sweeper->idle()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      std::this_thread::sleep_for(5ms);
    }
  }

  // Ends the module thread on a failure, once its pending records are made.
  void failAfterRecording() {
    waitUntilRecorded();
    sweeper->failNextPass();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (sweeper->isRunning()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_NE(sweeper->threadFailure(), nullptr);
  }

  std::shared_ptr<RecordingSweeper> sweeper;
};

TEST_F(SweepReads, a_finished_module_hands_its_recordings_over_once) {
  sweeper->record(3);
  waitUntilRecorded();
  EXPECT_EQ(readFinished(), (std::vector<std::uint64_t>{1000, 2000, 3000}));
  EXPECT_TRUE(readFinished().empty());
}

TEST_F(SweepReads, a_finished_module_whose_thread_has_ended_still_hands_its_recordings_over) {
  sweeper->record(2);
  waitUntilRecorded();
  sweeper->stop();
  EXPECT_EQ(readFinished(), (std::vector<std::uint64_t>{1000, 2000}));
  EXPECT_TRUE(readFinished().empty());
}

TEST_F(SweepReads, a_module_whose_thread_failed_hands_over_what_it_recorded_and_runs_again_on_execute) {
  sweeper->execute();
  sweeper->record(2);
  failAfterRecording();
  EXPECT_TRUE(sweeper->finished());
  EXPECT_EQ(readFinished(), (std::vector<std::uint64_t>{1000, 2000}));
  EXPECT_TRUE(readFinished().empty());
  sweeper->execute();
  EXPECT_TRUE(sweeper->isRunning());
  EXPECT_FALSE(sweeper->finished());
  sweeper->record(1);
  waitUntilRecorded();
  EXPECT_EQ(readFinished(), (std::vector<std::uint64_t>{3000}));
}

TEST_F(SweepReads, reads_racing_the_restart_of_a_failed_thread_deliver_every_recording_once) {
  // A reader that found the thread ended takes the recordings on its own thread; an execute
  // that starts the thread again meanwhile must not let it write to them under the reader, and
  // no recording may be lost or handed over twice across the failures and restarts.
  std::multiset<std::uint64_t> delivered;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      for (auto stamp : readFinished()) {
        delivered.insert(stamp);
      }
    }
  });
  // Each recording costs an executed pass, which waits half a second for data that never comes.
  constexpr int rounds = 6;
  for (int round = 0; round < rounds; ++round) {
    sweeper->execute();
    sweeper->record(1);
    failAfterRecording();
    if (HasFatalFailure()) {
      break;
    }
  }
  done = true;
  reader.join();
  for (auto stamp : readFinished()) {
    delivered.insert(stamp);
  }
  std::multiset<std::uint64_t> expected;
  for (std::uint64_t n = 1; n <= sweeper->recorded(); ++n) {
    expected.insert(1000 * n);
  }
  EXPECT_EQ(sweeper->recorded(), std::uint64_t{rounds});
  EXPECT_EQ(delivered, expected);
}

TEST_F(SweepReads, clearing_the_history_removes_every_recording) {
  sweeper->record(2);
  waitUntilRecorded();
  sweeper->set("clearhistory", int64_t{1});
  EXPECT_TRUE(readFinished().empty());
  EXPECT_EQ(sweeper->getInt("clearhistory"), 0);
}

TEST_F(SweepReads, every_recording_reaches_exactly_one_reader_across_a_timed_out_read) {
  sweeper->execute();
  ASSERT_FALSE(sweeper->finished());
  std::multiset<std::uint64_t> delivered;
  auto readInto = [&] {
    for (auto stamp : readFinished()) {
      delivered.insert(stamp);
    }
  };
  sweeper->record(4);
  readInto();
  sweeper->holdNextPassForTest(8500ms);
  sweeper->record(3);
  EXPECT_EQ(messageOf<QVAPIException>([&] { readInto(); }), "Timeout during read.");
  readInto();
  sweeper->record(3);
  waitUntilRecorded();
  readInto();
  readInto();
  std::multiset<std::uint64_t> expected;
  for (std::uint64_t n = 1; n <= sweeper->recorded(); ++n) {
    expected.insert(1000 * n);
  }
  EXPECT_EQ(sweeper->recorded(), 10u);
  EXPECT_EQ(delivered, expected);
}

TEST_F(SweepReads, progress_and_time_stamp_before_a_sweep) {
  EXPECT_EQ(sweeper->progress(), 0.0);
  std::uint64_t stamp = 5;
  sweeper->timestamp(stamp);
  EXPECT_EQ(stamp, 0u);
}

}  // namespace
}  // namespace vornak
