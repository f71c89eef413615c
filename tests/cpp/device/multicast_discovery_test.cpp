/*
 * Runs real discovery passes over UDP on loopback against scripted responders. Each responder
 * listens on a free port of its own, the discovery object gets those ports, and its blocking call
 * returns after the time-out or after stop(); the tests look at the collected servers and devices
 * only then. The scripts receive the id of the request and put it into their answers, since an
 * answer with another id is ignored.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "device/discovery/multicast_discovery.hpp"
#include "device/discovery/multicast_discovery_interface.hpp"
#include "discovery_fixtures.hpp"
#include "support/console_log_capture.hpp"
#include "udp_responder.hpp"

namespace vornak {
namespace {

using namespace std::chrono_literals;
using test::answerJson;
using test::deviceJson;
using test::serverJson;

// Loopback addresses only: requests go to 127.0.0.1 and never to the multicast group.
MulticastDiscovery loopbackDiscovery(std::vector<unsigned short> ports) {
  return MulticastDiscovery(ethernet::InterfaceType::loopback, std::move(ports), 1);
}

std::vector<std::string> serials(const std::list<DiscoveredDevice>& devices) {
  std::vector<std::string> result;
  for (const auto& device : devices) result.push_back(device.serial());
  return result;
}

TEST(MulticastDiscovery, collects_answers_to_its_own_request_only) {
  // Of the four datagrams only the third counts. Unreadable ones come before and after it, so a
  // parse error must neither end the pass nor discard what was already collected.
  test::UdpResponder responder([](const std::string& id) {
    return std::vector<std::string>{
        "not json at all",
        answerJson("someone-else", {serverJson("foreign", {})}),
        answerJson(id, {serverJson("s1", {deviceJson("DEV3100", "JNLI")})}, "",
                   {deviceJson("DEV2000", "VRXLI")}),
        "{broken json",
    };
  });
  auto discovery = loopbackDiscovery({responder.port()});
  discovery.discoverAll(400ms);

  ASSERT_EQ(discovery.serversFound().size(), 1U);
  const auto& server = discovery.serversFound().front();
  EXPECT_EQ(server.uid(), "s1");
  // The address is the one the datagram came from, not the one listed in the server's JSON.
  EXPECT_EQ(server.addresses(), (std::vector<std::string>{"127.0.0.1"}));
  // Only devices at the top level of the answer land here; DEV3100 belongs to the server s1 and
  // stays inside it.
  EXPECT_EQ(serials(discovery.devicesFound()), (std::vector<std::string>{"DEV2000"}));
  EXPECT_EQ(discovery.devicesFound().front().address(), "127.0.0.1");

  const auto requests = responder.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_NE(requests[0].find(R"("request":"qv-discovery-request","version":"3","id":")"),
            std::string::npos);
}

TEST(MulticastDiscovery, server_request_takes_servers_only_and_sends_one_request_per_port) {
  auto script = [](const std::string& id) {
    return std::vector<std::string>{answerJson(id, {serverJson("s", {})}, "",
                                               {deviceJson("DEV1", "KT5")})};
  };
  test::UdpResponder first(script);
  test::UdpResponder second(script);
  auto discovery = loopbackDiscovery({first.port(), second.port()});
  discovery.discoverServersForDevice("DEV1", 400ms);
  // Both responders report the uid s, yet two servers are kept, so answers are not merged by uid.
  EXPECT_EQ(discovery.serversFound().size(), 2U);
  // The request is about a device but asks for servers, so the DEV1 in the top-level device list
  // of the answers is passed over.
  EXPECT_TRUE(discovery.devicesFound().empty());
  EXPECT_EQ(first.requests().size(), 1U);
  EXPECT_EQ(second.requests().size(), 1U);
  // The device list only goes on the wire for device requests.
  EXPECT_EQ(first.requests()[0].find("devices"), std::string::npos);
}

TEST(MulticastDiscovery, parses_a_large_answer_with_raw_line_feeds) {
  // With more than 10 KiB of options the answer is a large single datagram. The raw line feed in
  // it is not allowed inside a JSON string, so it must be escaped before parsing and then come
  // back as a real line feed.
  const std::string options(10 * 1024, 'X');
  test::UdpResponder responder([&](const std::string& id) {
    return std::vector<std::string>{answerJson(
        id, {serverJson("s", {deviceJson("DEV1", "KT5", R"(,"options":"A)" "\n" + options + "\"")})})};
  });
  auto discovery = loopbackDiscovery({responder.port()});
  discovery.discoverServers(400ms);
  ASSERT_EQ(discovery.serversFound().size(), 1U);
  ASSERT_EQ(discovery.serversFound().front().devices().size(), 1U);
  EXPECT_EQ(discovery.serversFound().front().devices().front().options(), "A\n" + options);
}

TEST(MulticastDiscovery, trusts_a_plain_origin_and_ignores_one_with_a_port) {
  test::UdpResponder plain([](const std::string& id) {
    return std::vector<std::string>{
        answerJson(id, {serverJson("p", {})}, R"(,"origin":"labpc.example")")};
  });
  test::UdpResponder withPort([](const std::string& id) {
    return std::vector<std::string>{
        answerJson(id, {serverJson("q", {})}, R"(,"origin":"labpc.example:9999")")};
  });
  auto discovery = loopbackDiscovery({plain.port(), withPort.port()});
  discovery.discoverServers(400ms);
  ASSERT_EQ(discovery.serversFound().size(), 2U);
  // Which responder is heard first is not fixed, so the expected address is chosen by uid. The
  // origin with a port is ignored and the sender's address is used in its place.
  for (const auto& server : discovery.serversFound()) {
    const std::string expected = server.uid() == "p" ? "labpc.example" : "127.0.0.1";
    EXPECT_EQ(server.addresses(), std::vector<std::string>{expected}) << server.uid();
  }
}

TEST(MulticastDiscovery, lasts_the_whole_time_out_without_stop) {
  test::UdpResponder silent;
  auto discovery = loopbackDiscovery({silent.port()});
  // The steady clock is not moved by changes of the system time, which could distort the measured
  // duration.
  const auto start = std::chrono::steady_clock::now();
  discovery.discoverAll(300ms);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_TRUE(discovery.serversFound().empty());
}

TEST(MulticastDiscovery, stop_from_another_thread_ends_the_pass_and_keeps_answers) {
  test::UdpResponder responder([](const std::string& id) {
    return std::vector<std::string>{answerJson(id, {serverJson("s", {})})};
  });
  auto discovery = loopbackDiscovery({responder.port()});
  // The callback runs on the responder's thread while this thread is blocked in the pass. It is
  // installed before the pass starts so that the first batch of answers already triggers it.
  responder.onAnswered([&discovery] {
    std::this_thread::sleep_for(500ms);  // several polls, so the answer is taken up first
    discovery.stop();
  });
  const auto start = std::chrono::steady_clock::now();
  // The time-out of 60 s is twice the limit checked below, so only stop() can end the pass early
  // enough.
  discovery.discoverServers(60s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_EQ(discovery.serversFound().size(), 1U);
}

TEST(MulticastDiscovery, logs_outdated_servers_and_uses_their_answers) {
  test::LogCapture log;
  test::UdpResponder responder([](const std::string& id) {
    std::string answer = answerJson(id, {serverJson("old", {})});
    // The replaced text is 13 characters long: 9 for the quoted name, 1 for the colon and 3 for
    // the quoted digit. The search cannot hit serverVersion, because there the opening quote
    // stands before another word.
    answer.replace(answer.find(R"("version":"3")"), 13, R"("version":"2")");
    return std::vector<std::string>{answer};
  });
  auto discovery = loopbackDiscovery({responder.port()});
  discovery.discoverServers(300ms);
  EXPECT_EQ(discovery.serversFound().size(), 1U);
  EXPECT_EQ(log.count("Discovery answer sent by an outdated server"), 1U);
}


TEST(MulticastDiscovery, a_pass_keeps_a_bounded_number_of_datagrams_and_bytes) {
  struct Case {
    const char* name;
    DiscoveryBudget limits;
    std::size_t answers;
    std::size_t padding;  // bytes of options text in each answer
    std::size_t kept;
  };
  // Each budget lowers one limit and leaves the other at its default, so a case shows the effect
  // of that limit alone.
  DiscoveryBudget fewDatagrams;
  fewDatagrams.datagramsLeft = 5;
  DiscoveryBudget fewBytes;
  fewBytes.bytesLeft = 50000;
  // Of 20 small answers 5 are kept and 15 dropped. In the second case each answer is a little over
  // 20000 bytes: two fit into 50000, a third would need more than 60000, so 2 are kept and 3
  // dropped.
  const Case cases[] = {
      {"datagram count", fewDatagrams, 20, 0, 5},
      {"bytes", fewBytes, 5, 20000, 2},
  };
  for (const auto& c : cases) {
    test::LogCapture log;
    test::UdpResponder responder([&](const std::string& id) {
      std::vector<std::string> answers;
      for (std::size_t k = 0; k < c.answers; ++k) {
        const std::string options(c.padding, 'X');
        answers.push_back(answerJson(
            id, {serverJson("s" + std::to_string(k),
                            {deviceJson("DEV" + std::to_string(k), "KT5", R"(,"options":")" + options + "\"")})}));
      }
      return answers;
    });
    MulticastDiscovery discovery(ethernet::InterfaceType::loopback, {responder.port()}, 1, c.limits);
    discovery.discoverServers(400ms);
    EXPECT_EQ(discovery.serversFound().size(), c.kept) << c.name;
    // Answers over the budget are not lost silently: their number is logged, 20 - 5 = 15 in the
    // first case.
    EXPECT_TRUE(log.contains("Discovery dropped " + std::to_string(c.answers - c.kept) + " datagrams"))
        << c.name << "\n" << log.text();
  }
}

TEST(MulticastDiscovery, a_device_address_is_kept_only_when_plain) {
  test::LogCapture log;
  // DEV1 and DEV2 carry a plain address and a plain host name. DEV3 adds a port, DEV4 holds a
  // blank, and the JSON escapes of DEV5 become a real carriage return and line feed when parsed.
  test::UdpResponder responder([](const std::string& id) {
    return std::vector<std::string>{answerJson(
        id, {serverJson("s", {deviceJson("DEV1", "KT5", R"(,"address":"192.0.2.7")"),
                              deviceJson("DEV2", "KT5", R"(,"address":"lab-scope.example")"),
                              deviceJson("DEV3", "KT5", R"(,"address":"192.0.2.7:8004")"),
                              deviceJson("DEV4", "KT5", R"(,"address":"lab scope")"),
                              deviceJson("DEV5", "KT5", R"(,"address":"evil\r\nhost")"),
                              deviceJson("DEV6", "KT5")})})};
  });
  auto discovery = loopbackDiscovery({responder.port()});
  discovery.discoverServers(400ms);
  ASSERT_EQ(discovery.serversFound().size(), 1U);
  std::vector<std::string> addresses;
  for (const auto& device : discovery.serversFound().front().devices()) addresses.push_back(device.address());
  // A rejected address is replaced by the sender's, but a device that sent none keeps an empty
  // one. Hence there are three warnings, for DEV3 to DEV5, and none for DEV6.
  EXPECT_EQ(addresses, (std::vector<std::string>{"192.0.2.7", "lab-scope.example", "127.0.0.1", "127.0.0.1",
                                                 "127.0.0.1", ""}));
  EXPECT_EQ(log.count("Ignoring the invalid address of device"), 3U) << log.text();
}

}  // namespace
}  // namespace vornak
