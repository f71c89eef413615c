/*
 * Checks how the connection's set calls turn into kernel requests and how their outcomes come back
 * under each SetValueMode. Plain and synchronous sets return their own failure, asynchronous ones
 * settle at once and leave theirs to the log, and transactional ones hold it until endTransaction
 * gives one verdict. The tests steer the kernel with faults and holds, then read its call log. The
 * last group announces older schema versions, where a set becomes a listing followed by one
 * request per listed node.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "session_capnp_basic/kernel_fixture.hpp"
#include "support/log_records.hpp"

namespace vornak::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class Sets : public KernelTest {
protected:
  void SetUp() override {
    setNode("/dev1/a/x", {{"int64", 1}});
    setNode("/dev1/a/y", {{"int64", 2}});
    setNode("/dev1/b", {{"int64", 3}});
  }
};

TEST_F(Sets, ASetCarriesTheExpressionUnchangedAndTheModesWaitingRule) {
  auto link = connect();
  const struct {
    SetValueMode mode;
    const char* completeWhen;
  } cases[] = {{SetValueMode::plain, "asap"},
               {SetValueMode::synchronous, "deviceAck"},
               {SetValueMode::asynchronous, "deviceAck"},
               {SetValueMode::transactional, "deviceAck"}};
  for (const auto& c : cases) {
    // The log is emptied per case, because the check below counts exactly one setValue. That
    // single call also shows that the client leaves the wildcard to the kernel and does not send
    // one set per node.
    server_.command({{"cmd", "clear_log"}});
    value(link.connection->setIntegerData("/dev1/a/*", 9, c.mode));
    spin();
    const auto sets = calls("setValue");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].at("pathExpression").as_string(), "/dev1/a/*");
    EXPECT_EQ(sets[0].at("lookupMode").as_string(), "withExpansion");
    EXPECT_EQ(sets[0].at("completeWhen").as_string(), c.completeWhen);
    EXPECT_EQ(sets[0].at("value"), boost::json::object({{"int64", 9}}));
    EXPECT_EQ(sets[0].at("client").as_string().size(), 32u);
  }
}

TEST_F(Sets, AnIntegerSetTakesWhatTheKernelReportsBack) {
  auto link = connect();
  // Doubles are cut toward zero (2.7 gives 2, -2.7 gives -2), values beyond the range stop at the
  // nearest limit and NaN becomes 0. A plain C++ cast would be undefined for the last two kinds. A
  // complex answer has no integer form and yields no value.
  const struct {
    boost::json::value reported;
    std::optional<std::int64_t> expected;
  } cases[] = {{{{"double", 2.7}}, 2},
               {{{"double", -2.7}}, -2},
               {{{"double", 1e300}}, std::numeric_limits<std::int64_t>::max()},
               {{{"double", "-inf"}}, std::numeric_limits<std::int64_t>::min()},
               {{{"double", "nan"}}, 0},
               {{{"complex", {1.0, 2.0}}}, std::nullopt},
               {{{"int64", 12}}, 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(boost::json::serialize(c.reported));
    // With "times" at 1 each fault is used up by the one set that follows, so no case sees the
    // answer meant for another.
    fault({{"method", "setValue"}, {"action", "member"}, {"value", c.reported}, {"times", 1}});
    EXPECT_EQ(value(link.connection->setIntegerData("/dev1/b", 1, SetValueMode::plain)),
              c.expected);
  }
  // The conversion does not work the other way round: an integer reported for a double set gives
  // no value, not 4.0.
  fault({{"method", "setValue"}, {"action", "member"}, {"value", {{"int64", 4}}}, {"times", 1}});
  EXPECT_EQ(value(link.connection->setDoubleData("/dev1/b", 1.0, SetValueMode::plain)),
            std::nullopt);
  fault({{"method", "setValue"}, {"action", "member"}, {"value", {{"complex", {1.0, -1.0}}}},
         {"times", 1}});
  EXPECT_EQ(value(link.connection->setComplexData("/dev1/b", {1.0, -1.0}, SetValueMode::plain)),
            std::complex<double>(1.0, -1.0));
}

TEST_F(Sets, AnUnknownModeIsRefusedBeforeAnyRequest) {
  auto link = connect();
  try {
    // Nothing awaits the result, so the exception must leave the call itself. A refusal delivered
    // through the promise would go unseen and reach ADD_FAILURE.
    link.connection->setIntegerData("/dev1/b", 1, static_cast<SetValueMode>(7));
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_THAT(e.what(), HasSubstr("Unknown SetValueMode"));
  }
  spin();
  EXPECT_TRUE(server_.log().empty());
}

TEST_F(Sets, ASynchronousSetWaitsForEarlierAsynchronousSetsAndLogsTheirFailures) {
  LogRecords logs;
  auto link = connect();
  // The set on x stays unanswered until the release, while the one on y is refused. Both still
  // settle at once without a value, as asynchronous sets do not report the kernel's answer to
  // their caller.
  fault({{"method", "setValue"}, {"action", "hold"}, {"path", "/dev1/a/x"}, {"times", 1}});
  fault({{"method", "setValue"}, {"action", "err"}, {"path", "/dev1/a/y"}, {"code", 0x8001},
         {"message", "refused"}});
  auto first = await(link.connection->setIntegerData("/dev1/a/x", 5, SetValueMode::asynchronous));
  auto second = await(link.connection->setIntegerData("/dev1/a/y", 6, SetValueMode::asynchronous));
  auto third = await(link.connection->setIntegerData("/dev1/b", 7, SetValueMode::asynchronous));
  EXPECT_EQ(first.unwrap(), std::nullopt);
  EXPECT_EQ(second.unwrap(), std::nullopt);
  EXPECT_EQ(third.unwrap(), std::nullopt);
  // Only the promise is taken here. Waiting for it now would never end, since the release it
  // depends on is sent further down by this same thread.
  auto synchronous = link.connection->setIntegerData("/dev1/b", 8, SetValueMode::synchronous)
                         .takePromise();
  // Makes sure the set on x has reached the kernel and is held there, so that the poll below finds
  // the synchronous set waiting for it and not merely unsent.
  waitHeld("setValue");
  spin();
  EXPECT_FALSE(synchronous.poll(loop_.waitScope));
  server_.command({{"cmd", "release"}});
  auto result = synchronous.wait(loop_.waitScope);
  EXPECT_EQ(result.unwrap(), 8);
  // The refusal of y goes to the log and does not spoil the synchronous set, which returned its
  // own 8. The second count shows that x and b left no such line.
  EXPECT_EQ(logs.count(logging::Severity::error, "Setting of path '/dev1/a/y' failed"), 1u);
  EXPECT_EQ(logs.countContaining("Setting of path"), 1u);
}

TEST_F(Sets, ALoneFailingSetReturnsItsFailureUnlogged) {
  LogRecords logs;
  auto link = connect();
  const auto missing = failureOf(
      await(link.connection->setIntegerData("/dev1/nothing/*", 1, SetValueMode::plain)));
  EXPECT_EQ(missing.kind, "ApiNotFoundException");
  EXPECT_THAT(missing.message, HasSubstr("Path '/dev1/nothing/*'."));
  // The caller already has the failure in hand, so it is not logged as well, unlike that of an
  // asynchronous set.
  EXPECT_EQ(logs.countContaining("Setting of path"), 0u);
}

TEST_F(Sets, TransactionWithMissingPathsNamesThemAll) {
  LogRecords logs;
  auto link = connect();
  fault({{"method", "setValue"}, {"action", "err"}, {"path", "/dev1/b"}, {"code", 0x8001},
         {"message", "refused"}});
  value(link.connection->beginTransaction());
  // The refused path sits between the two missing ones. Each set still returns no value and no
  // error, because failures are kept for the end of the transaction.
  for (const char* path : {"/dev1/Q1", "/dev1/b", "/dev1/Q2"}) {
    EXPECT_EQ(value(link.connection->setIntegerData(path, 1, SetValueMode::transactional)),
              std::nullopt);
  }
  // Missing paths win over the server error: the verdict names Q1 and Q2 in the order they were
  // set, and the refusal of /dev1/b is only logged.
  const auto verdict = failureOf(await(link.connection->endTransaction()));
  EXPECT_EQ(verdict.kind, "ApiNotFoundException");
  EXPECT_THAT(verdict.message, HasSubstr("Path '/dev1/Q1, /dev1/Q2'."));
  EXPECT_EQ(logs.count(logging::Severity::error, "Setting of path '/dev1/b' failed"), 1u);
}

TEST_F(Sets, TransactionWithSeveralServerErrorsCombinesThem) {
  LogRecords logs;
  auto link = connect();
  fault({{"method", "setValue"}, {"action", "err"}, {"path", "/dev1/a/x"}, {"code", 0x8001},
         {"message", "first refusal"}});
  fault({{"method", "setValue"}, {"action", "err"}, {"path", "/dev1/b"}, {"code", 0x8002},
         {"message", "second refusal"}});
  for (const char* path : {"/dev1/a/x", "/dev1/a/y", "/dev1/b"}) {
    value(link.connection->setIntegerData(path, 1, SetValueMode::transactional));
  }
  auto result = await(link.connection->endTransaction());
  ASSERT_TRUE(result.hasException());
  try {
    std::rethrow_exception(result.exception());
  } catch (const ApiServerException& e) {
    // The combined failure has a code of its own, neither the 0x8001 nor the 0x8002 of its parts.
    EXPECT_EQ(static_cast<std::uint32_t>(e.code()), 0x8000u);
    const std::string text = e.what();
    // Searched for and cut out, since what() may put other text in front of the combined message.
    const auto start = text.find("Transaction failed for several paths: \nException: ");
    ASSERT_NE(start, std::string::npos) << text;
    const auto combined = text.substr(start);
    // The heading's own "\nException: " begins at offset 38 of the combined text, so a search from
    // 40 skips it and finds the second entry. The first refusal must stand before that, which
    // proves the order of the parts.
    EXPECT_LT(combined.find("first refusal"), combined.find("\nException: ", 40));
    EXPECT_THAT(combined, HasSubstr("second refusal"));
    EXPECT_EQ(logs.count(logging::Severity::error, combined), 1u);
  }
}

TEST_F(Sets, AFailedTransactionalSetSurvivesWaitingForOutstandingSets) {
  auto link = connect();
  fault({{"method", "setValue"}, {"action", "err"}, {"path", "/dev1/b"}, {"code", 0x8001},
         {"message", "refused"}});
  value(link.connection->setIntegerData("/dev1/b", 1, SetValueMode::transactional));
  value(link.connection->setIntegerData("/dev1/a/x", 1, SetValueMode::asynchronous));
  // This wait covers the asynchronous set and must not use up the failure stored for the
  // transaction, or endTransaction would report success.
  link.connection->waitOutstandingSets().wait(loop_.waitScope);
  const auto verdict = failureOf(await(link.connection->endTransaction()));
  EXPECT_EQ(verdict.kind, "ApiServerException");
  // A single failure keeps its own code and text. The combined form with 0x8000 appears only when
  // several sets fail.
  EXPECT_EQ(verdict.code, 0x8001u);
  EXPECT_THAT(verdict.message, HasSubstr("refused"));
  // Judged once: the next transaction starts empty.
  EXPECT_EQ(failureOf(await(link.connection->endTransaction())).kind, "none");
}

TEST_F(Sets, TextBytesAndVectorsTravelAsTheirValueMembers) {
  auto link = connect();
  value(link.connection->setStringData("/dev1/b", "hello", SetValueMode::plain));
  value(link.connection->setBinaryData("/dev1/b", {1, 2, 255}, SetValueMode::plain));
  std::vector<double> elements{1.0, 2.0};
  // The promise is kept unawaited so that the source vector can be overwritten before the request
  // is finished.
  auto pending = link.connection->setVector("/dev1/b", elements.data(),
                                            QV_VECTOR_ELEMENT_TYPE_DOUBLE, 2, SetValueMode::plain);
  elements.assign(2, -1.0);  // the call copied them
  value(std::move(pending));
  const auto sets = calls("setValue");
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_EQ(sets[0].at("value"), boost::json::object({{"string", "hello"}}));
  EXPECT_EQ(sets[1].at("value").at("vectorData").at("hex").as_string(), "0102ff");
  // The elements 1.0 and 2.0 as little-endian doubles, eight bytes each. Had the overwritten -1.0
  // been read, both halves would end in f0bf.
  EXPECT_EQ(sets[2].at("value").at("vectorData").at("hex").as_string(),
            "000000000000f03f0000000000000040");
}

// Kernels below 1.5.0: a settings listing, then one deprecated set per listed node.
class OldKernelSets : public Sets {};

TEST_F(OldKernelSets, TheKernelVersionChoosesTheDeprecatedRequest) {
  for (const std::string announced : {"1.1.9", "1.2.0"}) {
    SCOPED_TRACE(announced);
    server_.command({{"cmd", "clear_log"}});
    // The version has to be set before connecting, because the connection takes it from the hello
    // and chooses its requests by it.
    server_.command({{"cmd", "hello"}, {"schema", announced}});
    auto link = connect();
    const auto acknowledged =
        value(link.connection->setIntegerData("/dev1/b", 4, SetValueMode::synchronous));
    const auto log = server_.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].at("method").as_string(), "listNodes");
    EXPECT_EQ(log[0].at("flags").as_int64(), 14);
    EXPECT_EQ(log[0].at("pathExpression").as_string(), "/dev1/b");
    const auto& set = log[1].as_object();
    EXPECT_EQ(set.at("completeWhen").as_string(), "deviceAck");
    // The two versions lie on either side of a change at 1.2.0: below it the request carries no
    // client and the set returns no value, from it on both are there.
    if (announced == "1.1.9") {
      EXPECT_EQ(set.at("method").as_string(), "deprecatedSetValue");
      EXPECT_FALSE(set.contains("client"));
      EXPECT_EQ(acknowledged, std::nullopt);
    } else {
      EXPECT_EQ(set.at("method").as_string(), "deprecatedSetValue2");
      EXPECT_EQ(set.at("client").as_string().size(), 32u);
      EXPECT_EQ(acknowledged, 4);
    }
  }
}

TEST_F(OldKernelSets, EveryListedPathGetsItsOwnRequestInOrder) {
  server_.command({{"cmd", "hello"}, {"schema", "1.4.9"}});
  auto link = connect();
  std::vector<double> elements{0.5};
  auto pending = link.connection->setVector("/dev1/*", elements.data(),
                                            QV_VECTOR_ELEMENT_TYPE_DOUBLE, 1, SetValueMode::plain);
  elements[0] = 7.0;  // copied at the call, not when the listing answers
  value(std::move(pending));
  const auto sets = calls("deprecatedSetValue2");
  std::vector<std::string> paths;
  for (const auto& set : sets) {
    paths.emplace_back(set.at("path").as_string());
    EXPECT_EQ(set.at("value").at("vectorData").at("hex").as_string(), "000000000000e03f");
    EXPECT_EQ(set.at("completeWhen").as_string(), "asap");
  }
  // The wildcard covers one level and only nodes with a value, so neither /dev1/a nor anything
  // below it receives a request.
  EXPECT_EQ(paths, (std::vector<std::string>{"/dev1/b"}));
  // A third node is added after connecting and is still reached, as the listing is made anew for
  // each set.
  setNode("/dev1/a/z", {{"int64", 0}});
  server_.command({{"cmd", "clear_log"}});
  value(link.connection->setIntegerData("/dev1/a/*", 1, SetValueMode::plain));
  paths.clear();
  for (const auto& set : calls("deprecatedSetValue2")) {
    paths.emplace_back(set.at("path").as_string());
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"/dev1/a/x", "/dev1/a/y", "/dev1/a/z"}));
}

TEST_F(OldKernelSets, AnEmptyListingIsJudgedByTheMode) {
  server_.command({{"cmd", "hello"}, {"schema", "1.4.9"}});
  auto link = connect();
  // These two modes report to their caller, so an empty listing fails the set itself as a path
  // that was not found.
  for (auto mode : {SetValueMode::plain, SetValueMode::synchronous}) {
    const auto missing = failureOf(await(link.connection->setIntegerData("/dev1/none", 1, mode)));
    EXPECT_EQ(missing.kind, "ApiNotFoundException");
    EXPECT_THAT(missing.message, HasSubstr("Path '/dev1/none'."));
  }
  // The asynchronous set succeeds without a value even though nothing matched.
  EXPECT_EQ(value(link.connection->setIntegerData("/dev1/none", 1, SetValueMode::asynchronous)),
            std::nullopt);
  // The transactional set also returns quietly, but the missing path is remembered and becomes the
  // verdict of endTransaction below.
  EXPECT_EQ(value(link.connection->setIntegerData("/dev1/none", 1, SetValueMode::transactional)),
            std::nullopt);
  const auto verdict = failureOf(await(link.connection->endTransaction()));
  EXPECT_EQ(verdict.kind, "ApiNotFoundException");
  EXPECT_THAT(verdict.message, HasSubstr("Path '/dev1/none'."));
  // Gives a stray request time to reach the kernel before the log is checked for none.
  spin();
  EXPECT_TRUE(calls("deprecatedSetValue2").empty());
}

}  // namespace
}  // namespace vornak::test
