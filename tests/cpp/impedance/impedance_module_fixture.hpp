/*
 * Runs the impedance module against an emulated instrument, with a stub in place of the sweeper
 * that would measure. The fixture connects a session to the emulator process, has the factory
 * build the module and keeps a handle on the stub. A test sets module parameters on one side and
 * inspects sweeps, settings and device nodes on the other. During a step the module configures and
 * subscribes the stub, executes it and reads waves computed from the test's model. The test and
 * the module may touch the stub at the same time, so its state sits behind a mutex or in atomics.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "foundation/Exception.hpp"
#include "support/temp_folder.hpp"
#include "io/protocol/session/binmsg/BinmsgConnection.hpp"
#include "modules/common/basic_core_module.hpp"
#include "modules/factory/core_module_factory.hpp"
#include "modules/impedance/impedance_module.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "qvInterface/qvCore/waves/CoreSweeperWave.hpp"
#include "support/eventually.hpp"
#include "threading/exception_carrier.hpp"
#include "binmsg/emulator_process.hpp"

namespace vornak::test {

// Stands in for the internal sweeper: records what the module sets and subscribes, counts the
// sweeps and answers each with canned waves of the impedance the test models. A sweep ends a
// moment after it starts unless the test holds it.
class StubSweeper final : public BasicCoreModule {
public:
  using Model = std::function<std::complex<double>(double)>;

  StubSweeper(threading::ExceptionCarrier& carrier, ClientSession& session)
      : BasicCoreModule("sweep", carrier, session, "", "") {}
  // Stops while the members below still exist, as doFinished and doReadNodes use them.
  ~StubSweeper() override { stop(); }

  std::size_t executions() const { return executions_.load(); }
  void hold(bool on) { hold_ = on; }
  void failExecute(bool on) { failExecute_ = on; }
  // The model is called with mutex_ held, so it must not call the stub's locking methods. It
  // should not return zero either, because the current is computed by dividing by it.
  void model(Model m) {
    std::lock_guard lock(mutex_);
    model_ = std::move(m);
  }
  std::map<std::string, std::string> settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
  }
  std::vector<std::string> subscriptions() const {
    std::lock_guard lock(mutex_);
    return subscriptions_;
  }
  // The grid and values of the latest answer.
  std::vector<double> grid() const {
    std::lock_guard lock(mutex_);
    return makeGrid();
  }
  std::complex<double> impedanceAt(double f) const {
    std::lock_guard lock(mutex_);
    return model_(f);
  }

protected:
  void run() override { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }
  // doFinished takes the lock itself and std::mutex is not recursive, so this must not hold it.
  double doProgress() override { return doFinished() ? 1.0 : 0.5; }
  void doExecute() override {
    // A refused start throws before the counter moves, so executions() counts just the sweeps that
    // began.
    if (failExecute_) {
      QV_THROW(Exception("The sweep could not start."));
    }
    std::lock_guard lock(mutex_);
    started_ = std::chrono::steady_clock::now();
    running_ = true;
    ++executions_;
  }
  bool doFinished() override {
    std::lock_guard lock(mutex_);
    // An idle stub counts as finished, so progress reads 1.0 before the first sweep. Holding
    // suspends only the 20 ms rule: doFinish still ends a held sweep, and a sweep released after
    // that time is finished at once.
    return !running_ || (!hold_ && std::chrono::steady_clock::now() - started_ > std::chrono::milliseconds(20));
  }
  void doFinish() override {
    std::lock_guard lock(mutex_);
    running_ = false;
  }
  void doSet(const std::string& path, const std::string& value) override { record(path, value); }
  void doSet(const std::string& path, int64_t value) override { record(path, std::to_string(value)); }
  void doSet(const std::string& path, double value) override {
    // The default stream precision keeps six significant digits and drops trailing zeros, so 10.0
    // is recorded as "10" and 0.1 as "0.1". makeGrid parses such text back into numbers.
    std::ostringstream text;
    text << value;
    record(path, text.str());
  }
  void doSubscribe(const std::string& path) override {
    std::lock_guard lock(mutex_);
    // Nothing here removes a path, so the list covers the steps so far and may repeat one. A
    // repeated path just fills the same tree entry again when the nodes are read.
    subscriptions_.push_back(path);
  }
  void doReadNodes(CoreNodeTree& tree) override {
    std::lock_guard lock(mutex_);
    const auto grid = makeGrid();
    std::vector<double> realz, imagz, cx, cy, vx, vy;
    for (const double f : grid) {
      const auto z = model_(f);
      realz.push_back(z.real());
      imagz.push_back(z.imag());
      // The voltage is fixed at 0.5 V, so a model of 1000 Ohm gives a current of 0.5 mA.
      const auto current = std::complex<double>(0.5, 0.0) / z;
      cx.push_back(current.real());
      cy.push_back(current.imag());
      vx.push_back(0.5);
      vy.push_back(0.0);
    }
    for (const auto& path : subscriptions_) {
      CoreSweeperWave wave;
      if (path.find("/imps/") != std::string::npos) {
        wave.insertData("grid", grid);
        wave.insertData("realz", realz);
        wave.insertData("imagz", imagz);
        // The flags are all zero, so no point reports an underflow to the trace validation.
        wave.insertData("flags", std::vector<std::uint64_t>(grid.size(), 0));
      } else {
        // The "current" setting, "0" from the start, names the demodulator that carries the
        // current. With it, /dev1/demods/0/sample answers with the current and
        // /dev1/demods/2/sample with the voltage.
        const bool current = path.find("/demods/" + settings_["current"] + "/") != std::string::npos;
        wave.insertData("grid", grid);
        wave.insertData("x", current ? cx : vx);
        wave.insertData("y", current ? cy : vy);
      }
      tree[path] = std::make_shared<qvData<CoreSweeperWave>>(false, wave);
    }
  }

private:
  void record(const std::string& path, const std::string& value) {
    std::lock_guard lock(mutex_);
    settings_[path] = value;
  }
  // Logarithmic points from "sweep/start" to "sweep/stop", as the module asks.
  std::vector<double> makeGrid() const {
    // Callers already hold mutex_; taking it again here would block.
    const auto get = [this](const char* key, double fallback) {
      const auto found = settings_.find(key);
      return found == settings_.end() ? fallback : std::stod(found->second);
    };
    const double start = get("sweep/start", 1000.0);
    const double stop = get("sweep/stop", 10000.0);
    const auto n = static_cast<std::size_t>(get("sweep/samplecount", 5));
    std::vector<double> grid;
    for (std::size_t k = 0; k < n; ++k) {
      // For 11 points from 1 kHz to 100 kHz, k = 5 gives 1000 x 100^0.5 = 10 kHz. A single point
      // is placed at start, as n - 1 would be a zero divisor.
      grid.push_back(n == 1 ? start : start * std::pow(stop / start, static_cast<double>(k) / (n - 1)));
    }
    return grid;
  }

  mutable std::mutex mutex_;
  std::map<std::string, std::string> settings_{{"current", "0"}};
  std::vector<std::string> subscriptions_;
  Model model_ = [](double) { return std::complex<double>(0.01, 0.0); };
  std::chrono::steady_clock::time_point started_;
  bool running_ = false;
  std::atomic<bool> hold_{false};
  std::atomic<bool> failExecute_{false};
  std::atomic<std::size_t> executions_{0};
};

// Until `condition` holds, or false after `limit`; generous, as a loaded machine runs slowly.
template <class Condition>
bool waitFor(Condition condition, std::chrono::seconds limit = std::chrono::seconds(60)) {
  return eventually(condition, limit, std::chrono::milliseconds(20));
}

// An impedance module from the factory on the emulator's impedance instruments (dev1 JN of
// board revision 1.3b, dev2 KT5, dev3 JN 1.6, dev4 JN 1.5), its internal sweeper a stub unless
// `realSweeper`.
class ImpedanceModuleTest : public ::testing::Test {
protected:
  explicit ImpedanceModuleTest(bool realSweeper = false) {
    session = std::make_unique<ClientSession>("127.0.0.1", emulator.port(), std::make_unique<BinmsgConnection>(),
                                              QV_API_LEVEL6);
    session->connect();
    if (!realSweeper) {
      // The maker fills `stub` while makeModule runs, so tests can use the handle as soon as the
      // fixture exists. With the real sweeper, `stub` stays null.
      ImpedanceModule::setSweeperMakerForTest([this](threading::ExceptionCarrier& c, ClientSession& s,
                                                     const std::string&, const std::string&) {
        stub = std::make_shared<StubSweeper>(c, s);
        return std::static_pointer_cast<CoreModule>(stub);
      });
    }
    module = makeModule(CoreModuleType::impedance, carrier, *session, folder.path().string(), "");
    // The maker is static and the lambda captures this fixture, so it is cleared at once; a module
    // built later would otherwise call into a fixture that is gone.
    ImpedanceModule::setSweeperMakerForTest({});
  }
  ~ImpedanceModuleTest() override {
    // An exception that left the destructor would end the whole test program.
    try {
      module->stop();
    } catch (const std::exception&) {
    }
  }

  // The device selected, 11 points from 1 kHz to 100 kHz, and the module executing.
  void startOn(const std::string& device) {
    // The device goes first, because selecting it brings its own frequency range and sample count,
    // which would replace the values set below.
    module->set("device", device);
    module->set("freq/samplecount", int64_t{11});
    module->set("freq/start", 1000.0);
    module->set("freq/stop", 100000.0);
    module->execute();
  }
  // Starts the current step and waits until the run loop has taken it back.
  void runStep() {
    module->set("calibrate", int64_t{1});
    // A failed or refused step returns calibrate to 0 as well, so tests check the status or
    // message themselves. On a timeout the assertion leaves only this helper, and the calling test
    // goes on.
    ASSERT_TRUE(waitFor([&] { return module->getInt("calibrate") == 0; })) << message();
  }
  void runStep(std::int64_t step) {
    module->set("step", step);
    runStep();
  }
  std::string message() { return module->getString("message"); }

  boost::json::value node(const std::string& path) {
    // Asks the emulator directly and not through the session, so the answer is what the instrument
    // holds.
    return emulator.command({{"cmd", "node"}, {"path", path}}).at("value");
  }
  double nodeDouble(const std::string& path) { return node(path).to_number<double>(); }
  void setNode(const std::string& path, double value) {
    emulator.command({{"cmd", "set_node"}, {"path", path}, {"value_type", 1}, {"value", value}});
  }
  void setIntNode(const std::string& path, std::int64_t value) {
    emulator.command({{"cmd", "set_node"}, {"path", path}, {"value_type", 2}, {"value", value}});
  }
  // Each completed byte-vector set of the path, oldest first.
  std::vector<std::vector<std::uint8_t>> vectorSets(const std::string& path) {
    std::vector<std::vector<std::uint8_t>> sets;
    const auto answer = emulator.command({{"cmd", "imp_vectors"}}).at("vectors").as_object();
    // A path without such a set gives an empty list.
    if (const auto* found = answer.if_contains(path)) {
      for (const auto& hex : found->as_array()) {
        sets.push_back(fromHex(std::string(hex.as_string())));
      }
    }
    return sets;
  }
  // Paths of the numeric sets the emulator received, in order.
  std::vector<std::string> setPaths() {
    std::vector<std::string> paths;
    // The log runs on across steps until a test clears it, and a path set twice is listed twice.
    for (const auto& entry : emulator.requestLog()) {
      const auto type = entry.at("type").as_int64();
      if (type == 7 || type == 8 || type == 19 || type == 20) {
        paths.emplace_back(entry.at("path").as_string());
      }
    }
    return paths;
  }

  // Members are destroyed in reverse order: the module goes before the session, carrier and folder
  // it was given, and the emulator goes last. Keep that order when adding members.
  EmulatorProcess emulator{{"--scenario", "impedance"}};
  TempFolder folder;
  threading::ExceptionCarrier carrier{1024};
  std::unique_ptr<ClientSession> session;
  std::shared_ptr<StubSweeper> stub;
  std::shared_ptr<CoreModule> module;
};

// Impedances of the compensation references that the stub sweeper measures: a short of 10 mOhm
// and an open of 10 pF.
inline std::complex<double> shortZ(double) { return {0.01, 0.0}; }
// Purely capacitive: about -15.9 MOhm at 1 kHz and -159 kOhm at 100 kHz.
inline std::complex<double> openZ(double f) { return 1.0 / std::complex<double>(0.0, 2.0 * M_PI * f * 1e-11); }

}  // namespace vornak::test
