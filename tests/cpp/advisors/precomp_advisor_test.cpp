/*
 * Drives the precompensation advisor through its node tree, together with an emulated device.
 * Settings are written with set and take effect later, so the tests poll with waitFor until a
 * parameter, wave or log line shows the result. Waves may lag behind the parameters they depend on
 * and are then awaited separately. Tests that use the device link get longer waits, and the AWG
 * tests load the emulator's waveforms before they select the device and the source.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "advisor_fixture.hpp"
#include "modules/precompensation-advisor/precomp_filters.hpp"
#include "qvInterface/qvCore/waves/CoreVectorData.hpp"

namespace vornak {
namespace {

using namespace std::chrono_literals;
using test::AdvisorFixture;

// Adds short accessors to the fixture's module and emulator: names are given relative to the
// module, and path puts the prefix in front.
class PrecompAdvisorModule : public ::testing::Test, public AdvisorFixture {
protected:
  PrecompAdvisorModule() : AdvisorFixture(CoreModuleType::precompensationAdvisor) {}

  std::string path(const std::string& name) { return "precompensationAdvisor/" + name; }
  double getDouble(const std::string& name) { return module->getDouble(path(name)); }
  int64_t getInt(const std::string& name) { return module->getInt(path(name)); }
  // Applying the longest length computes waves of 10,000,000 points, which on a slow or busy
  // machine (or under the sanitizers) outlasts the 5 s a get waits for the queued writes.
  std::optional<int64_t> lengthOnceApplied() {
    try {
      return getInt("wave/input/length");
    } catch (const QVAPIException& e) {
      // Just the timeout counts as not yet applied; any other error must still fail the test.
      if (std::string(e.what()).find("Timeout during set") == std::string::npos) {
        throw;
      }
      // An empty optional never equals a number, so the polling condition stays false and is tried
      // again.
      return std::nullopt;
    }
  }
  std::vector<double> x(const std::string& name) { return wave("wave/output/" + name).doubleSignal("x"); }
  std::vector<double> grid(const std::string& name) { return wave("wave/output/" + name).doubleSignal("grid"); }

  // Sends the emulator a single wave as a flat list of words, with the samples of the channels
  // interleaved. The descriptor stays raw text so that tests can pass malformed JSON. The default
  // core 1 goes with awgindex 2 and 3, its first and second output.
  void awgWaveforms(const std::string& descriptors, const std::vector<int>& samples, int core = 1) {
    boost::json::array wave;
    for (const int s : samples) {
      wave.push_back(s);
    }
    // One wave in a list; braces around an array would copy it with some compilers.
    boost::json::array waves;
    waves.emplace_back(std::move(wave));
    emulator.command({{"cmd", "awg_waveforms"}, {"device", "dev1234"}, {"core", core},
                      {"descriptors", descriptors}, {"waves", std::move(waves)}});
  }
};

TEST_F(PrecompAdvisorModule, new_module_shows_an_unfiltered_step) {
  const auto g = grid("initialwave");
  ASSERT_EQ(g.size(), 1500u);
  // The grid starts 96 samples before zero: -96 / 2.4e9 = -4e-8.
  EXPECT_DOUBLE_EQ(g.front(), -4e-08);
  const auto initial = x("initialwave");
  EXPECT_EQ(initial[96], 0.0);
  // Sample 96 lies at time zero and is still 0, so the step begins one sample later.
  EXPECT_EQ(initial[97], 1.0);
  // With no stage enabled the waves must be identical, not merely close.
  EXPECT_EQ(x("forwardwave"), initial);
  EXPECT_EQ(x("backwardwave"), initial);
  EXPECT_EQ(getDouble("latency/value"), 0.0);
  EXPECT_EQ(module->listNodes("precompensationAdvisor", 1).size(), 48u);
}

TEST_F(PrecompAdvisorModule, lengths_and_sources_are_kept_in_range) {
  module->set(path("wave/input/length"), int64_t{50});
  ASSERT_TRUE(waitFor([this] { return getInt("wave/input/length") == 200; }));
  // The length node can already read 200 while the waves still have their old size.
  EXPECT_TRUE(waitFor([this] { return grid("initialwave").size() == 200u; }));
  module->set(path("wave/input/length"), int64_t{20000000});
  ASSERT_TRUE(waitFor([this] { return lengthOnceApplied() == 10000000; }));
  // Back to a short wave first, so that the source changes do not compute ten million points
  // again.
  module->set(path("wave/input/length"), int64_t{1500});
  module->set(path("wave/input/source"), int64_t{7});
  // An unknown source falls back to 0, the step.
  ASSERT_TRUE(waitFor([this] { return getInt("wave/input/source") == 0 && grid("initialwave").size() == 1500; }));
  module->set(path("wave/input/source"), int64_t{1});
  ASSERT_TRUE(waitFor([this] { return x("initialwave")[97] == 0.0; }));
  // Source 1 has its 1 at time zero and 0 right after, the reverse of the step at these two
  // samples.
  EXPECT_EQ(x("initialwave")[96], 1.0);
}

TEST_F(PrecompAdvisorModule, settings_snap_and_latency_adds_up) {
  // The defaults are snapped only once they change.
  module->set(path("highpass/0/timeconstant"), 2e-6);
  module->set(path("highpass/0/timeconstant"), 1e-6);
  module->set(path("exponentials/0/timeconstant"), 1e-6);
  module->set(path("exponentials/0/amplitude"), 0.1);
  module->set(path("bounces/0/delay"), 1e-6);
  // One coefficient more than the 40 that are kept.
  module->set(path("fir/coefficients"), CoreVectorData(std::vector<double>(41, 0.1)));
  module->set(path("fir/enable"), int64_t{1});
  // Enabling the FIR stage is the last write and the one that makes the latency non-zero, so the
  // snapped settings can be read directly afterwards.
  ASSERT_TRUE(waitFor([this] { return getDouble("latency/value") != 0.0; }));
  // 208 samples at 2.4 GHz for the FIR stage alone.
  EXPECT_DOUBLE_EQ(getDouble("latency/value"), 8.666666666666666e-08);
  EXPECT_DOUBLE_EQ(getDouble("highpass/0/timeconstant"), 1.000000953675226e-06);
  EXPECT_DOUBLE_EQ(getDouble("exponentials/0/timeconstant"), 9.999667504238153e-07);
  EXPECT_DOUBLE_EQ(getDouble("exponentials/0/amplitude"), 0.10000239663017153);
  // 1e-6 would be 2400 samples; the delay is cut to 248.
  EXPECT_EQ(getDouble("bounces/0/delay"), 248.0 / 2.4e9);
  const auto fir = module->getNodes(path("fir/coefficients"));
  const auto node = std::dynamic_pointer_cast<qvData<CoreVectorData>>(fir.begin()->second);
  const auto coefficients = node->getLast().getVectorData<double>();
  ASSERT_EQ(coefficients.size(), 40u);
  EXPECT_EQ(coefficients[0], 3277.0 / 32768.0);
  for (const char* stage : {"highpass/0/enable", "bounces/0/enable"}) {
    module->set(path(stage), int64_t{1});
  }
  for (int n = 0; n < 8; ++n) {
    module->set(path("exponentials/" + std::to_string(n) + "/enable"), int64_t{1});
  }
  // The enabled stages add up: 208 samples for the FIR and 832 for the high-pass, the bounce and
  // the eight exponentials make 1040.
  ASSERT_TRUE(waitFor([this] { return std::abs(getDouble("latency/value") - 1040.0 / 2.4e9) < 1e-20; }));
  module->set(path("latency/enable"), int64_t{1});
  ASSERT_TRUE(waitFor([this] { return grid("forwardwave")[0] != grid("initialwave")[0]; }));
  // Enabling the latency moves the grid of the forward wave, from -40 ns to about 393.3 ns, while
  // the initial wave keeps its own.
  EXPECT_DOUBLE_EQ(grid("forwardwave")[0], -4e-08 + 1040.0 / 2.4e9);
  module->set(path("latency/enable"), int64_t{0});
  ASSERT_TRUE(waitFor([this] { return grid("forwardwave") == grid("initialwave"); }));
}

TEST_F(PrecompAdvisorModule, uploaded_vector_is_resampled_linearly) {
  module->set(path("wave/input/samplingfreq"), 1e6);
  module->set(path("wave/input/inputvector"), CoreVectorData(std::vector<double>{0.0, 1.0}));
  module->set(path("wave/input/source"), int64_t{3});
  ASSERT_TRUE(waitFor([this] { return module->getString(path("wave/input/statusstring")) == "OK"; }));
  // Two points at 1 MHz lie 1 us apart, which is 2400 steps at 2.4 GHz and so 2401 samples, both
  // ends included.
  EXPECT_EQ(getInt("wave/input/length"), 2401);
  const auto values = x("initialwave");
  ASSERT_EQ(values.size(), 2401u);
  for (std::size_t j = 0; j < values.size(); j += 100) {
    EXPECT_NEAR(values[j], static_cast<double>(j) / 2400.0, 1e-12) << j;
  }
  // At this rate both the old two-point vector and the new one of 100 points are shorter than 200
  // samples, so the previous wave of 2401 samples has to survive both writes.
  module->set(path("wave/input/samplingfreq"), 2.4e9);
  module->set(path("wave/input/inputvector"), CoreVectorData(std::vector<double>(100, 1.0)));
  ASSERT_TRUE(waitFor([this] {
    return module->getString(path("wave/input/statusstring")).find("less than 200 samples") != std::string::npos;
  }));
  EXPECT_EQ(x("initialwave").size(), 2401u);
}

TEST_F(PrecompAdvisorModule, device_link_follows_the_sample_clock) {
  module->set(path("bounces/0/delay"), 1e-6);
  module->set(path("device"), std::string("dev1234"));
  emulator.command({{"cmd", "change_node"}, {"path", "/dev1234/system/clocks/sampleclock/freq"}, {"value", 1.8e9}});
  ASSERT_TRUE(waitFor([this] { return getDouble("samplingfreq") == 1.8e9; }, 10s));
  // The delay already snapped is converted, not the 1e-6 once requested: 248 / 2.4e9 * 1.8e9 = 186
  // samples. Starting again from 1e-6 would have given 248.
  ASSERT_TRUE(waitFor([this] { return getDouble("bounces/0/delay") == 186.0 / 1.8e9; }, 10s));
  // The waves follow in a later pass than the parameters.
  const auto startsAt = [this](double t) {
    const auto g = grid("initialwave");
    // The grid may be empty between passes, and front() on an empty vector is undefined.
    return !g.empty() && std::abs(g.front() - t) <= 1e-12 * std::abs(t);
  };
  EXPECT_TRUE(waitFor([&] { return startsAt(-96.0 / 1.8e9); }, 10s)) << grid("initialwave").front();
}

TEST_F(PrecompAdvisorModule, awg_waveforms_load_the_selected_output) {
  // Two channels without markers: words 0, 2, 4, 6 belong to the first output and 1, 3, 5, 7 to
  // the second, which awgindex 3 selects. Full scale is 32767.
  awgWaveforms(R"({"waveforms":[{"channels":"2","length":"4","marker_bits":"0;0"}]})",
               {10, 32767, 20, -32767, 30, 16384, 40, 0});
  module->set(path("wave/input/awgindex"), int64_t{3});
  module->set(path("device"), std::string("dev1234"));
  module->set(path("wave/input/source"), int64_t{2});
  ASSERT_TRUE(waitFor([this] { return grid("initialwave").size() == 4; }, 10s));
  EXPECT_THAT(x("initialwave"), ::testing::ElementsAre(1.0, -1.0, 16384.0 / 32767.0, 0.0));
  // The length node is held at its minimum of 200 although the loaded wave has 4 samples.
  EXPECT_EQ(getInt("wave/input/length"), 200);
  // With markers every third word is a marker.
  awgWaveforms(R"({"waveforms":[{"channels":2,"length":4,"marker_bits":"1;1"}]})", {1, 2, 3, 4, 5, 6});
  // Six words in frames of three give two samples, whatever length the descriptor states; the
  // second output is words 2 and 5.
  ASSERT_TRUE(waitFor([this] { return grid("initialwave").size() == 2; }, 10s));
  EXPECT_THAT(x("initialwave"), ::testing::ElementsAre(2.0 / 32767.0, 5.0 / 32767.0));
}

TEST_F(PrecompAdvisorModule, bad_descriptors_are_logged_and_the_module_still_answers) {
  // Three words arrive although the descriptor announces four; the wave gets the three.
  awgWaveforms(R"({"waveforms":[{"channels":"1","length":"4","marker_bits":"0"}]})", {7, 8, 9});
  module->set(path("wave/input/awgindex"), int64_t{2});
  module->set(path("device"), std::string("dev1234"));
  module->set(path("wave/input/source"), int64_t{2});
  ASSERT_TRUE(waitFor([this] { return grid("initialwave").size() == 3; }, 10s));
  // Kept for comparison: none of the rejected descriptors below may alter the loaded wave.
  const auto loaded = x("initialwave");
  // One sample above the longest length of 10,000,000.
  awgWaveforms(R"({"waveforms":[{"channels":"1","length":"10000001","marker_bits":"0"}]})", {1});
  ASSERT_TRUE(waitFor([this] { return logs.countContaining("AWG wave is too long") > 0; }, 10s));
  EXPECT_EQ(x("initialwave"), loaded);
  // The channel count is absent, so the frame size cannot be worked out.
  awgWaveforms(R"({"waveforms":[{"length":"4","marker_bits":"0"}]})", {1});
  ASSERT_TRUE(waitFor([this] { return logs.countContaining("ignoring an AWG waveform descriptor") > 0; }, 10s));
  // The largest unsigned 64-bit value: adding one marker word to it would wrap the frame size to
  // 0.
  awgWaveforms(R"({"waveforms":[{"channels":"18446744073709551615","length":"4","marker_bits":"1"}]})", {1});
  ASSERT_TRUE(waitFor([this] { return logs.countContaining("ignoring an AWG waveform of") > 0; }, 10s));
  awgWaveforms(R"({"waveforms":[]})", {1});
  ASSERT_TRUE(waitFor([this] { return logs.count(logging::Severity::warning, "No AWG waves on the device.") > 0; },
                      10s));
  awgWaveforms(R"({"waveforms":[)", {1});
  ASSERT_TRUE(waitFor([this] { return logs.countContaining("Error parsing JSON:") > 0; }, 10s));
  EXPECT_EQ(x("initialwave"), loaded);
  module->set(path("wave/input/source"), int64_t{0});
  // Computing still works after all the refusals, and the step has 200 points because loading the
  // short AWG wave had set the length to its minimum.
  ASSERT_TRUE(waitFor([this] { return grid("initialwave").size() == 200; }, 10s));
}

}  // namespace
}  // namespace vornak
