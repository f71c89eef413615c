#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/json.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "session_capnp_basic/kernel_fixture.hpp"
#include "io/protocol/session/capnp/client/capnp_connection.hpp"
#include "support/log_records.hpp"

namespace vornak::test {

// What a sink kept of one received value: its path, time stamp and the value as text.
struct ReceivedValue {
  std::string path;
  std::uint64_t timestamp = 0;
  std::string value;

  friend bool operator==(const ReceivedValue&, const ReceivedValue&) = default;
  friend std::ostream& operator<<(std::ostream& os, const ReceivedValue& v) {
    return os << v.path << "@" << v.timestamp << "=" << v.value;
  }
};

// Copies what it receives, as the fair queue of a broker does.
struct RecordingSink final : Sink<vornak_capnp::AnnotatedValue::Reader> {
  std::vector<ReceivedValue> received;

  void push(vornak_capnp::AnnotatedValue::Reader value) override {
    ReceivedValue copy{value.getMetadata().getPath().cStr(), value.getMetadata().getTimestamp(),
                       ""};
    const auto member = value.getValue();
    switch (member.which()) {
      case vornak_capnp::Value::INT64: copy.value = std::to_string(member.getInt64()); break;
      case vornak_capnp::Value::DOUBLE: copy.value = std::to_string(member.getDouble()); break;
      case vornak_capnp::Value::STRING: copy.value = member.getString().cStr(); break;
      default: copy.value = "other"; break;
    }
    received.push_back(std::move(copy));
  }
};

// A loopback port that nobody listens on (bound for a moment, then released).
inline std::uint16_t unusedPort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(
      io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

inline boost::json::array int64Batches(
    std::initializer_list<std::initializer_list<std::int64_t>> values) {
  boost::json::array all;
  for (const auto& batch : values) {
    boost::json::array one;
    for (auto v : batch) {
      one.push_back(boost::json::object({{"int64", v}}));
    }
    all.push_back(one);
  }
  return all;
}

// One test kernel serving dev8123, an unconnected CapnProtoConnection on the test thread's
// loop, and every log record.
class ConnectionTest : public KernelTest {
protected:
  explicit ConnectionTest(const std::string& schema = "1.5.0") : KernelTest(schema) {
    setNode("/dev8123/demods/0/enable", boost::json::object{{"int64", 1}});
    setNode("/dev8123/demods/0/rate", boost::json::object{{"double", 1674.0}});
    setNode("/dev8123/demods/1/rate", boost::json::object{{"double", 837.0}});
    for (const char* sample : {"/dev8123/demods/0/sample", "/dev8123/demods/1/sample"}) {
      setNode(sample, boost::json::object{{"int64", 0}},
              {{"setting", false}, {"streaming", true}});
    }
  }

  ~ConnectionTest() noexcept override {}

  void connectKernel() {
    value(connection_->connect("127.0.0.1", server_.port(), QV_API_LEVEL6));
  }

  std::string address() const { return "127.0.0.1:" + std::to_string(server_.port()); }

  // Every streamed batch of `path` as one control command, while the loop answers.
  boost::json::array stream(const std::string& path, boost::json::array batches,
                            boost::json::object extra = {}) {
    extra["cmd"] = "stream";
    extra["path"] = path;
    extra["batches"] = std::move(batches);
    return commandWhileRunning(extra).at("results").as_array();
  }

  LogRecords logs_;
  RecordingSink sink_;
  std::unique_ptr<CapnProtoConnection> connection_ = std::make_unique<CapnProtoConnection>(
      loop_.context->network(), loop_.context->timer(), sink_);
};

}  // namespace vornak::test
