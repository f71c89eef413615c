#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include "io/protocol/session/binmsg/BinmsgConnection.hpp"
#include "modules/factory/core_module_factory.hpp"
#include "modules/scope/scope_module.hpp"
#include "modules/zoom-fft/zoom_fft_module.hpp"
#include "support/log_records.hpp"
#include "support/eventually.hpp"
#include "test_modules.hpp"
#include "binmsg/emulator_process.hpp"

namespace vornak {
namespace {

using test::eventually;
using namespace std::chrono_literals;

constexpr const char* scopePath = "/dev1234/scopes/0/wave";
constexpr const char* samplePath = "/dev1234/demods/0/sample";

// A module made by the factory on a session of its own to the emulator.
class EmulatedModule : public ::testing::Test {
protected:
  EmulatedModule() {
    emulator.command({{"cmd", "set_node"}, {"path", "/dev1234/system/properties/timebase"}, {"value_type", 1},
                      {"value", 1.0 / 60e6}});
    emulator.command({{"cmd", "set_node"}, {"path", "/dev1234/features/options"}, {"value_type", 7}, {"value", ""}});
    session = std::make_unique<ClientSession>("127.0.0.1", emulator.port(), std::make_unique<BinmsgConnection>(),
                                              QV_API_LEVEL6);
    session->connect();
  }
  ~EmulatedModule() override {
    if (module) {
      module->requestStop();
      module->stop();
    }
  }
  void make(CoreModuleType type) { module = makeModule(type, carrier, *session, "/tmp", ""); }
  // The module subscribes on its own thread; data streamed before that would go nowhere.
  bool subscribedOnServer(const std::vector<std::string>& paths) {
    return eventually([&] {
      const auto reply = emulator.command({{"cmd", "subscriptions"}});
      const auto& subscribed = reply.at("subscriptions").as_array();
      return std::all_of(paths.begin(), paths.end(), [&](const std::string& path) {
        return std::find(subscribed.begin(), subscribed.end(), boost::json::value(path)) != subscribed.end();
      });
    });
  }
  BasicCoreModule& basic() { return dynamic_cast<BasicCoreModule&>(*module); }

  test::EmulatorProcess emulator;
  threading::ExceptionCarrier carrier{1024};
  std::unique_ptr<ClientSession> session;
  std::shared_ptr<CoreModule> module;
};

TEST_F(EmulatedModule, a_scope_read_that_timed_out_never_fills_the_readers_tree) {
  make(CoreModuleType::scope);
  ASSERT_NE(dynamic_cast<ScopeModule*>(module.get()), nullptr);
  module->set("mode", std::int64_t{0});
  module->subscribe(scopePath);
  module->execute();
  emulator.command({{"cmd", "scope"}, {"path", scopePath}, {"length", 256}, {"frames", 2}});
  ASSERT_TRUE(eventually([&] { return module->getInt("records") == 1; }));

  basic().holdNextPassForTest(5500ms);
  CoreNodeTree tree;
  tree.insert("/sentinel", std::make_shared<qvData<CoreDouble>>(false));
  EXPECT_EQ(test::messageOf([&] { module->readNodes(tree); }), "Timeout during read in scopeModule module.");
  std::this_thread::sleep_for(1s);  // the module thread runs again and finds no request
  EXPECT_EQ(tree.size(), 1u);
  EXPECT_TRUE(tree.contains("/sentinel"));

  CoreNodeTree next;
  module->readNodes(next);
  ASSERT_TRUE(next.contains(scopePath));
  EXPECT_EQ(next.at(scopePath)->size(), 1u);
}

TEST_F(EmulatedModule, zoom_fft_counts_its_loops_and_skips_an_engine_whose_order_it_cannot_model) {
  test::LogRecords log;
  make(CoreModuleType::zoomFft);
  module->set("device", std::string("dev1234"));
  module->set("bit", std::int64_t{4});
  module->set("loopcount", std::int64_t{3});
  module->subscribe(samplePath);
  module->execute();
  ASSERT_TRUE(subscribedOnServer({samplePath, "/dev1234/demods/0/order"}));
  auto send = [&, next = 0](int count) mutable {
    emulator.command({{"cmd", "stream"}, {"path", samplePath}, {"count", 1}, {"per_block", count},
                      {"timestamp", 10000 + next * 64}, {"timestamp_step", 64}});
    next += count;
  };
  emulator.command({{"cmd", "change_node"}, {"path", "/dev1234/demods/0/order"}, {"value", 9}});
  send(16);
  ASSERT_TRUE(eventually([&] { return log.countContaining("skipped: Illegal order for demodulator.") == 1; }));
  EXPECT_FALSE(module->finished());
  emulator.command({{"cmd", "change_node"}, {"path", "/dev1234/demods/0/order"}, {"value", 4}});
  for (int loop = 0; loop < 3; ++loop) {
    send(16);
  }
  ASSERT_TRUE(eventually([&] { return module->finished(); }));
  EXPECT_EQ(log.count(logging::Severity::status, "Finished loop 3 out of 3"), 1u);
  CoreNodeTree tree;
  module->readNodes(tree);
  ASSERT_TRUE(tree.contains(samplePath));
  EXPECT_EQ(tree.at(samplePath)->size(), 3u);
}

}  // namespace
}  // namespace vornak
