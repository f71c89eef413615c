#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/Exception.hpp"
#include "modules/common/basic_core_module.hpp"
#include "modules/factory/core_module_factory.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/nodes/ValueStore.hpp"
#include "qvInterface/qvCore/poll/PollFlags.hpp"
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

// ---- Streams of a recorder that records without a trigger -----------------------------------

// The emulator's demodulators stream on one clock, a sample every 2^12 ticks.
constexpr std::uint64_t sampleStep = 1u << 12;
constexpr std::uint64_t samplesPerSecond = 4096;
constexpr const char* demod0 = "/dev1234/demods/0/sample";
constexpr const char* demod1 = "/dev1234/demods/1/sample";
constexpr const char* demod2 = "/dev1234/demods/2/sample";

using Stamps = std::map<std::string, std::vector<std::uint64_t>>;

// Hands the recorder's history over and appends the time stamps of every demodulator stream.
void collect(CoreModule& module, Stamps& stamps) {
  CoreNodeTree tree;
  module.readNodes(tree);
  for (const auto& [path, node] : tree) {
    const auto* samples = dynamic_cast<const qvData<CoreDemodSample>*>(node.get());
    if (samples == nullptr) {
      continue;
    }
    auto& out = stamps[path];
    for (const auto& chunk : *samples) {
      for (std::size_t i = 0; i < chunk->size(); ++i) {
        out.push_back(chunk->store ? chunk->store->timestamp(i) : chunk->data[i].timestamp);
      }
    }
  }
}

// The places where a stream's time stamps do not step by one sample: (index, step). A gap is
// a step longer than one sample; a repeat or a step back shows as 0 or as a wrapped step.
std::vector<std::pair<std::size_t, std::uint64_t>> irregularSteps(const std::vector<std::uint64_t>& stamps) {
  std::vector<std::pair<std::size_t, std::uint64_t>> irregular;
  for (std::size_t i = 1; i < stamps.size(); ++i) {
    if (stamps[i] - stamps[i - 1] != sampleStep) {
      irregular.emplace_back(i, stamps[i] - stamps[i - 1]);
    }
  }
  return irregular;
}

// The old record call: the recorder made with a buffer period and poll flags.
class RecorderStreamsAgainstEmulator : public ::testing::TestWithParam<PollFlags> {
protected:
  RecorderStreamsAgainstEmulator() {
    session = std::make_unique<ClientSession>("127.0.0.1", emulator.port(),
                                              makeClientConnection(DataServerKind::unknown), QV_API_LEVEL6);
    session->connect();
    // A buffer period of 2 s: the streams subscribed at the start begin inside the first one.
    module = makeDeprecatedRecorderModule(carrier, *session, 2.0, GetParam(), "", "");
  }
  ~RecorderStreamsAgainstEmulator() override {
    try {
      module->requestStop();
      module->stop();
    } catch (const std::exception&) {
    }
  }

  // Reads until `path` holds at least `samples` time stamps; a generous limit only ends a hang.
  void collectUntil(const std::string& path, std::size_t samples) {
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while (stamps[path].size() < samples) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << path << " holds " << stamps[path].size();
      std::this_thread::sleep_for(200ms);
      collect(*module, stamps);
    }
  }

  test::EmulatorProcess emulator{{"--scenario", "modules"}};
  threading::ExceptionCarrier carrier{1024};
  std::unique_ptr<ClientSession> session;
  std::shared_ptr<CoreModule> module;
  Stamps stamps;
};

TEST_P(RecorderStreamsAgainstEmulator, a_stream_that_begins_later_cuts_no_sample_of_the_running_ones) {
  const bool align = hasFlag(GetParam(), PollFlags::ALIGN);
  module->set("0/type", std::int64_t{0});
  module->set("endless", std::int64_t{1});
  module->subscribe(demod0);
  module->subscribe(demod1);
  module->execute();
  collectUntil(demod0, 1);
  // Inside a later buffer period, so that the running streams hold values of it when the third
  // one begins.
  std::this_thread::sleep_for(700ms);
  module->subscribe(demod2);
  // Two buffer periods of the third stream: the running ones go on across its beginning.
  collectUntil(demod2, 4 * samplesPerSecond);
  for (const char* path : {demod0, demod1, demod2}) {
    const auto& own = stamps[path];
    ASSERT_FALSE(own.empty()) << path;
    EXPECT_EQ(irregularSteps(own), (std::vector<std::pair<std::size_t, std::uint64_t>>{})) << path;
  }
  EXPECT_LT(stamps[demod0].front(), stamps[demod2].front());
  if (align) {
    // The streams that began together were given a common front.
    EXPECT_EQ(stamps[demod0].front(), stamps[demod1].front());
  }
}

INSTANTIATE_TEST_SUITE_P(Flags, RecorderStreamsAgainstEmulator,
                         ::testing::Values(PollFlags::ALIGN, PollFlags::DEFAULT),
                         [](const auto& info) { return hasFlag(info.param, PollFlags::ALIGN) ? "align" : "plain"; });

}  // namespace
}  // namespace vornak
