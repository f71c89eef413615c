/*
 * Checks the FFT stage of the data acquisition, both by direct calls and as a running thread.
 * Direct calls to process fill in the requests stored inside a record, and the tests then read
 * sizes, factors and spectra back from those same requests. In the threaded tests records go in
 * through the processing queue and come out of the ready queue. Failing requests must be logged
 * without holding up their record.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <complex>
#include <thread>
#include <vector>

#include "daq/daq_reference.inc"
#include "daq/daq_test_support.hpp"
#include "modules/daq/fft_calc.hpp"
#include "support/console_log_capture.hpp"
#include "threading/exception_carrier.hpp"

namespace vornak::detail {
namespace {

using test::fft512HannComplex;
using test::rfft512Hann;

using namespace std::chrono_literals;

void expectSpectrum(const std::vector<std::complex<double>>& actual,
                    const std::vector<std::complex<double>>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  // The error bound follows the largest expected bin. Bins close to zero consist mostly of
  // rounding error and could not meet a bound relative to themselves.
  double scale = 0.0;
  for (const auto& z : expected) {
    scale = std::max(scale, std::abs(z));
  }
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_LE(std::abs(actual[i] - expected[i]), 1e-12 * scale) << i;
  }
}

// A record of one node with the grid's points and one FFT request of the given source.
TriggerMetaDataPtr recordWith(std::uint64_t points, SourceSel_enum source,
                              FftWindowType window = FftWindowType::Hann) {
  auto record = std::make_shared<TriggerMetaData>(TriggerTime{}, 8, 0.0);
  NodeTrigMetaData& node = record->getByPath("/dev1/demods/0/sample", 2, points);
  const auto values = test::lcgValues(2 * points);
  // The first half of the values fills signal 0 and the second half signal 1, so one sequence
  // supplies both parts of a complex input.
  std::copy_n(values.begin(), points, node.getResampledBuffer()[0].begin());
  std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(points), points, node.getResampledBuffer()[1].begin());
  // A complex source takes its second part from signal 1, while a real one names signal 0 twice.
  node.addFFTReq("xiy", 1e-8, 8, 0, source == SOURCE_SEL_COMPLEX ? 1 : 0, source, window, 1e-3, 4, 0.0);
  return record;
}

// Looks at the first node alone, which suits records built by recordWith. A missing request makes
// at() throw.
const FFTMetaData& requestOf(const TriggerMetaDataPtr& record) {
  return record->getNodesMap().begin()->second->getFFTReqs().at("xiy");
}

class FftThread : public ::testing::Test {
protected:
  // Members are built in this order and destroyed in reverse, so the carrier and the queues exist
  // before the calculator that receives them and outlast the fixture's hold on it.
  threading::ExceptionCarrier carrier{10};
  MetaDataQueuePair queues;
  std::shared_ptr<FFTCalc> calc = FFTCalc::makeShared(carrier, queues);
};

TEST_F(FftThread, a_real_grid_of_512_points_gives_the_windowed_numpy_spectrum) {
  const auto record = recordWith(512, SOURCE_SEL_REAL);
  calc->process(*record);
  const FFTMetaData& request = requestOf(record);
  EXPECT_EQ(request.getFFTSize(), 512u);
  // A real input has a symmetric spectrum, which leaves 512 / 2 + 1 bins.
  EXPECT_EQ(request.getResultSize(), 257u);
  // The factor undoes the number of points and the damping by the window.
  EXPECT_DOUBLE_EQ(request.getFFTFactor(), 1.0 / (HannWindow(512).gain() * 512));
  EXPECT_EQ(request.getNENBW(), HannWindow(512).nenbw());
  expectSpectrum(request.getFFTResult(), rfft512Hann);
}

TEST_F(FftThread, a_complex_grid_gives_the_two_sided_spectrum) {
  // x + iy with x the first and y the second 512 test values, as in the reference.
  const auto record = recordWith(512, SOURCE_SEL_COMPLEX);
  calc->process(*record);
  const FFTMetaData& request = requestOf(record);
  EXPECT_EQ(request.getFFTSize(), 512u);
  EXPECT_EQ(request.getResultSize(), 511u);
  expectSpectrum(request.getFFTResult(), fft512HannComplex);
}

TEST_F(FftThread, sizes_follow_the_grid_and_the_preview) {
  // 300 points are cut to the largest power of two that fits, 256, which gives 129 bins.
  const auto uneven = recordWith(300, SOURCE_SEL_REAL);
  calc->process(*uneven);
  EXPECT_EQ(requestOf(uneven).getFFTSize(), 256u);
  EXPECT_EQ(requestOf(uneven).getResultSize(), 129u);
  EXPECT_EQ(requestOf(uneven).getFFTResult().size(), 129u);

  const auto preview = recordWith(1024, SOURCE_SEL_COMPLEX);
  NodeTrigMetaData& node = *preview->getNodesMap().begin()->second;
  // The preview settings must be in place before process, which derives the sizes from them. A
  // length of 100 gives a transform of 64, and 1024 / 64 = 16 is the subsampling. The result size
  // still describes the full grid, 1024 - 1, although the spectrum holds 64 values.
  node.setPreview(true);
  node.setPreviewLength(100);
  calc->process(*preview);
  EXPECT_EQ(requestOf(preview).getFFTSize(), 64u);
  EXPECT_EQ(requestOf(preview).getSubSampling(), 16u);
  EXPECT_EQ(requestOf(preview).getResultSize(), 1023u);
  EXPECT_EQ(requestOf(preview).getFFTResult().size(), 64u);
}

TEST(UnwrapPhase, jumps_beyond_pi_count_as_wraps) {
  // The jump from 3 to -3 is -6, beyond -pi, so 2 pi is added. The same offset carries over to the
  // next value, which becomes -2.9 + 2 pi.
  std::vector<double> phases{3.0, -3.0, -2.9};
  unwrapPhase(phases);
  EXPECT_EQ(phases[0], 3.0);
  EXPECT_NEAR(phases[1], 3.283185307179586, 1e-15);
  EXPECT_NEAR(phases[2], 3.383185307179586, 1e-15);
}

TEST_F(FftThread, a_phase_source_loses_its_straight_line_before_the_transform) {
  // A pure ramp with wraps: after unwrapping and detrending nothing is left.
  auto record = std::make_shared<TriggerMetaData>(TriggerTime{}, 8, 0.0);
  NodeTrigMetaData& node = record->getByPath("/dev1/demods/0/sample", 1, 64);
  // Steps of 0.4 stay well below pi, so each wrap can be recognised. The ramp reaches 25.2 and
  // wraps several times.
  for (std::size_t i = 0; i < 64; ++i) {
    node.getResampledBuffer()[0][i] = std::remainder(0.4 * static_cast<double>(i), 6.283185307179586);
  }
  node.addFFTReq("theta", 1e-8, 8, 0, 0, SOURCE_SEL_PHASE, FftWindowType::Rectangular, 1e-3, 4, 0.0);
  calc->process(*record);
  for (const auto& z : node.getFFTReqs().at("theta").getFFTResult()) {
    EXPECT_LT(std::abs(z), 1e-10);
  }
}

TEST_F(FftThread, every_record_reaches_the_ready_queue_also_when_a_spectrum_fails) {
  test::LogCapture log;
  calc->start();
  // The window value 7 is not a known one, so this request has to fail inside the transform.
  auto record = recordWith(256, SOURCE_SEL_REAL, static_cast<FftWindowType>(7));
  NodeTrigMetaData& node = *record->getNodesMap().begin()->second;
  // Signal 1 exists and signal 5 does not, so the record mixes one good request with two that fail
  // for different reasons. Requests are added before the push because the thread may work on the
  // record from then on.
  node.addFFTReq("y", 1e-8, 8, 1, 0, SOURCE_SEL_REAL, FftWindowType::Rectangular, 1e-3, 4, 0.0);
  node.addFFTReq("z", 1e-8, 8, 5, 0, SOURCE_SEL_REAL, FftWindowType::Rectangular, 1e-3, 4, 0.0);
  queues.processing->push(record, 5);
  // This record has no nodes and must still come through, after the first one.
  queues.processing->push(std::make_shared<TriggerMetaData>(TriggerTime{2, 0}, 8, 0.0), 5);

  std::vector<TriggerMetaDataPtr> ready;
  // The deadline turns a lost record into a failed test instead of an endless wait.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (ready.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    if (auto next = queues.ready->pop()) {
      ready.push_back(next);
    } else {
      std::this_thread::sleep_for(1ms);
    }
  }
  // The entries below are indexed, so the test stops here if a record is missing.
  ASSERT_EQ(ready.size(), 2u);
  EXPECT_EQ(ready[0], record);
  EXPECT_EQ(ready[1]->triggerTime().timestamp, 2u);
  EXPECT_TRUE(node.getFFTReqs().at("xiy").getFFTResult().empty());
  // The valid request in the same record is still calculated, with 256 / 2 + 1 bins.
  EXPECT_EQ(node.getFFTReqs().at("y").getFFTResult().size(), 129u);
  EXPECT_TRUE(node.getFFTReqs().at("z").getFFTResult().empty());
  // The size is set even for a request whose transform is skipped.
  EXPECT_EQ(node.getFFTReqs().at("z").getFFTSize(), 256u);
  EXPECT_TRUE(log.contains("Source signal index out of bounds. Skipped FFT calculation.")) << log.text();
  EXPECT_TRUE(log.contains("Unknown FFT window function.")) << log.text();
  // These failures end in the log and are not passed on through the carrier.
  EXPECT_EQ(carrier.popException(), nullptr);
  EXPECT_NO_THROW(calc->stop());
}

TEST_F(FftThread, stop_ends_a_thread_waiting_for_records) {
  calc->start();
  // Gives the thread time to reach its wait on the empty queue, so that stop has to wake it.
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(calc->isRunning());
  EXPECT_NO_THROW(calc->stop());
  EXPECT_FALSE(calc->isRunning());
  TriggerMetaDataPtr taken;
  // With a timeout of zero the answer shows the state of the queue at once, which is closed and
  // not merely empty.
  EXPECT_EQ(queues.processing->tryPopFor(taken, std::chrono::microseconds(0)), threading::ChannelStatus::closed);
}

}  // namespace
}  // namespace vornak::detail
