#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "io/protocol/session/binmsg/BinmsgConnection.hpp"
#include "modules/factory/core_module_factory.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "qvInterface/qvCore/waves/CoreAdvisorWave.hpp"
#include "support/eventually.hpp"
#include "support/log_records.hpp"
#include "binmsg/emulator_process.hpp"

namespace vornak::test {

// An advisor module made by the factory on a session of its own to the emulator's advisor
// scenario (dev1234 a "VRXLI", dev2345 a "KT5LI").
class AdvisorFixture {
public:
  explicit AdvisorFixture(CoreModuleType type) {
    session = std::make_unique<ClientSession>("127.0.0.1", emulator.port(), std::make_unique<BinmsgConnection>(),
                                              QV_API_LEVEL6);
    session->connect();
    module = makeModule(type, carrier, *session, "", "");
  }
  ~AdvisorFixture() {
    try {
      module->stop();
    } catch (const std::exception&) {
    }
  }

  CoreAdvisorWave wave(const std::string& name) {
    const auto tree = module->getNodes(name);
    const auto node = std::dynamic_pointer_cast<qvData<CoreAdvisorWave>>(tree.begin()->second);
    return node->getLast();
  }

  // Polls until `ready` holds; false after `limit`.
  static bool waitFor(const std::function<bool()>& ready,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(60000)) {
    return test::eventually(ready, limit, std::chrono::milliseconds(20));
  }

  // Settings requests (set of a double or an integer) in the order the emulator received them.
  std::vector<std::string> setPaths() {
    std::vector<std::string> paths;
    for (const auto& entry : emulator.requestLog()) {
      const auto& record = entry.as_object();
      const auto type = record.at("type").as_int64();
      if (type == 7 || type == 8 || type == 19 || type == 20) {
        paths.emplace_back(record.at("path").as_string());
      }
    }
    return paths;
  }

  double nodeValue(const std::string& path) {
    const auto reply = emulator.command({{"cmd", "node"}, {"path", path}});
    const auto& value = reply.at("value");
    return value.is_double() ? value.as_double() : static_cast<double>(value.as_int64());
  }

  LogRecords logs;
  EmulatorProcess emulator{{"--scenario", "advisors"}};
  threading::ExceptionCarrier carrier{1024};
  std::unique_ptr<ClientSession> session;
  std::shared_ptr<CoreModule> module;
};

}  // namespace vornak::test
