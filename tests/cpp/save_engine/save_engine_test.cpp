#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "support/temp_folder.hpp"
#include "io/protocol/session/main_client_connection_factory.hpp"
#include "modules/factory/core_module_factory.hpp"
#include "producer.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "support/log_records.hpp"
#include "threading/exception_carrier.hpp"

namespace vornak {
namespace {

using namespace std::chrono_literals;

struct EngineUnderTest {
  explicit EngineUnderTest(const std::string& base) {
    module = makeModule(CoreModuleType::saveEngine, carrier, session, base, "session");
    engine = &dynamic_cast<SaveEngine&>(*module);
  }
  ~EngineUnderTest() {
    try {
      module->requestStop();
    } catch (const std::exception&) {
    }
  }
  threading::ExceptionCarrier carrier{16};
  ClientSession session{"127.0.0.1", 1, makeClientConnection(DataServerKind::unknown), QV_API_LEVEL6};
  std::shared_ptr<CoreModule> module;
  SaveEngine* engine = nullptr;
};

TEST(SaveEngine, an_idle_engine_publishes_its_start_values_and_clears_its_recycler_once) {
  test::LogRecords logs;
  test::TempFolder folder;
  EngineUnderTest e(folder.path().string());
  EXPECT_EQ(e.module->getInt("savedbytes"), 0);
  EXPECT_EQ(e.module->getInt("queuedchunks"), 0);
  EXPECT_EQ(e.module->getInt("fileformat"), 0);
  EXPECT_EQ(e.module->getString("directory"), (folder.path() / "session").string());
  EXPECT_EQ(e.engine->makeSessionDirectoryFullPath(), (folder.path() / "session").string());
  EXPECT_THROW(e.module->set("savedbytes", std::int64_t{5}), QVAPIException);
  // 200 idle passes of 10 ms each, then one clear.
  const std::string clear = "SaveEngine: Long idle time -> recycler clear.";
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (logs.count(logging::Severity::debug, clear) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(logs.count(logging::Severity::debug, clear), 1u);
}

TEST(SaveEngine, counters_follow_filters_formats_and_closed_segments) {
  test::TempFolder folder;
  const std::string base = folder.path().string();
  EngineUnderTest e(base);
  const auto session = folder.path() / "session";
  auto directory = [&] { return e.module->getString("directory"); };
  e.engine->setNodesFilter({test::demod0});
  test::handOver(*e.engine, test::demodChunk(0), {test::transition(0, true, true, 4, base)});
  EXPECT_EQ(directory(), (session / "stream_000").string());
  EXPECT_GT(e.module->getInt("savedbytes"), 0);
  // An empty filter list leaves the one in force.
  e.engine->setNodesFilter({});
  test::handOver(*e.engine, test::demodChunk(1), {test::transition(1000, true, true, 4, base)});
  EXPECT_EQ(directory(), (session / "stream_000").string());
  e.engine->setNodesFilter({test::demod1});
  test::handOver(*e.engine, test::demodChunk(2), {test::transition(2000, true, true, 4, base)});
  EXPECT_EQ(directory(), (session / "stream_001").string());
  // A stopping transition closes the segment; the directory moves only with a starting one.
  test::handOver(*e.engine, test::demodChunk(3), {test::transition(3004, false, false, 4, base)});
  EXPECT_EQ(directory(), (session / "stream_001").string());
  test::handOver(*e.engine, test::demodChunk(4), {test::transition(4000, true, true, 4, base)});
  EXPECT_EQ(directory(), (session / "stream_002").string());
  // SXM and unknown formats save nothing.
  test::handOver(*e.engine, test::demodChunk(5), {test::transition(5000, true, true, 3, base)});
  EXPECT_EQ(e.module->getInt("savedbytes"), 0);
  EXPECT_FALSE(std::filesystem::exists(session / "stream_003" / "stream_00000.sxm"));
}

TEST(SaveEngine, a_filter_taken_in_an_idle_pass_still_opens_a_new_directory) {
  test::TempFolder folder;
  const std::string base = folder.path().string();
  EngineUnderTest e(base);
  e.engine->setNodesFilter({test::demod0});
  test::handOver(*e.engine, test::demodChunk(0), {test::transition(0, true, true, 4, base)});
  e.engine->setNodesFilter({test::demod1});
  // Several idle passes of 10 ms take the new filter before the next chunk arrives.
  std::this_thread::sleep_for(100ms);
  test::handOver(*e.engine, test::demodChunk(1), {test::transition(1000, true, true, 4, base)});
  EXPECT_EQ(e.module->getString("directory"), (folder.path() / "session" / "stream_001").string());
}

TEST(SaveEngine, a_split_into_more_pieces_than_formats_uses_the_last_format) {
  test::LogRecords logs;
  test::TempFolder folder;
  const std::string base = folder.path().string();
  EngineUnderTest e(base);
  e.engine->setNodesFilter({test::demod0});
  // Two stops in a row cut two pieces, but only the first transition names a format.
  for (std::uint64_t k = 0; k < 2; ++k) {
    test::handOver(*e.engine, test::demodChunk(k),
                   {test::transition(1000 * k + 2, false, false, 4, base),
                    test::transition(1000 * k + 4, false, false, 0, base)});
  }
  // Every piece closes its segment: four pieces, four directories, all in the first format.
  for (const char* name : {"stream_000", "stream_001", "stream_002", "stream_003"}) {
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "session" / name / "stream_00000.h5")) << name;
  }
  EXPECT_EQ(logs.countContaining("more pieces than they name file formats"), 1u);
}

TEST(SaveEngine, a_chunk_without_transitions_is_dropped_with_a_warning) {
  test::LogRecords logs;
  test::TempFolder folder;
  const std::string base = folder.path().string();
  EngineUnderTest e(base);
  e.engine->setNodesFilter({test::demod0});
  test::handOver(*e.engine, test::demodChunk(0), {});
  EXPECT_EQ(logs.countContaining("handed over without streaming transitions; it is not saved"), 1u);
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "session" / "stream_000"));
  // The next chunk keeps its own transitions.
  test::handOver(*e.engine, test::demodChunk(1), {test::transition(1000, true, true, 4, base)});
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "session" / "stream_000" / "stream_00000.h5"));
  EXPECT_EQ(logs.countContaining("without streaming transitions"), 1u);
}

TEST(SaveEngine, a_repeated_failure_is_logged_once) {
  test::LogRecords logs;
  test::TempFolder folder;
  // A file where the session folder would go: every save fails the same way.
  const auto blocked = folder.path() / "blocked";
  std::ofstream(blocked.string()) << "x";
  EngineUnderTest e(blocked.string());
  e.engine->setNodesFilter({test::demod0});
  for (std::uint64_t k = 0; k < 3; ++k) {
    CoreNodeTree recycled;
    e.engine->transfer(test::demodChunk(k), {test::transition(1000 * k, true, true, 0, blocked.string())}, 1,
                       recycled);
  }
  std::this_thread::sleep_for(500ms);
  std::size_t errors = 0;
  for (const auto& r : logs.all()) {
    errors += r.severity == logging::Severity::error ? 1 : 0;
  }
  EXPECT_EQ(errors, 1u);
  EXPECT_EQ(e.module->getInt("savedbytes"), 0);
}

TEST(SaveEngine, emptied_chunks_come_back_to_the_producer) {
  test::TempFolder folder;
  const std::string base = folder.path().string();
  EngineUnderTest e(base);
  e.engine->setNodesFilter({test::demod0});
  test::handOver(*e.engine, test::demodChunk(0), {test::transition(0, true, true, 4, base)});
  test::handOver(*e.engine, test::demodChunk(1), {test::transition(1000, true, true, 4, base)});
  CoreNodeTree recycled;
  e.engine->transfer(test::demodChunk(2), {test::transition(2000, true, true, 4, base)}, 1, recycled);
  ASSERT_TRUE(recycled.contains(test::demod0));
  EXPECT_EQ(recycled.at(test::demod0)->size(), 1u);
  EXPECT_TRUE(recycled.at(test::demod0)->emptyChunks());
}

}  // namespace
}  // namespace vornak
