/*
 * Drives the PID advisor module and its tuner against an emulated server, checking both the values
 * they publish and the writes that reach the emulated devices. The module tests set nodes, call
 * execute, and then poll, because the module's answers arrive some time after the set that asked
 * for them. Writes are checked through the emulator's request log and node values, and tuning
 * through the emulator's own record of error bursts. The two tuner tests at the end bypass the
 * module and call the tuner directly with a session and parameters they build themselves.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "advisor_fixture.hpp"
#include "foundation/Exception.hpp"
#include "modules/pid-advisor/kt5_rounding.hpp"
#include "modules/pid-advisor/tuner.hpp"

namespace vornak {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using test::AdvisorFixture;

// Googletest builds a new object for each test, so each one has its own emulator, session and
// module, and neither settings nor log counts carry over.
class PidAdvisorModule : public ::testing::Test, public AdvisorFixture {
protected:
  PidAdvisorModule() : AdvisorFixture(CoreModuleType::pidAdvisor) {}

  // Sets the device and waits until the first response of an executed module is published.
  void executeOn(const std::string& device) {
    // The device is chosen before execute so that the first response already belongs to it. If the
    // wait below times out, the assertion leaves this helper only: the failure is recorded and the
    // calling test runs on.
    module->set("pidAdvisor/device", device);
    module->execute();
    ASSERT_TRUE(waitFor([this] { return wave("bode").doubleSignal("grid").size() == 500; }));
  }

  // Gains that close the loop of the internal PLL model (dut/source 4) stably: its phase factor
  // is negative on VRX and KT5 instruments, so negative gains cross over near 1000 rad/s with
  // about 66 degrees of margin. The default gains make that loop unstable, and `todevice` would
  // write nothing of them.
  void soundInternalPll() {
    module->set("pidAdvisor/dut/source", int64_t{4});
    module->set("pidAdvisor/pid/p", -4.0);
    module->set("pidAdvisor/pid/i", -100.0);
  }

  // The flag returns to 0 after a finished calculation and after an interrupted one alike, so
  // tests that care which it was also look at the progress or the log.
  bool calculated() {
    // A full advice under the sanitizers on a loaded machine takes minutes of processor time.
    return waitFor([this] { return module->getInt("pidAdvisor/calculate") == 0; }, 400s);
  }

  // Returns copies, so the result stays valid after the reply is gone. The bursts keep the
  // emulator's order, which the tuning test relies on to recognise the last one.
  std::vector<boost::json::object> bursts() {
    std::vector<boost::json::object> out;
    const auto reply = emulator.command({{"cmd", "pid_error_bursts"}});
    for (const auto& b : reply.at("bursts").as_array()) {
      out.push_back(b.as_object());
    }
    return out;
  }
};

TEST_F(PidAdvisorModule, parameters_defaults_limits_and_read_only_results) {
  EXPECT_EQ(module->listNodes("pidAdvisor", 1).size(), 46u);
  EXPECT_EQ(module->getDouble("pidAdvisor/pid/rate"), 14060000.0);
  EXPECT_EQ(module->getDouble("pidAdvisor/pid/targetbw"), 10000.0);
  EXPECT_EQ(module->getDouble("pidAdvisor/dut/damping"), 0.707);
  EXPECT_EQ(module->getDouble("pidAdvisor/tuner/averagetime"), 0.05);
  EXPECT_EQ(module->getString("pidAdvisor/pid/type"), "pid");
  // The set itself succeeds with an out-of-range value; the correction to 1 shows up later, hence
  // the poll. The limit is reported as a warning, expected exactly once.
  module->set("pidAdvisor/pid/mode", int64_t{0});
  EXPECT_TRUE(waitFor([this] { return module->getInt("pidAdvisor/pid/mode") == 1; }));
  EXPECT_EQ(logs.count(logging::Severity::warning, "Module parameter /pid/mode clamped from 0 to 1"), 1u);
  try {
    module->set("pidAdvisor/bw", 1.0);
    // Reached only if the set returns normally, which would mean that a result node had accepted a
    // write.
    ADD_FAILURE();
  } catch (const QVAPIException& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("is read-only."));
  }
  // The module has not been executed in this test, so no response has been published yet.
  EXPECT_TRUE(wave("impulse").doubleSignal("grid").empty());
}

// With the default target bandwidth of 10000, 1e4 times the target is 1e8. That is above 14062500,
// so the advised rate is the undivided one, slightly different from the 14060000 the parameter
// starts with.
TEST_F(PidAdvisorModule, calculation_advises_gains_and_publishes_the_curves) {
  executeOn("dev1234");
  // The starting gains are kept before the calculation because the advice overwrites the same two
  // nodes.
  const double p = module->getDouble("pidAdvisor/pid/p");
  const double i = module->getDouble("pidAdvisor/pid/i");
  module->set("pidAdvisor/calculate", int64_t{1});
  // A hang guard: the search takes minutes in a sanitized build on a loaded machine.
  ASSERT_TRUE(waitFor([this] { return module->getDouble("pidAdvisor/progress") == 1.0; }, 600s));
  ASSERT_TRUE(calculated());
  EXPECT_NE(module->getDouble("pidAdvisor/pid/p"), p);
  EXPECT_NE(module->getDouble("pidAdvisor/pid/i"), i);
  // 14062500 Hz divided by 2^n nearest below 1e4 times the target bandwidth: n = 0.
  EXPECT_EQ(module->getDouble("pidAdvisor/pid/rate"), 14062500.0);
  ASSERT_TRUE(waitFor([this] { return module->getInt("pidAdvisor/stable") == 1; }, 10s));
  // The wave is held in a local because the grid below is bound by reference and must not outlive
  // it.
  const auto bode = wave("bode");
  const auto& f = bode.doubleSignal("grid");
  ASSERT_EQ(f.size(), 500u);
  EXPECT_TRUE(std::is_sorted(f.begin(), f.end()));
  // The frequency grid is logarithmic: the first and the last pair of neighbours must be the same
  // distance apart in log10.
  EXPECT_NEAR(std::log10(f[1]) - std::log10(f[0]), std::log10(f[499]) - std::log10(f[498]), 1e-9);
  EXPECT_EQ(wave("step").doubleSignal("grid").size(), 250u);
  const double bw = module->getDouble("pidAdvisor/bw");
  EXPECT_GT(bw, 0.0);
  EXPECT_EQ(module->getDouble("pidAdvisor/display/freqstop"), f.back());
  EXPECT_GE(module->getDouble("pidAdvisor/pm"), 60.0);
}

// Start 1000 and stop 10 must come out as a grid from 10 to 1000, and a time span from 0 to 0 as
// one from 0 to 3e-5. The corrected limits are also written back to the display nodes.
TEST_F(PidAdvisorModule, user_display_ranges_are_sorted_and_a_zero_time_span_widened) {
  module->set("pidAdvisor/advancedmode", int64_t{1});
  module->set("pidAdvisor/display/freqstart", 1000.0);
  module->set("pidAdvisor/display/freqstop", 10.0);
  module->set("pidAdvisor/display/timestart", 0.0);
  module->set("pidAdvisor/display/timestop", 0.0);
  executeOn("dev1234");
  // Copies the grid, since the wave returned here is a temporary that ends with this statement.
  const auto f = wave("bode").doubleSignal("grid");
  EXPECT_DOUBLE_EQ(f.front(), 10.0);
  EXPECT_DOUBLE_EQ(f.back(), 1000.0);
  const auto step = wave("step");
  const auto& t = step.doubleSignal("grid");
  ASSERT_EQ(t.size(), 250u);
  EXPECT_EQ(t.front(), 0.0);
  EXPECT_DOUBLE_EQ(t.back(), 3e-5);
  for (const double v : step.doubleSignal("x")) {
    ASSERT_TRUE(std::isfinite(v));
  }
  EXPECT_DOUBLE_EQ(module->getDouble("pidAdvisor/display/freqstart"), 10.0);
  EXPECT_DOUBLE_EQ(module->getDouble("pidAdvisor/display/timestop"), 3e-5);
}

TEST_F(PidAdvisorModule, any_set_interrupts_a_calculation) {
  executeOn("dev1234");
  module->set("pidAdvisor/pid/mode", int64_t{15});
  module->set("pidAdvisor/calculate", int64_t{1});
  // The next set has to fall into a running calculation, and progress above 0 shows that the
  // search is under way.
  ASSERT_TRUE(waitFor([this] { return module->getDouble("pidAdvisor/progress") > 0.0; }, 60s));
  module->set("pidAdvisor/dut/gain", 1.5);
  ASSERT_TRUE(calculated());
  EXPECT_TRUE(waitFor([this] {
    return logs.count(logging::Severity::debug, "PID Advisor: calculation interrupted") == 1;
  }, 10s));
  // Progress stops short of 1, which tells an interrupted search from a completed one.
  EXPECT_LT(module->getDouble("pidAdvisor/progress"), 1.0);
}

TEST_F(PidAdvisorModule, device_types_are_read_again_for_another_device) {
  executeOn("dev2345");
  module->set("pidAdvisor/calculate", int64_t{1});
  ASSERT_TRUE(calculated());
  // The KT5 family's rate: the target asks for more than it has, so it is not divided.
  EXPECT_EQ(module->getDouble("pidAdvisor/pid/rate"), 426000.0);
  // The module is already running, so it is not executed again. The calculation is requested
  // straight after the device change and must not use the rate of the previous device.
  module->set("pidAdvisor/device", std::string("dev1234"));
  module->set("pidAdvisor/calculate", int64_t{1});
  ASSERT_TRUE(calculated());
  EXPECT_EQ(module->getDouble("pidAdvisor/pid/rate"), 14062500.0);
}

TEST_F(PidAdvisorModule, to_device_writes_the_pid_in_order_with_its_limits) {
  soundInternalPll();
  executeOn("dev1234");
  const double bw = module->getDouble("pidAdvisor/bw");
  ASSERT_GT(bw, 0.0);
  // Emptying the log first leaves only the writes caused by todevice for the count and the order
  // below.
  emulator.command({{"cmd", "clear_log"}});
  module->set("pidAdvisor/todevice", int64_t{1});
  ASSERT_TRUE(waitFor([this] { return setPaths().size() == 11; }, 10s));
  // The module clears the flag after the server has taken the last write, which the test may
  // see first.
  EXPECT_TRUE(waitFor([this] { return module->getInt("pidAdvisor/todevice") == 0; }, 10s));
  EXPECT_THAT(setPaths(),
              ElementsAre("/dev1234/pids/0/p", "/dev1234/pids/0/i", "/dev1234/pids/0/d", "/dev1234/pids/0/rate",
                          "/dev1234/pids/0/dlimittimeconstant", "/dev1234/pids/0/demod/order",
                          "/dev1234/pids/0/demod/timeconstant", "/dev1234/pids/0/demod/harmonic",
                          "/dev1234/pids/0/center", "/dev1234/pids/0/limitlower", "/dev1234/pids/0/limitupper"));
  // The upper limit is twice the bandwidth, so a bandwidth of 1000 gives 2000. Exact comparison
  // works because the value is doubled without rounding.
  EXPECT_EQ(nodeValue("/dev1234/pids/0/limitupper"), 2.0 * bw);
  EXPECT_EQ(nodeValue("/dev1234/pids/0/p"), module->getDouble("pidAdvisor/pid/p"));
}

// Of the 11 writes for dev1234, four are absent here (rate, dlimittimeconstant, limitlower and
// limitupper) and one range is added, which makes 8.
TEST_F(PidAdvisorModule, to_device_on_kt5_writes_one_range_and_no_rate) {
  soundInternalPll();
  executeOn("dev2345");
  emulator.command({{"cmd", "clear_log"}});
  module->set("pidAdvisor/todevice", int64_t{1});
  ASSERT_TRUE(waitFor([this] { return setPaths().size() == 8; }, 10s));
  EXPECT_THAT(setPaths(), ElementsAre("/dev2345/pids/0/p", "/dev2345/pids/0/i", "/dev2345/pids/0/d",
                                      "/dev2345/pids/0/demod/order", "/dev2345/pids/0/demod/timeconstant",
                                      "/dev2345/pids/0/demod/harmonic", "/dev2345/pids/0/center",
                                      "/dev2345/pids/0/range"));
}

// The gains are not preset here as in the other todevice tests: what is written are the gains the
// calculation advised.
TEST_F(PidAdvisorModule, kt5_pll_advice_uses_the_pll_rate_and_representable_gains) {
  module->set("pidAdvisor/pid/type", std::string("PLL"));
  executeOn("dev2345");
  module->set("pidAdvisor/pid/mode", int64_t{7});
  module->set("pidAdvisor/calculate", int64_t{1});
  ASSERT_TRUE(calculated());
  EXPECT_EQ(module->getDouble("pidAdvisor/pid/rate"), 35e6 / 19);
  using Rounding = void (*)(double&);
  // Rounding a gain that is already representable must leave it unchanged. The functions modify
  // their argument, so each works on a copy that is then compared with the published gain.
  for (const auto& [name, round] : {std::pair<std::string, Rounding>{"pidAdvisor/pid/p", detail::kt5P},
                                    std::pair<std::string, Rounding>{"pidAdvisor/pid/i", detail::kt5I},
                                    std::pair<std::string, Rounding>{"pidAdvisor/pid/d", detail::kt5D}}) {
    double value = module->getDouble(name);
    round(value);
    EXPECT_EQ(value, module->getDouble(name)) << name;
  }
  emulator.command({{"cmd", "clear_log"}});
  module->set("pidAdvisor/todevice", int64_t{1});
  ASSERT_TRUE(waitFor([this] { return setPaths().size() == 8; }, 10s));
  EXPECT_THAT(setPaths(), ElementsAre("/dev2345/plls/0/autotimeconstant", "/dev2345/plls/0/autopid",
                                      "/dev2345/plls/0/p", "/dev2345/plls/0/i", "/dev2345/plls/0/d",
                                      "/dev2345/plls/0/timeconstant", "/dev2345/plls/0/order",
                                      "/dev2345/plls/0/harmonic"));
  EXPECT_EQ(nodeValue("/dev2345/plls/0/p"), module->getDouble("pidAdvisor/pid/p"));
}

TEST_F(PidAdvisorModule, to_device_without_bandwidth_skips_the_limits) {
  soundInternalPll();
  // With auto off, execute publishes no response and there is no bandwidth. That is why executeOn
  // is not used: it would wait for a bode wave that does not come.
  module->set("pidAdvisor/auto", int64_t{0});
  module->set("pidAdvisor/device", std::string("dev1234"));
  module->execute();
  emulator.command({{"cmd", "clear_log"}});
  module->set("pidAdvisor/todevice", int64_t{1});
  ASSERT_TRUE(waitFor([this] { return setPaths().size() == 9; }, 10s));
  // Nine writes are the usual eleven without limitlower and limitupper. Waiting for nine alone
  // would also pass if a tenth followed, so the pause gives a late write time to appear.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(setPaths().size(), 9u);
  EXPECT_EQ(setPaths().back(), "/dev1234/pids/0/center");
  EXPECT_EQ(logs.countContaining("the PID limits are not written"), 1u);
}

TEST_F(PidAdvisorModule, tuning_leaves_the_best_measured_gains_and_unsubscribes) {
  // The burst length matches what the tuner averages over: 0.05 s at 220000 samples per second is
  // 11000 samples.
  emulator.command({{"cmd", "pid_error_burst"}, {"samples", 11000}});
  executeOn("dev1234");
  module->set("pidAdvisor/tune", int64_t{1});
  ASSERT_TRUE(waitFor([this] { return bursts().size() >= 8; }, 60s));
  module->set("pidAdvisor/tune", int64_t{0});
  ASSERT_TRUE(waitFor([this] {
    return logs.count(logging::Severity::debug, "PID Advisor: tuning interrupted") == 1;
  }, 10s));
  // The subscription may outlast the log message for a moment, so its end is polled for. Reading
  // the bursts afterwards gives a list to which tuning adds nothing more.
  ASSERT_TRUE(waitFor([this] {
    const auto reply = emulator.command({{"cmd", "subscriptions"}});
    const auto& subscribed = reply.at("subscriptions").as_array();
    return std::none_of(subscribed.begin(), subscribed.end(),
                        [](const auto& p) { return p.as_string() == "/dev1234/pids/0/stream/error"; });
  }, 10s));
  const auto all = bursts();
  // The last burst belongs to the interrupted evaluation, whose cost the tuner never saw.
  ASSERT_GE(all.size(), 3u);
  // The minimum is taken over all bursts but the last, and at least three bursts leave two or more
  // to choose from. The device must hold the gains of that minimum, not those tried last.
  const auto best = std::min_element(all.begin(), all.end() - 1, [](const auto& a, const auto& b) {
    return a.at("cost").as_double() < b.at("cost").as_double();
  });
  EXPECT_EQ(nodeValue("/dev1234/pids/0/p"), best->at("p").as_double());
  EXPECT_EQ(nodeValue("/dev1234/pids/0/i"), best->at("i").as_double());

  EXPECT_EQ(nodeValue("/dev1234/pids/0/stream/rate"), 220000.0);
  for (const auto& b : all) {
    EXPECT_EQ(b.at("count").as_int64(), 11000);
  }
}

// Covers two separate reasons for refusal with the same message: tuner mode 0, and an average time
// of 0, which leaves no samples to average.
TEST_F(PidAdvisorModule, tuning_with_nothing_to_tune_is_refused) {
  module->set("pidAdvisor/tuner/mode", int64_t{0});
  executeOn("dev1234");
  module->set("pidAdvisor/tune", int64_t{1});
  ASSERT_TRUE(waitFor([this] { return module->getInt("pidAdvisor/tune") == 0; }, 10s));
  EXPECT_EQ(logs.countContaining("PID Advisor: nothing to tune"), 1u);
  // A mode that does select something to tune is restored first, so the second refusal can only
  // come from the average time.
  module->set("pidAdvisor/tuner/mode", int64_t{3});
  module->set("pidAdvisor/tuner/averagetime", 0.0);
  module->set("pidAdvisor/tune", int64_t{1});
  // The refusal is logged before the flag goes back to 0.
  EXPECT_TRUE(waitFor([this] {
    return logs.countContaining("PID Advisor: nothing to tune") == 2 && module->getInt("pidAdvisor/tune") == 0;
  }, 10s));
}

// Each call of the tuner writes the candidate gains, collects one burst and returns its cost. The
// emulator computes the cost of the same burst independently, and the two must agree to a relative
// 1e-12.
TEST(PidTuner, cost_is_the_squared_variance_plus_the_squared_mean_of_the_error) {
  test::EmulatorProcess emulator({"--scenario", "advisors"});
  ClientSession session("127.0.0.1", emulator.port(), std::make_unique<BinmsgConnection>(), QV_API_LEVEL6);
  session.connect();
  emulator.command({{"cmd", "pid_error_burst"}, {"samples", 11000}});
  detail::DeviceParams device;
  device.setDeviceType("VRXLI");
  detail::PidAdvisorParams params;
  const std::atomic<bool> stop{false};
  {
    // An upper-case device id: the events carry the path in lower case.
    detail::Tuner tuner(session, "DEV1234", 0, device, params, stop);
    EXPECT_THAT(tuner.getInitVector(), ElementsAre(1.0, 10.0));
    for (const double p : {3.0, 2.5}) {
      const double cost = tuner({p, 20.0});
      const auto bursts = emulator.command({{"cmd", "pid_error_bursts"}}).at("bursts").as_array();
      const auto& last = bursts.back().as_object();
      // Shows that the burst was recorded with the gain of this call already in place, not with
      // the one from the call before.
      EXPECT_EQ(last.at("p").as_double(), p);
      EXPECT_NEAR(cost, last.at("cost").as_double(), 1e-12 * last.at("cost").as_double());
    }
    EXPECT_THAT(tuner.bestVector(), ::testing::SizeIs(2));
    // Two gains are being tuned, so a vector with one element is too short and must be rejected
    // instead of read past its end.
    EXPECT_THROW(tuner({1.0}), std::out_of_range);
  }
  // The tuner has gone out of scope by now, and its subscription must have gone with it. Nothing
  // else subscribes on this emulator, so the list has to be empty.
  const auto subscribed = emulator.command({{"cmd", "subscriptions"}}).at("subscriptions").as_array();
  EXPECT_TRUE(subscribed.empty());
}

// No burst is requested here, so the cost comes from the error the emulator streams by itself.
TEST(PidTuner, streamed_error_grows_with_the_distance_from_the_best_gain) {
  test::EmulatorProcess emulator({"--scenario", "advisors"});
  ClientSession session("127.0.0.1", emulator.port(), std::make_unique<BinmsgConnection>(), QV_API_LEVEL6);
  session.connect();
  detail::DeviceParams device;
  device.setDeviceType("VRXLI");
  detail::PidAdvisorParams params;
  // This mode tunes a single gain, so the vectors passed in and returned have one element.
  params.tunerMode = 1;
  const std::atomic<bool> stop{false};
  detail::Tuner tuner(session, "dev1234", 0, device, params, stop);
  // The default average time of 0.05 s at a stream rate of 220000 per second gives 11000 samples.
  EXPECT_EQ(tuner.sampleCount(), 11000u);
  const double near = tuner({2.5});
  const double far = tuner({12.5});
  EXPECT_GT(far, 10.0 * near);
  // The worse gain was evaluated last, so this also shows that the tuner keeps the cheapest vector
  // and not the latest.
  EXPECT_THAT(tuner.bestVector(), ElementsAre(2.5));
}

}  // namespace
}  // namespace vornak
