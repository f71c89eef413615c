#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "io/protocol/session/binmsg/BinmsgConnection.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "binmsg/emulator_process.hpp"

namespace vornak::test {

// A session on the emulator with WQT lock-ins added by this fixture: dev8 and dev9 (WQTLI) and
// dev10 (YTGLI), each with four demodulators (harmonic 1, oscillator 0, input 0, order 4, time
// constant 1 ms), two oscillators at 1 MHz, two synthesizers at 1 GHz, RF switches of inputs and
// outputs, time-constant limits 1 us and 10 s, and a time base of 1/1024 s; and dev11, a
// signal generator of the WQT family (model and options only).
class WqtDevices : public ::testing::Test {
protected:
  WqtDevices() {
    for (const auto& [device, model] : {std::pair{"dev8", "WQTLI"}, {"dev9", "WQTLI"}, {"dev10", "YTGLI"}}) {
      addDevice(device, model);
    }
    // A WQT instrument that is no lock-in.
    setText("/dev11/features/devtype", "WQTSG4");
    setText("/dev11/features/options", "");
    session = std::make_unique<ClientSession>("127.0.0.1", emulator.port(), std::make_unique<BinmsgConnection>(),
                                              QV_API_LEVEL6);
    session->connect();
  }

  void addDevice(const std::string& device, const std::string& model) {
    const std::string d = "/" + device;
    setText(d + "/features/devtype", model);
    setText(d + "/features/options", "");
    setDouble(d + "/system/properties/timebase", 1.0 / 1024);
    setDouble(d + "/system/properties/mintimeconstant", 1e-6);
    setDouble(d + "/system/properties/maxtimeconstant", 10.0);
    for (int k = 0; k < 4; ++k) {
      const std::string demod = d + "/demods/" + std::to_string(k);
      setInt(demod + "/harmonic", 1);
      setInt(demod + "/oscselect", 0);
      setInt(demod + "/adcselect", 0);
      setInt(demod + "/order", 4);
      setDouble(demod + "/timeconstant", 0.001);
    }
    for (int n = 0; n < 2; ++n) {
      const std::string index = std::to_string(n);
      setDouble(d + "/oscs/" + index + "/freq", 1e6);
      setDouble(d + "/synthesizers/" + index + "/centerfreq", 1e9);
      setInt(d + "/sigins/" + index + "/rfpath", 0);
      setInt(d + "/sigouts/" + index + "/rfpath", 0);
    }
  }

  void setDouble(const std::string& path, double value) {
    emulator.command({{"cmd", "set_node"}, {"path", path}, {"value_type", 1}, {"value", value}});
  }
  void setInt(const std::string& path, std::int64_t value) {
    emulator.command({{"cmd", "set_node"}, {"path", path}, {"value_type", 2}, {"value", value}});
  }
  void setText(const std::string& path, const std::string& value) {
    emulator.command({{"cmd", "set_node"}, {"path", path}, {"value_type", 38}, {"value", value}});
  }
  double nodeDouble(const std::string& path) {
    return emulator.command({{"cmd", "node"}, {"path", path}}).at("value").to_number<double>();
  }
  std::int64_t nodeInt(const std::string& path) {
    return emulator.command({{"cmd", "node"}, {"path", path}}).at("value").to_number<std::int64_t>();
  }
  void clearRequests() { emulator.command({{"cmd", "clear_log"}}); }
  // Requests for the path since the last clearRequests.
  std::size_t requestsFor(const std::string& path) {
    std::size_t count = 0;
    for (const auto& entry : emulator.requestLog()) {
      if (entry.at("path").as_string() == path) {
        ++count;
      }
    }
    return count;
  }
  // Integer and double sets (plain and synchronising) since the last clearRequests.
  std::size_t setRequests() { return countSets([](const std::string&) { return true; }); }
  std::size_t setRequestsFor(const std::string& path) {
    return countSets([&](const std::string& p) { return p == path; });
  }
  template <class Predicate>
  std::size_t countSets(Predicate&& matches) {
    std::size_t count = 0;
    for (const auto& entry : emulator.requestLog()) {
      const auto type = entry.at("type").to_number<int>();
      // Plain and synchronising sets of integers and doubles.
      if ((type == 7 || type == 8 || type == 19 || type == 20) && matches(std::string(entry.at("path").as_string()))) {
        ++count;
      }
    }
    return count;
  }

  EmulatorProcess emulator{{"--scenario", "sweeper"}};
  std::unique_ptr<ClientSession> session;
};

}  // namespace vornak::test
