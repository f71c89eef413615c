#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>
#include <capnp/message.h>
#include <gtest/gtest.h>

#include "session_capnp_basic/capnp_server_process.hpp"
#include "foundation/api_error.hpp"
#include "io/protocol/session/capnp/client/basic_async_capnp_connection.hpp"
#include "io/protocol/session/capnp/client/subscription_ledger.hpp"
#include "io/protocol/session/client-async/async_client_handshake.hpp"
#include "kj/kj_test_support.hpp"
#include "utils/kj/connect.hpp"
#include "utils/kj/rpc_client.hpp"

namespace vornak::test {

// A kernel connection as the library makes one: TCP, the hello check, two-party RPC, and a
// BasicAsyncCapnpConnection over the bootstrap Session.
struct KernelLink {
  std::unique_ptr<kj_asio::RpcClient> rpc;
  std::unique_ptr<BasicAsyncCapnpConnection> connection;
  VersionTriple announced;
};

// One test kernel per test and the test thread's own event loop.
class KernelTest : public ::testing::Test {
protected:
  explicit KernelTest(const std::string& schema = "1.5.0") : server_(schema) {}

  // `version` replaces the announced schema version (the hello check refuses another major).
  KernelLink connect(std::optional<VersionTriple> version = std::nullopt) {
    auto stream = value(kj_asio::connect(loop_.context->network(), "127.0.0.1", server_.port()));
    auto handshake = value(PreCapnpHandshake::doClientSideHandshake(
        kj::mv(stream), PreCapnpHandshake::ServerType::kernel));
    capnp::ReaderOptions options;
    options.traversalLimitInWords = std::numeric_limits<std::uint64_t>::max();
    KernelLink link;
    link.announced = handshake.serverVersion;
    link.rpc = std::make_unique<kj_asio::RpcClient>(kj::mv(handshake.stream), options);
    link.connection = std::make_unique<BasicAsyncCapnpConnection>(
        link.rpc->getMain().castAs<vornak_capnp::Session>(),
        version.value_or(handshake.serverVersion),
        ledger());
    return link;
  }

  ~KernelTest() noexcept override {}

  template <typename T>
  utils::ts::ExceptionOr<T> await(kj_asio::Hopefully<T>&& result) {
    return testing::await(std::move(result), loop_.waitScope);
  }

  // The value of a result that must succeed; its failure is rethrown.
  template <typename T>
  T value(kj_asio::Hopefully<T>&& result) {
    auto settled = await(std::move(result));
    if constexpr (std::is_void_v<T>) {
      settled.unwrap();
    } else {
      return std::move(settled.unwrap());
    }
  }

  // A control command sent from another thread while this thread's loop runs, for commands
  // that need the client to answer (streaming) or that wait for it.
  boost::json::object commandWhileRunning(const boost::json::object& request) {
    auto answer = std::async(std::launch::async, [&] { return server_.command(request); });
    while (answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
      loop_.waitScope.poll();
    }
    return answer.get();
  }

  // Runs the loop until the kernel holds `count` calls of `method`.
  void waitHeld(const std::string& method, std::int64_t count = 1) {
    for (int i = 0; i < 5000; ++i) {
      loop_.waitScope.poll();
      const auto held = server_.command({{"cmd", "held"}}).at("held").as_object();
      if (held.contains(method) && held.at(method).as_int64() >= count) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    FAIL() << "the kernel never held " << method;
  }

  // A session's ledger of its own, on this loop.
  std::shared_ptr<SubscriptionLedger> ledger() {
    return std::make_shared<SubscriptionLedger>(loop_.context->timer());
  }

  // Lets the loop run for a while (answers arriving, releases).
  void spin(std::chrono::milliseconds duration = std::chrono::milliseconds(50)) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
      loop_.waitScope.poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Runs the loop until `done` holds, for at most `limit`: what a request starts on the server
  // takes as long as the machine's load makes it take.
  template <typename Predicate>
  bool spinUntil(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) {
        return false;
      }
      spin(std::chrono::milliseconds(5));
    }
    return true;
  }

  void setNode(const std::string& path, boost::json::value value,
               boost::json::object extra = {}) {
    extra["cmd"] = "set_node";
    extra["path"] = path;
    extra["value"] = std::move(value);
    server_.command(extra);
  }

  void fault(boost::json::object description) {
    description["cmd"] = "fault";
    server_.command(description);
  }

  // The logged calls of one method.
  std::vector<boost::json::object> calls(const std::string& method) {
    std::vector<boost::json::object> found;
    for (auto& entry : server_.log()) {
      if (entry.as_object().at("method").as_string() == method) {
        found.push_back(entry.as_object());
      }
    }
    return found;
  }

  testing::LocalLoop loop_;
  CapnpServerProcess server_;
};

// Events are 4 MiB: never on the stack.
inline std::unique_ptr<QVEvent> makeEventForTest() { return std::make_unique<QVEvent>(); }

// What a failure is, for comparing: its class and its text.
struct Failure {
  std::string kind;
  std::string message;
  std::uint32_t code = 0;
};

template <typename T>
Failure failureOf(const utils::ts::ExceptionOr<T>& result) {
  if (!result.hasException()) {
    return {"none", "", 0};
  }
  try {
    std::rethrow_exception(result.exception());
  } catch (const ApiNotFoundException& e) {
    return {"ApiNotFoundException", e.what(), static_cast<std::uint32_t>(e.code())};
  } catch (const ApiServerException& e) {
    return {"ApiServerException", e.what(), static_cast<std::uint32_t>(e.code())};
  } catch (const ApiConnectionException& e) {
    return {"ApiConnectionException", e.what(), static_cast<std::uint32_t>(e.code())};
  } catch (const ApiInternalException& e) {
    return {"ApiInternalException", e.what(), static_cast<std::uint32_t>(e.code())};
  } catch (const Exception& e) {
    return {"Exception", e.what(), static_cast<std::uint32_t>(e.code())};
  } catch (const kj::Exception& e) {
    return {"kj::Exception", e.getDescription().cStr(), 0};
  } catch (...) {
    return {"other", "", 0};
  }
}

}  // namespace vornak::test
