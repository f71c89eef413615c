#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "support/temp_folder.hpp"
#include "io/protocol/session/binmsg/BinmsgConnection.hpp"
#include "modules/common/core_module.hpp"
#include "modules/factory/core_module_factory.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeTree.hpp"
#include "qvInterface/qvCore/waves/CoreSweeperWave.hpp"
#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"
#include "foundation/Exception.hpp"
#include "threading/exception_carrier.hpp"
#include "binmsg/emulator_process.hpp"
#include "support/message_of.hpp"

namespace vornak::test {

// A "sweep" module from the factory on the emulator's instruments of every family: dev1 and
// dev1234 KT5, dev2 VRX, dev3 WQT, dev4 CRNV, dev5 JN, dev6 PBAWG, dev7 RIRAZA.
class SweepModule : public ::testing::Test {
protected:
  SweepModule() {
    session = std::make_unique<ClientSession>("127.0.0.1", emulator.port(), std::make_unique<BinmsgConnection>(),
                                              QV_API_LEVEL6);
    session->connect();
    module = makeModule(CoreModuleType::sweeper, carrier, *session, folder.path().string(), "");
  }
  // Another sweep module, on a connection of its own as the library gives every module: a
  // module's thread uses its session between its passes, idle or not.
  std::shared_ptr<CoreModule> makeAnotherModule() {
    auto& own = moreSessions.emplace_back(std::make_unique<ClientSession>(
        "127.0.0.1", emulator.port(), std::make_unique<BinmsgConnection>(), QV_API_LEVEL6));
    own->connect();
    return makeModule(CoreModuleType::sweeper, carrier, *own, folder.path().string(), "");
  }
  ~SweepModule() override {
    try {
      module->stop();
    } catch (const std::exception&) {
    }
  }

  void setNode(const std::string& path, double value) {
    emulator.command({{"cmd", "set_node"}, {"path", path}, {"value_type", 1}, {"value", value}});
  }
  void setIntNode(const std::string& path, std::int64_t value) {
    emulator.command({{"cmd", "set_node"}, {"path", path}, {"value_type", 2}, {"value", value}});
  }
  // The device's frequency limits as its properties give them.
  void setLimits(const std::string& device, double minFrequency, double maxFrequency, bool negative) {
    setNode("/" + device + "/system/properties/minfreq", minFrequency);
    setNode("/" + device + "/system/properties/maxfreq", maxFrequency);
    setIntNode("/" + device + "/system/properties/negativefreq", negative ? 1 : 0);
  }
  // Waits for the module to finish; false after `limit`.
  bool finishes(std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!module->finished()) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  // The sweeper waves read so far for `path`, or null.
  std::shared_ptr<qvData<CoreSweeperWave>> readSweep(const std::string& path) {
    CoreNodeTree tree;
    module->readNodes(tree);
    auto found = tree.find(path);
    return found == tree.end() ? nullptr : std::dynamic_pointer_cast<qvData<CoreSweeperWave>>(found->second);
  }
  std::vector<std::string> serverSubscriptions() {
    std::vector<std::string> paths;
    const auto answer = emulator.command({{"cmd", "subscriptions"}});
    for (const auto& path : answer.at("subscriptions").as_array()) {
      paths.emplace_back(path.as_string());
    }
    return paths;
  }

  EmulatorProcess emulator{{"--scenario", "sweeper"}};
  TempFolder folder;
  threading::ExceptionCarrier carrier{1024};
  std::unique_ptr<ClientSession> session;
  std::vector<std::unique_ptr<ClientSession>> moreSessions;
  std::shared_ptr<CoreModule> module;
};

}  // namespace vornak::test
