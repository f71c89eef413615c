#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <thread>

#include "foundation/Exception.hpp"
#include "modules/common/basic_core_module.hpp"
#include "modules/factory/core_module_factory.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "io/protocol/session/main_client_connection_factory.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "threading/exception_carrier.hpp"
#include "binmsg/emulator_process.hpp"

namespace vornak {
namespace {

using namespace std::chrono_literals;

// The emulator's demodulator 2: x = -1 in the first half of every period of 2^21 ticks, +1 in
// the second; a rising crossing every period.
constexpr const char* squarePath = "/dev1234/demods/2/sample";

class RecorderAgainstEmulator : public ::testing::Test {
protected:
  RecorderAgainstEmulator() {
    session = std::make_unique<ClientSession>("127.0.0.1", emulator.port(),
                                              makeClientConnection(DataServerKind::unknown), QV_API_LEVEL6);
    session->connect();
    module = makeModule(CoreModuleType::recorder, carrier, *session, "", "");
  }
  ~RecorderAgainstEmulator() override {
    try {
      module->requestStop();
      module->stop();
    } catch (const std::exception&) {
    }
  }

  void startTriggered(std::int64_t historyLength = 100000) {
    module->set("0/triggernode", std::string(squarePath) + ".x");
    module->set("0/type", std::int64_t{1});
    module->set("0/holdoff/time", 0.0);
    module->set("endless", std::int64_t{1});
    module->set("historylength", historyLength);
    module->subscribe(squarePath);
    module->execute();
  }

  // The trigger time stamps of the windows a read hands over (the first sample of each window
  // is the one before its start).
  std::vector<std::uint64_t> readWindows() {
    CoreNodeTree tree;
    module->readNodes(tree);
    std::vector<std::uint64_t> starts;
    const auto found = tree.find(squarePath);
    if (found == tree.end()) {
      return starts;
    }
    for (std::size_t i = 0; i < found->second->size(); ++i) {
      starts.push_back(found->second->getChunkHeader(i)->createdtimestamp);
    }
    return starts;
  }

  test::EmulatorProcess emulator{{"--scenario", "modules"}};
  threading::ExceptionCarrier carrier{1024};
  std::unique_ptr<ClientSession> session;
  std::shared_ptr<CoreModule> module;
};

TEST_F(RecorderAgainstEmulator, a_read_that_times_out_loses_no_record_and_delivers_none_twice) {
  startTriggered();
  std::this_thread::sleep_for(2500ms);
  std::vector<std::uint64_t> all = readWindows();
  ASSERT_FALSE(all.empty());
  std::this_thread::sleep_for(1500ms);  // windows recorded, not yet read
  auto& base = dynamic_cast<BasicCoreModule&>(*module);
  base.holdNextPassForTest(9s);
  try {
    CoreNodeTree tree;
    module->readNodes(tree);
    FAIL() << "the read was served";
  } catch (const QVAPIException& e) {
    EXPECT_STREQ(e.what(), "Timeout during read.");
  }
  std::this_thread::sleep_for(3s);
  for (int i = 0; i < 3; ++i) {
    const auto more = readWindows();
    all.insert(all.end(), more.begin(), more.end());
    std::this_thread::sleep_for(1200ms);
  }
  const std::set<std::uint64_t> unique(all.begin(), all.end());
  EXPECT_EQ(unique.size(), all.size()) << "a window was delivered twice";
  // One window per period from the first to the last, none missing: the windows held back by
  // the failed read came with the next one.
  constexpr std::uint64_t period = 1u << 21;
  ASSERT_GE(all.size(), 2u);
  for (std::size_t i = 1; i < all.size(); ++i) {
    EXPECT_EQ(all[i] - all[i - 1], period) << i;
  }
}

TEST_F(RecorderAgainstEmulator, an_endless_run_without_reads_keeps_historylength_records) {
  startTriggered(4);
  std::this_thread::sleep_for(3500ms);
  const auto windows = readWindows();
  EXPECT_GE(windows.size(), 1u);
  EXPECT_LE(windows.size(), 4u);
  // The newest ones are kept.
  for (std::size_t i = 1; i < windows.size(); ++i) {
    EXPECT_EQ(windows[i] - windows[i - 1], std::uint64_t{1} << 21);
  }
}

}  // namespace
}  // namespace vornak
