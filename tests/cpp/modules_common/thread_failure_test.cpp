#include <chrono>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_folder.hpp"
#include "io/protocol/session/binmsg/BinmsgConnection.hpp"
#include "support/eventually.hpp"
#include "test_modules.hpp"
#include "binmsg/emulator_process.hpp"

namespace vornak {
namespace {

using test::eventually;
using test::messageOf;
using ::testing::ElementsAre;

using namespace std::chrono_literals;

// A test module on a connected session of its own to the emulator, whose thread a test can
// make fail.
class ModuleThreadFailure : public ::testing::Test {
protected:
  ModuleThreadFailure() {
    session = std::make_unique<ClientSession>("127.0.0.1", emulator.port(), std::make_unique<BinmsgConnection>(),
                                              QV_API_LEVEL6);
    session->connect();
    module = test::ParamModule::makeShared(carrier, *session, folder.path().string(), journal);
    module->start();
  }
  ~ModuleThreadFailure() override { module->stopQuietly(); }

  // Runs a measurement and ends its thread with a failed allocation.
  void failWhileMeasuring() {
    module->execute();
    ASSERT_FALSE(module->finished());
    module->failNextPass(std::make_exception_ptr(std::bad_alloc()));
    ASSERT_TRUE(eventually([&] { return module->threadFailure() != nullptr; }));
    ASSERT_TRUE(eventually([&] { return !module->isRunning(); }));
  }

  test::EmulatorProcess emulator;
  test::TempFolder folder;
  threading::ExceptionCarrier carrier{1024};
  std::unique_ptr<ClientSession> session;
  std::shared_ptr<test::Journal> journal = std::make_shared<test::Journal>();
  std::shared_ptr<test::ParamModule> module;
};

TEST_F(ModuleThreadFailure, a_failed_thread_is_reported_once_and_leaves_a_finished_module) {
  failWhileMeasuring();
  EXPECT_THROW(carrier.rethrowException(), std::bad_alloc);
  EXPECT_NO_THROW(carrier.rethrowException());
  EXPECT_TRUE(module->finished());
  EXPECT_EQ(module->getDouble("x"), 5.0);
}

TEST_F(ModuleThreadFailure, execute_on_a_working_connection_starts_a_new_run_with_the_save_thread) {
  failWhileMeasuring();
  journal->clear();
  module->execute();
  EXPECT_FALSE(module->finished());
  EXPECT_TRUE(module->isRunning());
  EXPECT_THAT(journal->entries(), ElementsAre("reset"));
  EXPECT_EQ(module->threadFailure(), nullptr);
  // The module's children run again: a save is written and "save/save" returns to 0.
  module->set("save/save", int64_t{1});
  ASSERT_TRUE(eventually([&] { return module->getInt("save/save") == 0; }));
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "testscan_000"));
  // Queued writes are applied by the new thread.
  module->set("x", 9.0);
  EXPECT_EQ(module->getDouble("x"), 9.0);
}

TEST_F(ModuleThreadFailure, execute_without_a_connection_raises_the_failure_every_time) {
  failWhileMeasuring();
  EXPECT_THROW(carrier.rethrowException(), std::bad_alloc);
  session->disconnect();
  journal->clear();
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_THROW(module->execute(), std::bad_alloc) << attempt;
    EXPECT_TRUE(module->finished());
  }
  EXPECT_TRUE(journal->entries().empty());
}

TEST_F(ModuleThreadFailure, a_read_after_the_thread_failed_hands_over_what_it_recorded_once) {
  module->startRecording();
  CoreNodeTree running;
  ASSERT_TRUE(eventually([&] {
    module->readNodes(running);
    return running.contains("/dev1234/demods/0/count");
  }));
  const auto& first = dynamic_cast<const qvData<CoreDouble>&>(*running.at("/dev1234/demods/0/count"));
  // The thread records at least once more before it fails, so the next read has something.
  ASSERT_TRUE(eventually([&] { return module->recordedPasses() > first.getLast().timestamp; }));
  failWhileMeasuring();
  CoreNodeTree ended;
  module->readNodes(ended);
  const auto& node = dynamic_cast<const qvData<CoreDouble>&>(*ended.at("/dev1234/demods/0/count"));
  ASSERT_FALSE(node.empty());
  // Every value the thread recorded after the first read, none of those that read took.
  EXPECT_EQ((*node.begin())->data.front().timestamp, first.getLast().timestamp + 1);
  CoreNodeTree again;
  module->readNodes(again);
  EXPECT_FALSE(again.contains("/dev1234/demods/0/count"));
}

// A module held below another runnable, as the sweep facade holds its implementation.
class ModuleHolder final : public threading::Runnable {
public:
  explicit ModuleHolder(threading::ExceptionHandler& handler)
      : threading::Runnable("holder", handler, std::chrono::seconds(2)) {}
  void run() override { std::this_thread::sleep_for(1ms); }
};

TEST_F(ModuleThreadFailure, a_module_started_again_below_a_holder_ends_with_every_thread_when_the_holder_stops) {
  auto holder = std::make_shared<ModuleHolder>(carrier);
  holder->addStartChild(std::static_pointer_cast<threading::Runnable>(module));
  for (int round = 0; round < 2; ++round) {
    failWhileMeasuring();
    module->execute();
    ASSERT_TRUE(module->isRunning()) << round;
  }
  const auto& save = module->moduleSave().saveBackground();
  ASSERT_TRUE(eventually([&] { return save.isRunning(); }));
  EXPECT_NO_THROW(holder->stop());
  EXPECT_FALSE(module->isRunning());
  EXPECT_FALSE(save.isRunning());
}

}  // namespace
}  // namespace vornak
