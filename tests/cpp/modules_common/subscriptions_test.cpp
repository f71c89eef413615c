#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "io/protocol/session/binmsg/BinmsgConnection.hpp"
#include "support/log_records.hpp"
#include "test_modules.hpp"
#include "binmsg/emulator_process.hpp"

namespace vornak {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

constexpr int subscribeRequest = 7;
constexpr int unsubscribeRequest = 8;

// A test module on a session of its own to the emulator.
class ModuleSubscriptions : public ::testing::Test {
protected:
  ModuleSubscriptions() {
    session = std::make_unique<ClientSession>("127.0.0.1", emulator.port(), std::make_unique<BinmsgConnection>(),
                                              QV_API_LEVEL6);
    session->connect();
    module = test::ParamModule::makeShared(carrier, *session, "/tmp", journal);
    module->start();
  }
  ~ModuleSubscriptions() override { module->stopQuietly(); }

  std::vector<std::string> serverSubscriptions() {
    std::vector<std::string> paths;
    const auto reply = emulator.command({{"cmd", "subscriptions"}});
    for (const auto& path : reply.at("subscriptions").as_array()) {
      paths.emplace_back(path.as_string());
    }
    return paths;
  }
  std::size_t requests(int type) {
    const auto log = emulator.requestLog();
    return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const boost::json::value& entry) {
      return entry.as_object().at("type").as_int64() == type;
    }));
  }
  std::vector<std::string> journalled(const std::string& prefix) {
    std::vector<std::string> entries;
    for (const auto& entry : journal->entries()) {
      if (entry.rfind(prefix, 0) == 0) {
        entries.push_back(entry);
      }
    }
    return entries;
  }

  test::EmulatorProcess emulator;
  threading::ExceptionCarrier carrier{1024};
  std::unique_ptr<ClientSession> session;
  std::shared_ptr<test::Journal> journal = std::make_shared<test::Journal>();
  std::shared_ptr<test::ParamModule> module;
};

TEST_F(ModuleSubscriptions, a_wildcard_over_two_streaming_demodulators_offers_one_pair_each) {
  module->subscribe("/dev1234/demods/*/sample.r");
  EXPECT_THAT(journalled("offer"), UnorderedElementsAre("offer /dev1234/demods/0/sample r",
                                                        "offer /dev1234/demods/1/sample r"));
  const auto& table = module->subscriptions();
  ASSERT_EQ(table.size(), 2u);
  for (const auto& [path, record] : table) {
    EXPECT_EQ(record.signalTable.at("r").state, 1) << path;
    EXPECT_TRUE(record.data);
    EXPECT_EQ(record.device, "dev1234");
  }
  // A finished module is not restarted by subscriptions.
  EXPECT_THAT(journalled("reset"), IsEmpty());
}

TEST_F(ModuleSubscriptions, a_module_node_is_subscribed_without_a_request) {
  const std::size_t before = requests(subscribeRequest) + requests(unsubscribeRequest);
  module->unsubscribe("testModule/historylength");
  module->subscribe("testModule/historylength");
  module->unsubscribe("testModule/historylength");
  EXPECT_EQ(requests(subscribeRequest) + requests(unsubscribeRequest), before);
  CoreNodeTree tree;
  module->readNodes(tree);
  EXPECT_FALSE(tree.contains("/historylength"));
  EXPECT_TRUE(tree.contains("/x"));
}

TEST_F(ModuleSubscriptions, the_last_caller_signal_of_a_node_ends_its_server_subscription_and_record) {
  module->execute();
  module->subscribe("/dev1234/demods/0/sample.x");
  module->subscribe("/dev1234/demods/0/sample.y");
  EXPECT_THAT(serverSubscriptions(), ElementsAre("/dev1234/demods/0/sample"));
  module->unsubscribe("/dev1234/demods/0/sample.x");
  EXPECT_EQ(module->subscriptions().size(), 1u);
  EXPECT_THAT(serverSubscriptions(), ElementsAre("/dev1234/demods/0/sample"));
  journal->clear();
  module->unsubscribe("/dev1234/demods/0/sample.y");
  EXPECT_THAT(journal->entries(), ElementsAre("drop /dev1234/demods/0/sample y", "drop /dev1234/demods/0/sample ",
                                              "reset"));
  EXPECT_TRUE(module->subscriptions().empty());
  EXPECT_THAT(serverSubscriptions(), IsEmpty());
}

TEST_F(ModuleSubscriptions, a_repeated_subscription_adds_nothing_and_does_not_restart) {
  module->execute();
  module->subscribe("/dev1234/demods/0/sample.x");
  EXPECT_THAT(journalled("reset"), ElementsAre("reset", "reset"));
  module->subscribe("/dev1234/demods/0/sample.x");
  EXPECT_THAT(journalled("reset"), ElementsAre("reset", "reset"));
  EXPECT_EQ(module->subscriptions().at("/dev1234/demods/0/sample").signalTable.size(), 1u);
}

TEST_F(ModuleSubscriptions, the_blanket_wildcard_empties_the_table_with_one_detail_call) {
  module->subscribe("/dev1234/demods/*/sample.x");
  module->subscribe("/dev1234/auxins/0/sample");
  journal->clear();
  module->unsubscribe("*");
  EXPECT_THAT(journalled("drop"), ElementsAre("drop /* "));
  EXPECT_TRUE(module->subscriptions().empty());
  EXPECT_THAT(serverSubscriptions(), IsEmpty());
}

TEST_F(ModuleSubscriptions, a_refused_signal_is_warned_about_with_its_operations_and_raised_by_the_next_call) {
  test::LogRecords logs;
  module->refuseSignalsContaining("avg");
  module->subscribe("/DEV1234/demods/0/sample.x.avg");
  EXPECT_EQ(logs.count(logging::Severity::warning,
                       "Subscription to /dev1234/demods/0/sample.x.avg rejected by the module."),
            1u);
  EXPECT_EQ(test::messageOf([&] { module->finished(); }),
            "Subscription to /dev1234/demods/0/sample.x.avg refused: the test module takes no signal with 'avg'.");
  EXPECT_EQ(test::messageOf([&] { module->finished(); }), "no exception");
  // The record stays without the signal; unsubscribing drops it through the bare node.
  ASSERT_EQ(module->subscriptions().size(), 1u);
  EXPECT_TRUE(module->subscriptions().begin()->second.signalTable.empty());
  journal->clear();
  module->unsubscribe("/dev1234/demods/0/sample.x.avg");
  EXPECT_THAT(journalled("drop"), ElementsAre("drop /dev1234/demods/0/sample "));
  EXPECT_TRUE(module->subscriptions().empty());
}

TEST_F(ModuleSubscriptions, a_path_the_server_has_no_node_at_is_raised_by_the_next_call_once) {
  test::LogRecords logs;
  module->subscribe("/dev1234/demod/0/sample.x");
  EXPECT_TRUE(module->subscriptions().empty());
  EXPECT_EQ(logs.count(logging::Severity::warning,
                       "Subscription to /dev1234/demod/0/sample.x found no node at the data server."),
            1u);
  EXPECT_EQ(test::messageOf([&] { module->getInt("count"); }),
            "Subscription to /dev1234/demod/0/sample.x refused: the data server has no node at this path that it "
            "streams.");
  EXPECT_EQ(test::messageOf([&] { module->getInt("count"); }), "no exception");
}

// A module that records what a caller subscribes has nothing to do without a usable
// subscription: its run ends, and the next call says why, once.
TEST_F(ModuleSubscriptions, a_recording_module_executed_without_a_usable_subscription_ends_its_run_and_says_so) {
  module->recordWhatIsSubscribed();
  module->refuseSignalsContaining("avg");
  for (const std::string path : {"", "/dev1234/demods/0/sample.x.avg"}) {
    if (!path.empty()) {
      module->subscribe(path);
      EXPECT_THAT(test::messageOf([&] { module->finished(); }), ::testing::HasSubstr("refused"));
    }
    module->execute();
    EXPECT_EQ(test::messageOf([&] { module->progress(); }),
              "The testModule module has nothing to record: no subscription of a node that the server streams and "
              "the module records is in force. Subscribe one, then execute again.")
        << path;
    EXPECT_TRUE(module->finished());
  }
  module->subscribe("/dev1234/demods/0/sample.x");
  module->execute();
  EXPECT_FALSE(module->finished());
}

TEST_F(ModuleSubscriptions, a_channel_the_device_does_not_have_is_refused_before_anything_is_subscribed) {
  // The emulator's device has demodulators 0 and 1.
  const struct {
    std::string path;
    std::string index;
  } cases[] = {
      {"/dev1234/demods/2/sample", "2"},
      {"/dev1234/demods/99/sample.x", "99"},
      {"/dev1234/demods/1099511627776/sample", "1099511627776"},
      {"/dev1234/demods/18446744073709551616/sample", "18446744073709551616"},
  };
  const std::size_t before = requests(subscribeRequest);
  for (const auto& c : cases) {
    const std::string path = c.path.substr(0, c.path.find('.'));
    EXPECT_EQ(test::messageOf<QVAPIException>([&] { module->subscribe(c.path); }).rfind(
                  "The index " + c.index + " of the path " + path + " is out of range", 0),
              0u)
        << c.path;
  }
  EXPECT_EQ(test::messageOf<QVAPIException>([&] { module->subscribe("/dev1234/demods/7/sample"); }),
            "The index 7 of the path /dev1234/demods/7/sample is out of range: /dev1234/demods goes up to 1.");
  EXPECT_EQ(requests(subscribeRequest), before);
  EXPECT_THAT(journalled("offer"), IsEmpty());
  EXPECT_TRUE(module->subscriptions().empty());
  // Channels the device has, and wildcards, pass.
  module->subscribe("/dev1234/demods/1/sample.x");
  module->subscribe("/dev1234/*/0/sample");
  EXPECT_EQ(module->subscriptions().count("/dev1234/demods/1/sample"), 1u);
}

}  // namespace
}  // namespace vornak
