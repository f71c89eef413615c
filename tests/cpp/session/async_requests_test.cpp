#include <gtest/gtest.h>

#include "support/log_records.hpp"
#include "qvInterface/qvCore/session/async_requests.hpp"

namespace vornak {
namespace {

class AsyncRequests : public ::testing::Test {
protected:
  std::shared_ptr<utils::TimeTracker> tracker = utils::TimeTracker::makeShared();
};

TEST_F(AsyncRequests, unknown_tag_gives_the_empty_request) {
  AsyncRequestsContainer requests;
  requests.addRequest(tracker, ApiAsyncCommand::subscribe, "/dev1/demods/0/sample", 7);
  EXPECT_EQ(requests.getByTag(8).tag, 0u);
  EXPECT_EQ(requests.getByTag(0).tag, 0u);
  requests.eraseByTag(8);
  EXPECT_EQ(requests.size(), 1u);

  const auto& found = requests.getByTag(7);
  EXPECT_EQ(found.command, ApiAsyncCommand::subscribe);
  EXPECT_EQ(found.path, "/dev1/demods/0/sample");
  requests.eraseByTag(7);
  EXPECT_TRUE(requests.empty());
  EXPECT_EQ(requests.getByTag(7).tag, 0u);
}

TEST_F(AsyncRequests, a_repeated_tag_keeps_the_first_request_and_the_second_leaves_by_expiry) {
  AsyncRequestsContainer requests{std::chrono::seconds(0)};
  requests.addRequest(tracker, ApiAsyncCommand::subscribe, "/dev1/a", 5);
  requests.addRequest(tracker, ApiAsyncCommand::unsubscribe, "/dev1/b", 5);
  EXPECT_EQ(requests.getByTag(5).path, "/dev1/a");

  requests.eraseByTag(5);
  EXPECT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests.getByTag(5).tag, 0u);  // the second was never indexed
  requests.eraseByTag(5);
  EXPECT_EQ(requests.size(), 1u);

  test::LogRecords log;
  requests.eraseExpired(tracker);
  EXPECT_TRUE(requests.empty());
  EXPECT_EQ(log.countContaining("ASYNC: no reply for tag=5 within timeout=0s, cmd=5, path=/dev1/b - stop tracking"), 1u);
}

TEST_F(AsyncRequests, expiry_of_the_older_request_leaves_a_newer_one_of_the_same_tag_alone) {
  AsyncRequestsContainer requests{std::chrono::seconds(0)};
  requests.addRequest(tracker, ApiAsyncCommand::getAsEvent, "/dev1/demods/0/sample", 9);
  requests.eraseExpired(tracker);
  EXPECT_TRUE(requests.empty());
  requests.addRequest(tracker, ApiAsyncCommand::getAsEvent, "/dev1/demods/0/rate", 9);
  EXPECT_EQ(requests.getByTag(9).path, "/dev1/demods/0/rate");
}

TEST_F(AsyncRequests, unanswered_gets_of_streaming_nodes_expire_silently) {
  struct Case {
    ApiAsyncCommand command;
    const char* path;
    bool logged;
  };
  const Case cases[] = {
      {ApiAsyncCommand::getAsEvent, "/dev1/demods/0/sample", false},
      {ApiAsyncCommand::getAsEvent, "/dev12/pids/3/stream/shift", false},
      {ApiAsyncCommand::getAsEvent, "/dev1/stats/datastream/packetslost", false},
      {ApiAsyncCommand::getAsEvent, "/dev1/demods/0/rate", true},
      {ApiAsyncCommand::getAsEvent, "/DEV1/demods/0/sample", true},  // the pattern keeps case
      {ApiAsyncCommand::getAsEvent, "/dev1/demods/0/sample/x", true},
      {ApiAsyncCommand::subscribe, "/dev1/demods/0/sample", true},
  };
  for (const auto& c : cases) {
    AsyncRequestsContainer requests{std::chrono::seconds(0)};
    requests.addRequest(tracker, c.command, c.path, 3);
    test::LogRecords log;
    requests.eraseExpired(tracker);
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(log.countContaining("ASYNC: no reply for tag=3") == 1, c.logged) << c.path;
  }
}

TEST_F(AsyncRequests, requests_wait_for_the_reply_time_out) {
  AsyncRequestsContainer requests;
  requests.addRequest(tracker, ApiAsyncCommand::subscribe, "/dev1/a", 1);
  requests.eraseExpired(tracker);
  EXPECT_EQ(requests.size(), 1u);
}

TEST_F(AsyncRequests, replies_settle_their_requests_and_what_does_not_fit_is_logged) {
  AsyncRequestsContainer requests;
  requests.addRequest(tracker, ApiAsyncCommand::subscribe, "/dev1/a", 1);
  requests.addRequest(tracker, ApiAsyncCommand::getAsEvent, "/dev1/b", 2);
  requests.addRequest(tracker, ApiAsyncCommand::getAsEvent, "/dev1/c", 0);
  test::LogRecords log;

  EXPECT_EQ(requests.settleReply(QVAsyncReply{0, 0, 5, 0, 1}, "/dev1/a", "ASYNC"), std::nullopt);
  EXPECT_EQ(log.countContaining("ASYNC: cmd=5 in reply with tag=1 does not match cmd=4 in the request with the same tag"), 1u);
  EXPECT_EQ(requests.getByTag(1).tag, 0u);

  EXPECT_EQ(requests.settleReply(QVAsyncReply{0, 0, 6, 0x4003, 2}, "/dev1/b", "Get"), "/dev1/b");
  EXPECT_EQ(log.countContaining("Get: got error=16387 reply for request with tag=2, cmd=6, path=/dev1/b"), 1u);

  // Tag 0 marks no request, even when one was added under it.
  EXPECT_EQ(requests.settleReply(QVAsyncReply{0, 0, 6, 0x4003, 0}, "/dev1/c", "ASYNC"), std::nullopt);
  EXPECT_EQ(log.countContaining("ASYNC: no request tracking with tag=0, cmd=6 on path '/dev1/c'."), 1u);
  EXPECT_EQ(requests.size(), 1u);
  EXPECT_EQ(log.countContaining("ASYNC:") + log.countContaining("Get:"), 3u);
}

TEST(ApiAsyncCommandText, valid_commands_are_below_seven_and_print_as_numbers) {
  EXPECT_TRUE(isValidApiAsyncCommand(0));
  EXPECT_TRUE(isValidApiAsyncCommand(6));
  EXPECT_FALSE(isValidApiAsyncCommand(7));
  std::ostringstream out;
  out << ApiAsyncCommand::getAsEvent;
  EXPECT_EQ(out.str(), "6");
}

}  // namespace
}  // namespace vornak
