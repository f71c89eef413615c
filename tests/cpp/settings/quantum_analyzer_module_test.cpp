/*
 * Tests the quantum analyzer module on results streamed by an emulated instrument. The fixture
 * subscribes one complex and one real result path, starts the module and waits for the first
 * values. A test then streams vectors with rising time stamps, waits until the module has reached
 * the last one and reads the history. Reading changes the module's state, since finished entries
 * are handed over and gone, so the number and order of reads matter in each test.
 */
#include <chrono>
#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "foundation/Exception.hpp"
#include "support/temp_folder.hpp"
#include "io/protocol/session/binmsg/BinmsgConnection.hpp"
#include "modules/common/basic_core_module.hpp"
#include "modules/factory/core_module_factory.hpp"
#include "qvInterface/qvCore/nodes/ChunkHeader.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "qvInterface/qvCore/waves/CoreVectorData.hpp"
#include "support/log_records.hpp"
#include "threading/exception_carrier.hpp"
#include "binmsg/emulator_process.hpp"

namespace vornak {
namespace {

using Complex = std::complex<double>;

// The streaming helper writes complex vectors to this path and one test writes real ones to the
// other, so both kinds pass through the same module.
const std::string complexPath = "/dev3001/qas/0/result/data/0/wave";
const std::string realPath = "/dev3001/qas/0/result/data/1/wave";
// Compared with the "type" field of the entries in the emulator's request log.
constexpr std::int64_t currentValueRequest = 30;

// A "quantumAnalyzerModule" from the factory, subscribed to the emulator's result nodes and
// running.
class QuantumAnalyzer : public ::testing::Test {
protected:
  QuantumAnalyzer() {
    session = std::make_unique<ClientSession>("127.0.0.1", emulator.port(), std::make_unique<BinmsgConnection>(),
                                              QV_API_LEVEL6);
    session->connect();
    module = makeModule(CoreModuleType::quantumAnalyzerResults, carrier, *session, folder.path().string(), "");
    // Both paths are subscribed before execute, so the module's first pass already covers them.
    module->subscribe(complexPath);
    module->subscribe(realPath);
    module->execute();
    // The current values the module asks for are its first results.
    waitForTimestamp(1);
  }
  // A failure of the stop must not leave the destructor, which would end the test program.
  ~QuantumAnalyzer() override {
    try {
      module->stop();
    } catch (const std::exception&) {
    }
  }

  // Streams one complex result per time stamp.
  void streamComplex(const std::vector<Complex>& values, std::uint64_t timestamp) {
    // Real and imaginary parts alternate: the values (1, 0) and (2, 3) are sent as 1, 0, 2, 3.
    boost::json::array flat;
    for (const auto& z : values) {
      flat.push_back(z.real());
      flat.push_back(z.imag());
    }
    emulator.command({{"cmd", "vector"},
                      {"path", complexPath},
                      {"values", flat},
                      {"element_type", 8},
                      {"dtype", "<f8"},
                      {"timestamp", timestamp}});
  }

  // Waits until the module's time stamp is at least `wanted`. A stamp reached earlier satisfies it
  // at once, so a test has to stream with rising stamps. In the fixture's constructor a timeout is
  // a fatal failure, and googletest then skips the test's body.
  void waitForTimestamp(std::uint64_t wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::uint64_t stamp = 0;
    do {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no result with time stamp " << wanted;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      module->timestamp(stamp);
    } while (stamp < wanted);
    // The history is updated in the same pass; one more pass settles it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  // Takes what the module holds and picks one path; the other nodes taken with it are dropped. The
  // result is null when the path is missing or its node is of another type.
  std::shared_ptr<qvData<CoreVectorData>> read(const std::string& path) {
    CoreNodeTree tree;
    module->readNodes(tree);
    const auto found = tree.find(path);
    return found == tree.end() ? nullptr : std::dynamic_pointer_cast<qvData<CoreVectorData>>(found->second);
  }

  static Complex newest(const qvData<CoreVectorData>& node) {
    // The first sample of the last vector in the last chunk. The chunk must not be empty, as
    // back() needs an element.
    return node.getLastDataChunk().data.back().getVectorData<Complex>().at(0);
  }

  // Declared first, so it exists before the constructor's body makes the module and can catch the
  // record of its creation.
  test::LogRecords logs;
  test::EmulatorProcess emulator{{"--scenario", "settings"}};
  test::TempFolder folder;
  threading::ExceptionCarrier carrier{1024};
  std::unique_ptr<ClientSession> session;
  std::shared_ptr<CoreModule> module;
};

TEST_F(QuantumAnalyzer, creation_is_logged_and_current_values_are_requested_once_per_path) {
  EXPECT_EQ(logs.count(logging::Severity::status,
                       "New quantumAnalyzerModule: 127.0.0.1:" + std::to_string(emulator.port()) + " / 6"),
            1u);
  std::size_t complexRequests = 0;
  std::size_t realRequests = 0;
  for (const auto& entry : emulator.requestLog()) {
    if (entry.at("type").as_int64() == currentValueRequest) {
      // Each comparison adds 0 or 1, so the sums count the requests for exactly that path.
      complexRequests += entry.at("path").as_string() == complexPath;
      realRequests += entry.at("path").as_string() == realPath;
    }
  }
  EXPECT_EQ(complexRequests, 1u);
  EXPECT_EQ(realRequests, 1u);
}

TEST_F(QuantumAnalyzer, a_read_while_running_moves_finished_entries_and_copies_the_current_one) {
  streamComplex({{1, 0}}, 100);
  streamComplex({{2, 0}}, 200);
  streamComplex({{3, 0}}, 300);
  waitForTimestamp(300);
  auto first = read(complexPath);
  ASSERT_TRUE(first);
  // The current value as the first entry, then the three results.
  ASSERT_EQ(first->size(), 4u);
  // The last entry is the newest: (3, 0), sent with stamp 300.
  EXPECT_EQ(newest(*first), Complex(3, 0));
  // Entries 0 to 2 are finished, and this read takes them out of the module. Entry 3 may still
  // grow, so it is only copied.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(isFinished(*first->getChunkHeader(i))) << i;
  }
  EXPECT_FALSE(isFinished(*first->getLastChunkHeader()));
  auto second = read(complexPath);
  ASSERT_TRUE(second);
  // Of the four entries only the copied one is left, and it still holds (3, 0).
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ(newest(*second), Complex(3, 0));
}

TEST_F(QuantumAnalyzer, complex_results_are_shifted_rotated_and_scaled) {
  struct Case {
    const char* parameter;
    double value;
    double neutral;
    Complex in;
    Complex out;
  };
  // Turning by 90 degrees takes (1, 0) to (0, 1) and (0, 1) to (-1, 0). A shift of 1 on the real
  // part takes 0 to 1, and a factor of 2 on the imaginary part takes (1, 1) to (1, 2).
  const std::vector<Case> cases{{"rotation", 90, 0, {1, 0}, {0, 1}},
                                {"rotation", 90, 0, {0, 1}, {-1, 0}},
                                {"shifti", 1, 0, {0, 0}, {1, 0}},
                                {"scalingq", 2, 1, {1, 1}, {1, 2}}};
  // Each case gets a higher stamp than the one before, so the wait cannot end on an older result.
  std::uint64_t timestamp = 1000;
  for (const auto& c : cases) {
    // Set before the value is streamed, so that the new result is computed with it.
    module->set(std::string("quantumAnalyzerModule/") + c.parameter, c.value);
    streamComplex({c.in}, timestamp);
    waitForTimestamp(timestamp);
    const auto node = read(complexPath);
    ASSERT_TRUE(node);
    const Complex z = newest(*node);
    // Compared with a tolerance because the cosine of 90 degrees is not exactly zero in floating
    // point.
    EXPECT_NEAR(z.real(), c.out.real(), 1e-12) << c.parameter;
    EXPECT_NEAR(z.imag(), c.out.imag(), 1e-12) << c.parameter;
    // Back to the value without effect, 0 for a shift or rotation and 1 for a factor, so that each
    // case tests one parameter alone.
    module->set(std::string("quantumAnalyzerModule/") + c.parameter, c.neutral);
    timestamp += 100;
  }
}

TEST_F(QuantumAnalyzer, a_changed_transformation_appends_a_recomputed_copy_and_real_results_pass_unchanged) {
  streamComplex({{1, 1}}, 100);
  emulator.command({{"cmd", "vector"},
                    {"path", realPath},
                    {"values", boost::json::array{0.5, -1.5}},
                    {"element_type", 5},
                    {"timestamp", 200}});
  waitForTimestamp(200);
  // This count is the base for the check below. Nothing more is streamed after it, so any growth
  // comes from the changed parameter.
  const std::size_t before = read(complexPath)->getLastDataChunk().data.size();
  module->set("quantumAnalyzerModule/shifti", 1.0);
  CoreNodeTree tree;
  std::shared_ptr<qvData<CoreVectorData>> complexNode;
  // The recomputed copy comes with the module's next pass.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The tree is emptied on each turn, so the node looked at is the one just read.
    tree.clear();
    module->readNodes(tree);
    complexNode = std::dynamic_pointer_cast<qvData<CoreVectorData>>(tree.find(complexPath)->second);
  } while (complexNode->getLastDataChunk().data.size() <= before && std::chrono::steady_clock::now() < deadline);
  // The loop also ends at its deadline; this check tells the two apart and rules out more than one
  // copy.
  ASSERT_EQ(complexNode->getLastDataChunk().data.size(), before + 1);
  // The streamed (1, 1) with the real part shifted by 1. The real path, read in the same pass,
  // keeps its 0.5 and -1.5.
  EXPECT_EQ(newest(*complexNode), Complex(2, 1));
  const auto realNode = std::dynamic_pointer_cast<qvData<CoreVectorData>>(tree.find(realPath)->second);
  EXPECT_THAT(realNode->getLastDataChunk().data.back().getVectorData<double>(), ::testing::ElementsAre(0.5, -1.5));
}

TEST_F(QuantumAnalyzer, the_history_keeps_historylength_entries_and_goes_whole_to_a_read_after_finish) {
  module->set("quantumAnalyzerModule/historylength", int64_t{3});
  // Five times as many results as the history may keep, with stamps 100 to 1500. The last one has
  // to survive the trimming.
  for (std::uint64_t i = 1; i <= 15; ++i) {
    streamComplex({{static_cast<double>(i), 0}}, 100 * i);
  }
  waitForTimestamp(1500);
  // After finish a read hands over everything, the last entry too, which a running module would
  // keep. The second read therefore finds no node at all.
  module->finish();
  const auto node = read(complexPath);
  ASSERT_TRUE(node);
  EXPECT_LE(node->size(), 3u);
  EXPECT_EQ(newest(*node), Complex(15, 0));
  EXPECT_FALSE(read(complexPath));
}

TEST_F(QuantumAnalyzer, a_read_that_the_module_thread_does_not_serve_times_out) {
  auto& threaded = dynamic_cast<BasicCoreModule&>(*module);
  // Holds the module's thread for six seconds, so the read gets no answer and has to give up
  // before the hold ends.
  threaded.holdNextPassForTest(std::chrono::milliseconds(6000));
  CoreNodeTree tree;
  try {
    module->readNodes(tree);
    FAIL() << "the read did not time out";
  } catch (const QVAPIException& e) {
    EXPECT_STREQ(e.what(), "Timeout during read in quantumAnalyzerModule module.");
  }
}

}  // namespace
}  // namespace vornak
