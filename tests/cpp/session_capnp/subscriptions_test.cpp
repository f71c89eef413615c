/*
 * Drives a client connection against the test kernel and checks both ends of each step: what the
 * client returned or passed to the sink, and which requests the kernel logged. A subscribe first
 * lists the path, then sends one request for each leaf the connection does not hold yet; an
 * unsubscribe lists too, forgets the leaves, and tells the kernel without making the caller wait.
 * SessionBound adds a ledger shared by several connections, which takes room for the leaves before
 * a request goes out and gets it back on failure, drop, unsubscribe or disconnect. Because the log
 * accumulates, tests clear it before the step whose requests they count.
 */
#include <string>
#include <vector>

#include "session_capnp/connection_fixture.hpp"
#include "foundation/Exception.hpp"
#include "foundation/api_error.hpp"

namespace vornak::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// A listing of the wildcard names sample0 before sample1, and the tests index the logged calls in
// that order.
constexpr const char* sample0 = "/dev8123/demods/0/sample";
constexpr const char* sample1 = "/dev8123/demods/1/sample";

class Subscribing : public ConnectionTest {
protected:
  void SetUp() override {
    connectKernel();
    // The counts in the tests then cover only what follows the connect, whatever connecting itself
    // may have logged.
    server_.command({{"cmd", "clear_log"}});
  }

  // Asks the kernel, not the client, so it shows when an unsubscribe has really arrived there. The
  // kernel's order is kept, and callers compare against ordered lists.
  std::vector<std::string> subscribedPaths() {
    std::vector<std::string> paths;
    const auto answer = server_.command({{"cmd", "subscriptions"}});
    for (const auto& s : answer.at("subscriptions").as_array()) {
      paths.emplace_back(s.at("path").as_string());
    }
    return paths;
  }
};

TEST_F(Subscribing, AWildcardIsListedThenEachLeafIsSubscribedAndStreamsInOrder) {
  value(connection_->subscribe(NodePath("/dev8123/demods/*/sample")));
  const auto listings = calls("listNodes");
  ASSERT_EQ(listings.size(), 1u);
  EXPECT_EQ(listings[0].at("flags").as_int64(), 7);
  EXPECT_EQ(listings[0].at("pathExpression").as_string(), "/dev8123/demods/*/sample");
  const auto subscribes = calls("subscribe");
  ASSERT_EQ(subscribes.size(), 2u);
  EXPECT_EQ(subscribes[0].at("path").as_string(), sample0);
  EXPECT_EQ(subscribes[1].at("path").as_string(), sample1);
  // One subscriber id serves all leaves of the connection, which is what lets a single unsubscribe
  // request name several paths.
  EXPECT_EQ(subscribes[0].at("subscriberId"), subscribes[1].at("subscriberId"));

  stream(sample0, int64Batches({{1, 2}, {3}}));
  stream(sample1, int64Batches({{10}}));
  stream(sample0, int64Batches({{}}));  // an empty call pushes nothing
  std::vector<std::string> seen;
  for (const auto& v : sink_.received) {
    seen.push_back(v.path + "=" + v.value);
  }
  // Batch borders do not show: {1, 2} and {3} reach the sink as three separate values, and the
  // empty batch leaves no trace between or after them.
  EXPECT_THAT(seen, ElementsAre(std::string(sample0) + "=1", std::string(sample0) + "=2",
                                std::string(sample0) + "=3", std::string(sample1) + "=10"));
}

TEST_F(Subscribing, SubscribingAgainSendsOnlyTheListing) {
  value(connection_->subscribe(NodePath(sample0)));
  value(connection_->subscribe(NodePath(sample0)));
  value(connection_->subscribe(NodePath("/dev8123/demods/*/sample")));
  // A plain path is listed as well, even when its leaf is already held, so three subscribes make
  // three listings.
  EXPECT_EQ(calls("listNodes").size(), 3u);
  // The wildcard adds only the leaf not held yet.
  const auto subscribes = calls("subscribe");
  // sample0 comes from the first call and sample1 from the third; the second call adds no request.
  ASSERT_EQ(subscribes.size(), 2u);
  EXPECT_EQ(subscribes[1].at("path").as_string(), sample1);
}

TEST_F(Subscribing, TwoSubscribesInFlightKeepTheFirstAnsweredAndDetachTheOther) {
  auto first = connection_->subscribe(NodePath(sample0));
  // Started before the first is awaited, so this call cannot find sample0 held yet and sends a
  // request of its own.
  auto second = connection_->subscribe(NodePath(sample0));
  value(std::move(first));
  value(std::move(second));
  EXPECT_EQ(calls("subscribe").size(), 2u);
  const auto outcomes = stream(sample0, int64Batches({{9}}));
  // The kernel has two receivers for the path and reports one outcome for each. Only the first may
  // pass the value on; if both did, the sink would hold 9 twice.
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_TRUE(outcomes[0].as_object().contains("ok"));
  EXPECT_EQ(outcomes[1].at("error").at("type").as_string(), "DISCONNECTED");
  ASSERT_EQ(sink_.received.size(), 1u);
  EXPECT_EQ(sink_.received[0].value, "9");
}

TEST_F(Subscribing, APathWithoutLeavesIsNotFoundAndNothingIsSubscribed) {
  const auto failure = failureOf(await(connection_->subscribe(NodePath("/dev8123/nothing/*"))));
  EXPECT_EQ(failure.kind, "ApiNotFoundException");
  EXPECT_THAT(failure.message, HasSubstr("Path '/dev8123/nothing/*'."));
  // The empty listing already decides the failure, so no leaf request goes out.
  EXPECT_EQ(calls("subscribe").size(), 0u);
}

TEST_F(Subscribing, ARefusedLeafFailsTheSubscribeAndIsTriedAgainLater) {
  // Limited to sample1 and to one use: sample0 is accepted before the refusal, and the later
  // attempt meets no fault.
  fault({{"method", "subscribe"}, {"action", "err"}, {"path", sample1}, {"code", 0x8001},
         {"message", "busy"}, {"times", 1}});
  const auto failure = failureOf(await(connection_->subscribe(NodePath("/dev8123/demods/*/sample"))));
  EXPECT_EQ(failure.kind, "ApiServerException");
  EXPECT_THAT(failure.message, HasSubstr("busy"));
  // The failed call kept nothing; a second attempt subscribes both leaves again.
  value(connection_->subscribe(NodePath("/dev8123/demods/*/sample")));
  const auto subscribes = calls("subscribe");
  // Two requests from the failed call and two from the next. Had the client kept sample0 after the
  // failure, the second attempt would ask for sample1 alone and the total would be 3.
  ASSERT_EQ(subscribes.size(), 4u);
  EXPECT_EQ(subscribes[2].at("path").as_string(), sample0);
  EXPECT_EQ(subscribes[3].at("path").as_string(), sample1);
}

TEST_F(Subscribing, UnsubscribeListsTheSubscribedLeavesEndsThemAndDetachesTheirReceivers) {
  value(connection_->subscribe(NodePath("/dev8123/demods/*/sample")));
  // Must be read before the log is cleared, since the id is taken from the logged subscribe call.
  const auto clientId = calls("subscribe").at(0).at("subscriberId");
  server_.command({{"cmd", "clear_log"}});

  const auto removed = value(connection_->unsubscribe(NodePath("/dev8123/demods/*/sample")));
  // The result names the leaves that ended, not the wildcard that was asked for.
  EXPECT_THAT(removed, ElementsAre(sample0, sample1));
  const auto listings = calls("listNodes");
  ASSERT_EQ(listings.size(), 1u);
  // 39 is the 7 of a subscribe's listing plus 32, so the two listings differ in exactly one bit.
  EXPECT_EQ(listings[0].at("flags").as_int64(), 39);
  // The caller gets its result without waiting for the kernel, so the request may still be on its
  // way here.
  ASSERT_TRUE(spinUntil([&] { return !calls("unsubscribe").empty(); }));
  const auto unsubscribes = calls("unsubscribe");
  ASSERT_EQ(unsubscribes.size(), 1u);
  EXPECT_EQ(unsubscribes[0].at("subscriberId"), clientId);
  EXPECT_EQ(unsubscribes[0].at("paths"), (boost::json::array{sample0, sample1}));
  EXPECT_TRUE(subscribedPaths().empty());

  // Values sent after the end must be answered with an error and must not reach the sink.
  const auto outcomes =
      stream(sample0, int64Batches({{5}}), {{"released", true}});
  ASSERT_EQ(outcomes.size(), 1u);
  const auto& error = outcomes[0].at("error").as_object();
  EXPECT_EQ(error.at("type").as_string(), "DISCONNECTED");
  EXPECT_THAT(std::string(error.at("description").as_string()),
              HasSubstr("Client requested to unsubscribe from the node of this subscription"));
  // What the client keeps of an ended subscription holds none of its name.
  EXPECT_THAT(std::string(error.at("description").as_string()), Not(HasSubstr(sample0)));
  EXPECT_TRUE(sink_.received.empty());

  // Subscribing anew works and sends the requests again.
  value(connection_->subscribe(NodePath(sample0)));
  // The log was cleared before the unsubscribe, so this one request is the new one. A leaf still
  // remembered as held would give 0.
  EXPECT_EQ(calls("subscribe").size(), 1u);
}

TEST_F(Subscribing, UnsubscribingWhatIsNotSubscribed) {
  // Exists but not subscribed: empty, and no unsubscribe request.
  EXPECT_TRUE(value(connection_->unsubscribe(NodePath(sample0))).empty());
  // A wildcard that names nothing subscribed, or nothing at all: empty.
  EXPECT_TRUE(value(connection_->unsubscribe(NodePath("/dev8123/nothing/*"))).empty());
  // An unsubscribe request goes out behind the caller's back; without running the loop first, a
  // count of 0 could merely mean that it had not been sent yet.
  spin();
  EXPECT_EQ(calls("unsubscribe").size(), 0u);
  // A plain path that does not exist.
  const auto failure = failureOf(await(connection_->unsubscribe(NodePath("/dev8123/nothing"))));
  // Only the plain path fails: a wildcard without a match is an empty result for unsubscribe,
  // though subscribe reports it as not found.
  EXPECT_EQ(failure.kind, "ApiNotFoundException");
  EXPECT_THAT(failure.message, HasSubstr("Path '/dev8123/nothing'."));
}

TEST_F(Subscribing, AFailedUnsubscribeRequestIsOnlyLoggedAndThePathStaysForgotten) {
  value(connection_->subscribe(NodePath(sample0)));
  fault({{"method", "unsubscribe"}, {"action", "raise"}, {"message", "cannot now"}});
  // The caller still gets the removed leaf, because the kernel's failure comes too late to change
  // the result and ends up in the log.
  EXPECT_THAT(value(connection_->unsubscribe(NodePath(sample0))), ElementsAre(sample0));
  spinUntil([&] { return logs_.countContaining("An exception occurred when executing an unknown task: ") > 0; });
  EXPECT_EQ(logs_.countContaining("An exception occurred when executing an unknown task: "), 1u);
  server_.command({{"cmd", "clear_log"}});
  value(connection_->subscribe(NodePath(sample0)));
  // A path still held would produce a listing but no subscribe request, so 1 proves that the
  // client forgot it despite the failure.
  EXPECT_EQ(calls("subscribe").size(), 1u);
}

TEST_F(Subscribing, AsyncSubscribeStartsTheWorkAndReturnsFalse) {
  // The false result says nothing about the outcome, so the test polls the kernel until the path
  // appears. The same call with false as its second argument ends the subscription.
  EXPECT_FALSE(value(connection_->asyncSubscribe(NodePath(sample0), true, 3)));
  EXPECT_TRUE(spinUntil([&] { return subscribedPaths() == std::vector<std::string>{sample0}; }));
  EXPECT_FALSE(value(connection_->asyncSubscribe(NodePath(sample0), false, 4)));
  EXPECT_TRUE(spinUntil([&] { return subscribedPaths().empty(); }));
}

TEST_F(Subscribing, DisconnectingEndsEverySubscriptionWithoutARequest) {
  value(connection_->subscribe(NodePath("/dev8123/demods/*/sample")));
  server_.command({{"cmd", "clear_log"}});
  connection_->disconnect();
  spin();
  // Checked after running the loop, so that a late request would be seen.
  EXPECT_EQ(calls("unsubscribe").size(), 0u);
  EXPECT_TRUE(sink_.received.empty());
}

// Connections to the kernel that share one session's ledger of `bound` subscriptions.
class SessionBound : public Subscribing {
protected:
  // Each call opens a separate connection to the same kernel, but all of them feed one sink and
  // count against one ledger. The caller owns the connection and can end its subscriptions by
  // destroying it.
  std::unique_ptr<CapnProtoConnection> connectShared() {
    auto connection = std::make_unique<CapnProtoConnection>(
        loop_.context->network(), loop_.context->timer(), sink_, ledger_);
    value(connection->connect("127.0.0.1", server_.port(), QV_API_LEVEL6));
    return connection;
  }

  // Small enough that two connections with two leaves each exceed it (2 + 2 = 4), while one leaf
  // beside two others just fits.
  static constexpr std::size_t bound = 3;
  std::shared_ptr<SubscriptionLedger> ledger_ =
      std::make_shared<SubscriptionLedger>(loop_.context->timer(), bound);
};

TEST_F(SessionBound, ASubscribePastTheSessionsBoundOpensNothingWhicheverConnectionHoldsTheOthers) {
  auto first = connectShared();
  auto second = connectShared();
  value(first->subscribe(NodePath("/dev8123/demods/*/sample")));
  EXPECT_EQ(ledger_->held(), 2u);

  // Two more would make four: refused, with the code of a refused request, before a request.
  const auto failure =
      failureOf(await(second->subscribe(NodePath("/dev8123/demods/*/sample"))));
  EXPECT_EQ(failure.kind, "Exception");
  EXPECT_EQ(failure.code, 0x8000u);
  EXPECT_EQ(failure.message,
            "Subscribing to '/dev8123/demods/*/sample' would open 2 subscriptions, one for each "
            "leaf node it names, beside the 2 this session holds; a session holds at most 3. "
            "Subscribe to fewer nodes, or unsubscribe from others first.");
  // Both requests are those of the first connection; the refused call added none.
  EXPECT_EQ(calls("subscribe").size(), 2u);

  // An unsubscribe gives the room back at once, before the kernel has answered.
  fault({{"method", "unsubscribe"}, {"action", "hold"}});
  // Returns although the kernel's answer is held back, as an unsubscribe does not wait for it.
  value(first->unsubscribe(NodePath(sample1)));
  EXPECT_EQ(ledger_->held(), 1u);
  value(second->subscribe(NodePath("/dev8123/demods/*/sample")));
  // Reaching the bound exactly is allowed: 1 + 2 = 3. The same leaf counts once for each
  // connection, here sample0 for both of them.
  EXPECT_EQ(ledger_->held(), 3u);
  server_.command({{"cmd", "release"}});

  // Connections that go give their subscriptions back.
  second.reset();
  first->disconnect();
  // Destroying the second connection returned its 2, disconnecting the first returned its 1.
  EXPECT_EQ(ledger_->held(), 0u);
}

TEST_F(SessionBound, ASubscribeRefusedAtALaterLeafEndsWhatItOpenedAndKeepsWhatWasThere) {
  constexpr const char* sample2 = "/dev8123/demods/2/sample";
  // With this node the wildcard names three leaves. One is held already, so the call below needs
  // room for two and fits the bound of 3 exactly; the refusal comes from the kernel and not from
  // the ledger.
  setNode(sample2, boost::json::object{{"int64", 0}}, {{"setting", false}, {"streaming", true}});
  auto connection = connectShared();
  value(connection->subscribe(NodePath(sample0)));
  server_.command({{"cmd", "clear_log"}});
  // The third leaf of the listing is refused; the first was subscribed before.
  fault({{"method", "subscribe"}, {"action", "err"}, {"path", sample2}, {"code", 0x8001},
         {"message", "busy"}, {"times", 1}});
  const auto failure =
      failureOf(await(connection->subscribe(NodePath("/dev8123/demods/*/sample"))));
  EXPECT_EQ(failure.kind, "ApiServerException");
  EXPECT_THAT(failure.message, HasSubstr("busy"));
  // Only the earlier sample0 still counts; the room for sample1 and sample2 is back.
  EXPECT_EQ(ledger_->held(), 1u);
  // The kernel hears of the end of both that the call asked for, also the one it refused.
  ASSERT_TRUE(spinUntil([&] { return !calls("unsubscribe").empty(); }));
  // sample0 must not be in this list: it belongs to an earlier subscribe, and naming it would cut
  // off a stream that is still wanted.
  EXPECT_EQ(calls("unsubscribe").at(0).at("paths"), (boost::json::array{sample1, sample2}));
  ASSERT_TRUE(spinUntil([&] { return subscribedPaths() == std::vector<std::string>{sample0}; }));
  // The older subscription must still deliver, not merely be listed.
  stream(sample0, int64Batches({{7}}));
  ASSERT_EQ(sink_.received.size(), 1u);
  EXPECT_EQ(sink_.received[0].value, "7");

  // The room the call took is back: tried again, it opens both.
  value(connection->subscribe(NodePath("/dev8123/demods/*/sample")));
  EXPECT_EQ(ledger_->held(), 3u);
  EXPECT_EQ(subscribedPaths(), (std::vector<std::string>{sample0, sample1, sample2}));
}

TEST_F(SessionBound, ADroppedSubscribeEndsWhatItOpenedAndAskedFor) {
  auto connection = connectShared();
  value(connection->subscribe(NodePath(sample0)));
  server_.command({{"cmd", "clear_log"}});
  // The kernel opens sample1 but holds its answer: the caller stops waiting meanwhile.
  fault({{"method", "subscribe"}, {"action", "hold"}});
  {
    // Lives only to the end of this block, and destroying the promise is what cancels the
    // subscribe.
    auto dropped = connection->subscribe(NodePath("/dev8123/demods/*/sample"));
    waitHeld("subscribe");
    // Room is taken before the kernel answers: 1 for sample0 and 1 for the pending sample1.
    EXPECT_EQ(ledger_->held(), 2u);
  }
  // The drop returns the room at once, while the kernel's answer is still held.
  EXPECT_EQ(ledger_->held(), 1u);
  server_.command({{"cmd", "release"}});
  ASSERT_TRUE(spinUntil([&] { return !calls("unsubscribe").empty(); }));
  // The kernel had opened sample1, so it must be told to end it even though no caller ever saw the
  // subscribe succeed.
  EXPECT_EQ(calls("unsubscribe").at(0).at("paths"), (boost::json::array{sample1}));
  ASSERT_TRUE(spinUntil([&] { return subscribedPaths() == std::vector<std::string>{sample0}; }));

  // Nothing of it is left behind in the bound either.
  server_.command({{"cmd", "clear_faults"}});
  value(connection->subscribe(NodePath("/dev8123/demods/*/sample")));
  EXPECT_EQ(ledger_->held(), 2u);
}

TEST(SubscriptionLedgerNames, ALeafNameLongerThanAPolledPathIsRefusedAndNothingIsHeld) {
  // The ledger is tested alone, without a kernel, and this timer is never advanced.
  kj::TimerImpl timer(kj::origin<kj::TimePoint>());
  SubscriptionLedger ledger(timer, 10);
  // The prefix takes 9 bytes, so the name has exactly the permitted length and must be accepted.
  const std::string longest =
      "/dev8123/" + std::string(SubscriptionLedger::maxLeafNameBytes - 9, 'a');
  ledger.claim("/dev8123/a", {longest});
  EXPECT_EQ(ledger.held(), 1u);
  struct Case {
    std::size_t bytes;
    std::string shown;
  };
  // 256 is the first length past the limit of 255; the huge ones show that the message does not
  // grow with the name.
  for (const auto& [bytes, shown] : {Case{256, "256 bytes"}, Case{100'000, "100000 bytes"},
                                     Case{100'000'000, "100000000 bytes"}}) {
    SCOPED_TRACE(bytes);
    const std::string name = "/dev8123/" + std::string(bytes - 9, 'b');
    try {
      // A claim is all or nothing: the short first leaf would fit, yet it must not be held when
      // the second is refused.
      ledger.claim("/dev8123/*", {"/dev8123/c", name});
      ADD_FAILURE() << "claimed";
    } catch (const QVAPIException& e) {
      const std::string text = e.what();
      EXPECT_EQ(e.code(), 0x8000u);
      EXPECT_THAT(text, HasSubstr("Subscribing to '/dev8123/*' would open a subscription of the "
                                  "leaf node '/dev8123/bbb"));
      EXPECT_THAT(text, HasSubstr(shown));
      EXPECT_THAT(text, HasSubstr("at most 255 bytes"));
      // The name is shown by its start only.
      EXPECT_LT(text.size(), 600u);
    }
    // Still the one claim made before the loop, so a refusal neither adds to it nor removes it.
    EXPECT_EQ(ledger.held(), 1u);
  }
}

TEST_F(SessionBound, ASubscribeOfALeafNameTooLongForAPollIsRefusedBeforeAnyLeafIsAskedFor) {
  // The prefix takes 15 bytes, so this name has exactly the greatest permitted length.
  const std::string longest =
      "/dev8123/names/" + std::string(SubscriptionLedger::maxLeafNameBytes - 15, 'a');
  const std::string tooLong = "/dev8123/names/" + std::string(100'000, 'b');
  for (const auto& path : {longest, tooLong}) {
    setNode(path, boost::json::object{{"int64", 0}}, {{"setting", false}, {"streaming", true}});
  }
  auto connection = connectShared();
  value(connection->subscribe(NodePath(longest)));
  EXPECT_EQ(ledger_->held(), 1u);
  server_.command({{"cmd", "clear_log"}});

  // The parent path and the wildcard both expand to the two long leaves, so the check must act on
  // the listed names and not on the short path asked for.
  for (const char* asked : {"/dev8123/names", "/dev8123/names/*"}) {
    SCOPED_TRACE(asked);
    const auto failure = failureOf(await(connection->subscribe(NodePath(asked))));
    EXPECT_EQ(failure.kind, "Exception");
    EXPECT_EQ(failure.code, 0x8000u);
    EXPECT_THAT(failure.message, HasSubstr(std::string("Subscribing to '") + asked));
    // 15 bytes of prefix and 100000 of filling. The bound plays no part, since 1 held and 1 new
    // leaf stay below 3.
    EXPECT_THAT(failure.message, HasSubstr("whose name of 100015 bytes"));
  }
  EXPECT_EQ(calls("subscribe").size(), 0u);
  EXPECT_EQ(ledger_->held(), 1u);
  // The subscription of the longest name is whole: its values arrive.
  stream(longest, int64Batches({{4}}));
  ASSERT_EQ(sink_.received.size(), 1u);
  EXPECT_EQ(sink_.received[0].value, "4");
}

}  // namespace
}  // namespace vornak::test
