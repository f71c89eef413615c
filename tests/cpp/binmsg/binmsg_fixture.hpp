#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulator_process.hpp"
#include "io/protocol/session/binmsg/BinmsgConnection.hpp"

namespace vornak::test {

// Time-outs short enough for tests that wait for them, and long enough that a loaded machine
// running many tests (and emulators) at once does not hit them by accident.
inline BinmsgTimeouts shortTimeouts() {
  BinmsgTimeouts t;
  t.reply = std::chrono::milliseconds(2000);
  t.greeting = std::chrono::milliseconds(2000);
  t.device = std::chrono::milliseconds(2000);
  t.sync = std::chrono::milliseconds(2000);
  t.unpolledData = std::chrono::milliseconds(1500);
  t.fetchInterval = std::chrono::milliseconds(0);
  t.scopeContinuation = std::chrono::milliseconds(300);
  t.transfer.deadline = std::chrono::milliseconds(1000);
  t.transfer.writeGiveUp = std::chrono::milliseconds(5000);
  return t;
}

inline std::unique_ptr<QVEvent> makeEvent() { return std::make_unique<QVEvent>(); }

// An emulator of one scenario and a connection to it at API level 6.
class BinmsgTest : public ::testing::Test {
protected:
  void start(std::vector<std::string> emulatorArguments = {}, BinmsgTimeouts timeouts = shortTimeouts(),
             QVAPIVersion_enum level = QV_API_LEVEL6) {
    emulator = std::make_unique<EmulatorProcess>(std::move(emulatorArguments));
    connection = std::make_unique<BinmsgConnection>(timeouts);
    connection->connect("127.0.0.1", emulator->port(), level);
  }

  // Requests of one message type in the emulator's log.
  std::vector<boost::json::object> requestsOfType(int type) {
    std::vector<boost::json::object> found;
    for (auto& entry : emulator->requestLog()) {
      if (entry.as_object().at("type").as_int64() == type) {
        found.push_back(entry.as_object());
      }
    }
    return found;
  }

  // Polls until an event arrives or `attempts` polls of 200 ms have come back empty.
  bool pollOne(QVEvent& event, int attempts = 10) {
    for (int i = 0; i < attempts; ++i) {
      connection->poll(event, std::chrono::milliseconds(200));
      if (event.valueType != 0 && event.count != 0) {
        return true;
      }
    }
    return false;
  }

  // Whether the emulator still sends a stream or push that a test started.
  bool serverStillSends() { return emulator->command({{"cmd", "counter_streams"}}).at("running").as_int64() > 0; }

  std::unique_ptr<EmulatorProcess> emulator;
  std::unique_ptr<BinmsgConnection> connection;
};

}  // namespace vornak::test
