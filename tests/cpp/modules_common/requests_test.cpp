#include <chrono>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/api_error.hpp"
#include "support/log_records.hpp"
#include "support/eventually.hpp"
#include "test_modules.hpp"

namespace vornak {
namespace {

using test::eventually;
using test::messageOf;
using test::ModuleUnderTest;
using ::testing::ElementsAre;

using namespace std::chrono_literals;

// Longer than the 5 s a caller waits for the module thread.
constexpr auto beyondTimeout = 5500ms;

TEST(ModuleRequests, a_new_module_is_finished_and_finish_returns_at_once) {
  ModuleUnderTest m;
  EXPECT_TRUE(m.module->finished());
  const auto start = std::chrono::steady_clock::now();
  m.module->finish();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
}

TEST(ModuleRequests, execute_applies_the_queued_writes_then_resets_and_finish_ends_the_measurement) {
  ModuleUnderTest m;
  m.module->holdNextPassForTest(200ms);
  m.module->set("x", 6.0);
  m.module->set("count", int64_t{3});
  m.module->set("name", std::string("next"));
  m.module->execute();
  EXPECT_THAT(m.journal->entries(), ElementsAre("x", "count", "name", "reset"));
  EXPECT_FALSE(m.module->finished());
  EXPECT_EQ(m.module->countMember(), 3);
  m.module->finish();
  EXPECT_TRUE(m.module->finished());
}

TEST(ModuleRequests, a_held_thread_times_the_execute_out_and_serves_it_at_the_next_pass) {
  ModuleUnderTest m;
  m.module->holdNextPassForTest(beyondTimeout);
  EXPECT_EQ(messageOf<QVAPIException>([&] { m.module->execute(); }),
            "Timeout during execute in testModule module.");
  EXPECT_TRUE(eventually([&] { return !m.module->finished(); }));
  EXPECT_THAT(m.journal->entries(), ElementsAre("reset"));
}

TEST(ModuleRequests, after_a_stop_execute_returns_silently_and_changes_nothing) {
  ModuleUnderTest m;
  m.module->requestStop();
  m.module->stop();
  EXPECT_EQ(messageOf([&] { m.module->execute(); }), "no exception");
  EXPECT_TRUE(m.module->finished());
  // A write is still taken and stays queued.
  m.module->set("x", 9.0);
  EXPECT_TRUE(m.journal->entries().empty());
}

TEST(ModuleRequests, requestStop_ends_a_pass_waiting_for_a_silent_server_applies_the_queued_writes_and_stops) {
  ModuleUnderTest m;
  // The held pass waits as one for a server that stopped answering does.
  m.module->holdNextPassForTest(std::chrono::minutes(10));
  m.module->set("x", 7.0);
  m.module->set("name", std::string("last"));
  EXPECT_EQ(messageOf([&] { m.module->requestStop(); }), "no exception");
  EXPECT_TRUE(m.module->isStopRequested());
  EXPECT_THAT(m.journal->entries(), ElementsAre("x", "name"));
  EXPECT_EQ(m.module->getDouble("x"), 7.0);
  m.module->stop();
  EXPECT_FALSE(m.module->isRunning());
}

TEST(ModuleRequests, a_queued_write_cut_short_by_the_end_is_raised_by_name_after_the_stop_was_asked_for) {
  ModuleUnderTest m;
  // Applying "name" waits for a server that stopped answering; "x" queues behind it.
  m.module->makeNameWritesWaitForever();
  m.module->set("name", std::string("never"));
  ASSERT_TRUE(eventually([&] { return m.module->nameWriteWaits(); }));
  m.module->set("x", 8.0);
  test::LogRecords log;
  EXPECT_EQ(messageOf<QVAPIException>([&] { m.module->requestStop(); }),
            "The testModule module ended before it applied the write of 'testModule/name'; that setting was not "
            "made.");
  EXPECT_TRUE(m.module->isStopRequested());
  EXPECT_EQ(m.module->getDouble("x"), 8.0);
  EXPECT_EQ(log.countContaining("ended before it applied the write of 'testModule/name'"), 1u);
}

TEST(ModuleRequests, a_module_that_ends_does_no_more_work_and_still_serves_writes_and_requests) {
  ModuleUnderTest m;
  m.module->startRecording();
  m.module->execute();
  ASSERT_TRUE(eventually([&] { return m.module->recordedPasses() > 2; }));
  m.module->requestEnd();
  // The pass under way when the end came may serve the first write and still do its work; the
  // second write is served by a pass that began after the end.
  m.module->set("count", int64_t{4});
  m.module->waitForWrites();
  m.module->set("count", int64_t{5});
  m.module->waitForWrites();
  const auto passes = m.module->recordedPasses();
  m.module->finish();
  EXPECT_TRUE(m.module->finished());
  EXPECT_EQ(m.module->countMember(), 5);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(m.module->recordedPasses(), passes);
  EXPECT_THAT(m.journal->entries(), ElementsAre("reset", "count", "count"));
}

TEST(ModuleRequests, a_second_caller_waits_until_the_first_callers_execute_has_returned) {
  ModuleUnderTest m;
  // The pass that serves the execute begins after this moment and is held for 300 ms.
  const auto start = std::chrono::steady_clock::now();
  m.module->holdNextPassForTest(300ms);
  std::thread first([&] { m.module->execute(); });
  // However late a loaded machine runs the first caller's thread, it holds the API mutex from
  // the moment it counted its execute.
  ASSERT_TRUE(eventually([&] { return m.module->executesBegun() == 1; }));
  // Waiting for the API mutex, it sees the module only once the execute was served.
  EXPECT_FALSE(m.module->finished());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  first.join();
}

TEST(ModuleRequests, a_public_call_nested_in_another_does_not_block) {
  ModuleUnderTest m;
  // The typed getters read through the public getNodes of the same module.
  std::thread other([&] { EXPECT_EQ(m.module->getInt("count"), 0); });
  EXPECT_EQ(m.module->getDouble("x"), 5.0);
  other.join();
}

TEST(ModuleRequests, the_read_cache_walks_the_entries_in_path_order_and_then_reports_the_end) {
  ModuleUnderTest m;
  std::string path = "end";
  QVValueType_enum type{};
  uint64_t count = 0;
  EXPECT_THROW(m.module->selectNextNode(path, type, count), ApiNotFoundException);
  m.module->readAndCache("testModule/save/csv*");
  m.module->selectNextNode(path, type, count);
  EXPECT_EQ(path, "/save/csvlocale");
  EXPECT_EQ(type, static_cast<QVValueType_enum>(7));
  EXPECT_EQ(count, 1u);
  m.module->selectNextNode(path, type, count);
  EXPECT_EQ(path, "/save/csvseparator");
  EXPECT_NE(m.module->currentNode(), nullptr);
  EXPECT_THROW(m.module->selectNextNode(path, type, count), ApiNotFoundException);
  EXPECT_THROW(m.module->selectNextNode(path, type, count), ApiNotFoundException);
  EXPECT_THROW(m.module->currentNode(), ApiNotFoundException);
}

}  // namespace
}  // namespace vornak
