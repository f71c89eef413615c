#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "foundation/Exception.hpp"
#include "io/protocol/session/main_client_connection_factory.hpp"
#include "modules/factory/core_module_factory.hpp"
#include "modules/pll-advisor/pll_loop_maths.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "qvInterface/qvCore/waves/CoreAdvisorWave.hpp"
#include "support/eventually.hpp"
#include "support/log_records.hpp"

using namespace vornak;
using ::testing::ElementsAre;

TEST(PllLoopMaths, model_latency_and_rate_follow_the_exponent) {
  for (auto [n, D, fs] : {std::tuple{0ul, 27u, 14062500.0}, {3ul, 6u, 1757812.5}, {7ul, 3u, 109863.28125}}) {
    const detail::PllModel model(1, 0, 0, 1, 20000, n);
    EXPECT_EQ(model.delay.numerator.size(), D + 1) << n;
    EXPECT_EQ(model.delay.numerator.back(), 1.0);
    EXPECT_EQ(model.sampleRate, fs);
    EXPECT_DOUBLE_EQ(model.oscillator.samplingTime, 1 / fs);
  }
  const detail::PllModel plain(1, 0, 0, 1, 20000, 0);
  EXPECT_THAT(plain.controller.numerator, ElementsAre(1));
  EXPECT_THAT(plain.controller.denominator, ElementsAre(1));
  EXPECT_THROW(detail::PllModel(1, 0, 0, 9, 20000, 0), QVAPIException);
}

TEST(PllLoopMaths, polynomials_and_rational_values) {
  EXPECT_THAT(detail::polynomialProduct({1, 2}, {1, 3}), ElementsAre(1, 5, 6));
  detail::TransferFunction a({0, 1, 0}, {0, 2, 0}, 1);
  a.kernel();
  EXPECT_THAT(a.numerator, ElementsAre(1));
  EXPECT_THAT(a.denominator, ElementsAre(2));
  detail::TransferFunction b({1}, {1, 0.5}, 1);
  b.kernel();
  EXPECT_THAT(b.numerator, ElementsAre(0, 1));
  // A pure delay of two samples on both sides of the unit circle.
  for (double r : {0.5, 2.0}) {
    const std::complex<double> z{r * std::cos(0.3), r * std::sin(0.3)};
    const auto h = detail::inverseZRatioAt({0, 0, 1}, {1, 0, 0}, z);
    const auto expected = 1.0 / (z * z);
    EXPECT_NEAR(std::abs(h - expected), 0, 1e-14 * std::abs(expected)) << r;
  }
  const auto grid = detail::logGrid(-1, 5.301029995663981, 250);
  EXPECT_DOUBLE_EQ(grid.front(), 0.1);
  EXPECT_NEAR(grid.back(), 200000, 1e-9);
}

TEST(PllLoopMaths, crossing_search_refines_to_a_ten_thousandth) {
  const auto step = [](double f) { return f < 123.456789 ? 1.0 : 0.5; };
  EXPECT_NEAR(detail::searchBelow(step, 0.9), 123.45681, 1e-9);
  EXPECT_EQ(detail::searchBelow([](double) { return 0.0; }, 0.9), 1e-4);
  EXPECT_NEAR(detail::searchBelow([](double) { return 1.0; }, 0.9), 1000001.11111, 1e-4);
}

namespace {

using namespace std::chrono_literals;

// A PLL advisor made by type through the factory, on a session that is never connected.
struct Advisor {
  Advisor() { module = makeModule(CoreModuleType::pllAdvisor, carrier, session, "", ""); }
  ~Advisor() {
    try {
      module->stop();
    } catch (const std::exception&) {
    }
  }

  CoreAdvisorWave bode() {
    const auto tree = module->getNodes("bode");
    const auto node = std::dynamic_pointer_cast<qvData<CoreAdvisorWave>>(tree.begin()->second);
    return node->getLast();
  }

  // Polls until `ready` holds; false after 60 s.
  bool waitFor(const std::function<bool()>& ready) { return test::eventually(ready, 60s, 20ms); }

  bool published() {
    return waitFor([this] { return bode().doubleSignal("grid").size() == 250; });
  }

  threading::ExceptionCarrier carrier{1024};
  ClientSession session{"127.0.0.1", 1, makeClientConnection(DataServerKind::unknown), QV_API_LEVEL6};
  std::shared_ptr<CoreModule> module;
};

}  // namespace

TEST(PllAdvisor, publishes_the_response_of_the_entered_gains_unasked) {
  Advisor advisor;
  auto& m = *advisor.module;
  m.execute();
  ASSERT_TRUE(advisor.published());
  const auto wave = advisor.bode();
  EXPECT_DOUBLE_EQ(wave.doubleSignal("grid").front(), 0.1);
  EXPECT_NEAR(wave.doubleSignal("grid").back(), 200000, 1e-9);
  EXPECT_EQ(wave.doubleSignal("x").size(), 250u);
  EXPECT_EQ(m.getDouble("rate"), 14062500.0);
  EXPECT_EQ(m.getDouble("p"), 1.0);
  EXPECT_GT(m.getDouble("pllbw"), 0.0);
  EXPECT_EQ(m.getInt("stable"), m.getDouble("pm") >= 60 ? 1 : 0);
  EXPECT_EQ(m.getInt("targetfail"), m.getDouble("targetbw") > m.getDouble("pllbw") ? 1 : 0);
  EXPECT_ANY_THROW(m.set("pllbw", 5.0));
}

TEST(PllAdvisor, rate_snaps_to_the_base_rate_over_a_power_of_two) {
  for (auto [requested, snapped] : {std::pair{1e6, 878906.25}, {5e4, 109863.28125}, {2e6, 1757812.5},
                                    {2e7, 14062500.0}, {0.0, 14062500.0}}) {
    // Set right after execute returns: the first pass has just started the unasked response,
    // so the set lands while that response is pending and must survive its publication.
    Advisor advisor;
    auto& m = *advisor.module;
    m.execute();
    m.set("rate", requested);
    ASSERT_TRUE(advisor.published());
    EXPECT_TRUE(advisor.waitFor([&m, expected = snapped] { return m.getDouble("rate") == expected; })) << requested;
  }
}

TEST(PllAdvisor, sets_made_while_a_response_is_pending_follow_its_publication) {
  {
    Advisor advisor;
    auto& m = *advisor.module;
    m.execute();
    m.set("p", -2.0);
    m.set("i", -3.0);
    ASSERT_TRUE(advisor.published());
    EXPECT_EQ(m.getDouble("p"), -2.0);
    EXPECT_EQ(m.getDouble("i"), -3.0);
    // And the response of the new gains follows.
    const double bandwidth = m.getDouble("pllbw");
    EXPECT_TRUE(advisor.waitFor([&] { return m.getDouble("pllbw") != bandwidth; }));
    EXPECT_EQ(m.getDouble("p"), -2.0);
  }
  {
    // An advice asked for while the unasked response is pending runs after it.
    Advisor advisor;
    auto& m = *advisor.module;
    m.execute();
    m.set("calculate", int64_t{1});
    EXPECT_TRUE(advisor.waitFor([&] { return m.getInt("calculate") == 0 && m.getDouble("p") < 0; }));
  }
}

TEST(PllAdvisor, demodulator_bandwidth_is_limited_to_one_megahertz) {
  test::LogRecords records;
  Advisor advisor;
  auto& m = *advisor.module;
  m.execute();
  ASSERT_TRUE(advisor.published());
  m.set("demodbw", 2e6);
  EXPECT_TRUE(advisor.waitFor([&] { return m.getDouble("demodbw") == 1e6; }));
  EXPECT_EQ(records.count(logging::Severity::warning,
                          "Demodulator bandwidth larger than 1MHz is not supported for PLL."),
            1u);
}

TEST(PllAdvisor, advice_publishes_negative_gains_and_clears_calculate) {
  test::LogRecords records;
  Advisor advisor;
  auto& m = *advisor.module;
  m.execute();
  ASSERT_TRUE(advisor.published());
  m.set("order", int64_t{9});
  m.set("calculate", int64_t{1});
  ASSERT_TRUE(advisor.waitFor([&] { return m.getInt("calculate") == 0 && m.getDouble("p") < 0; }));
  EXPECT_EQ(m.getInt("order"), 1);
  EXPECT_EQ(records.count(logging::Severity::warning, "Illegal demodulator order 9."), 1u);
  EXPECT_EQ(m.getInt("targetfail"), m.getDouble("targetbw") > m.getDouble("pllbw") ? 1 : 0);
  EXPECT_EQ(m.getInt("stable"), m.getDouble("pm") >= 60 ? 1 : 0);
  EXPECT_LE(m.getDouble("i"), 0.0);
  EXPECT_GT(m.getDouble("demodbw"), 0.0);
}

TEST(PllAdvisor, illegal_order_in_a_response_warns_and_keeps_the_worker) {
  test::LogRecords records;
  Advisor advisor;
  auto& m = *advisor.module;
  m.execute();
  ASSERT_TRUE(advisor.published());
  const double bandwidth = m.getDouble("pllbw");
  m.set("order", int64_t{9});
  EXPECT_TRUE(advisor.waitFor(
      [&] { return records.count(logging::Severity::warning, "Illegal order for demodulator.") == 1; }));
  EXPECT_EQ(m.getDouble("pllbw"), bandwidth);
  EXPECT_EQ(m.getInt("order"), 9);
  // Still serving: a legal order computes and publishes again.
  m.set("order", int64_t{4});
  EXPECT_TRUE(advisor.waitFor([&] { return m.getDouble("pllbw") != bandwidth; }));
}
