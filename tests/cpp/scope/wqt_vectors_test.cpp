/*
 * Scope vectors with their binary extra header are fed to a NodeDataProcessor in time mode and in
 * FFT mode. scopeVector packs the values and header fields into bytes, feed() wraps a batch in a
 * node data holder, and the checks read the newest record. Complex input becomes two channels in
 * time mode or one two-sided spectrum in FFT mode, and real input becomes a half spectrum. The
 * later tests cover batches, averaging between vectors, refused input and sequence numbers.
 */
#include <complex>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "modules/scope/node_data_processor.hpp"
#include "qvInterface/qvCore/poll/NodeData.hpp"
#include "scope/scope_test_support.hpp"
#include "support/log_records.hpp"
#include "utils/version/sem_ver.hpp"

namespace vornak::test {
namespace {

// A scope vector as the poll pipeline delivers it: physical values and the extra header of
// version 0.2.
template <class T>
WqtScopeVectorData scopeVector(const std::vector<T>& values, std::uint32_t code, std::uint32_t segments,
                               std::uint64_t sampleTimestamp = 5000, std::uint32_t dt = 4) {
  CoreVectorData::Bytes payload(values.size() * sizeof(T));
  std::memcpy(payload.data(), values.data(), payload.size());
  CoreVectorData::Bytes header(64, 0);
  // Copies the raw bytes of a value to a fixed offset, so the argument's type sets the width of
  // the field. Passing an int where a 64-bit or double field is meant would leave part of it zero.
  auto put = [&](std::size_t at, const auto& value) { std::memcpy(header.data() + at, &value, sizeof value); };
  put(0, sampleTimestamp);
  put(8, dt);
  // The tests find these fields again in the record: the double at 24 as centerFrequency, the
  // stamp at 32 as triggertimestamp and the number at 40 as channelinput.
  put(16, 1.0);
  put(24, 2.5e6);
  put(32, sampleTimestamp + 100);
  put(40, std::uint32_t{3});
  put(48, segments);
  WqtScopeVectorData vector;
  vector.assign(sampleTimestamp, 0, code, std::move(payload), std::move(header), SemVer{0, 2, 0});
  return vector;
}

// Real and imaginary parts follow different curves, so swapped channels would show up in the
// checks.
std::vector<std::complex<double>> complexRamp(std::size_t n) {
  std::vector<std::complex<double>> values(n);
  for (std::size_t i = 0; i < n; ++i) {
    values[i] = {0.001 * static_cast<double>(i), std::sin(0.1 * static_cast<double>(i))};
  }
  return values;
}

struct VectorBench : ScopeBench {
  detail::DeviceTimes deviceTimes;
  detail::NodeDataProcessor source{target, settings, deviceTimes, QV_API_LEVEL6, tracker, names, 0.25e-6};

  bool feed(std::vector<WqtScopeVectorData> vectors) {
    NodeDataHolder<WqtScopeVectorData> data("/dev8/scopes/0/wave", std::move(vectors));
    return source.process(data);
  }
};

TEST(ScopeVectors, a_complex_vector_in_time_mode_gives_two_channels_per_segment_grid) {
  VectorBench bench;
  const auto values = complexRamp(2000);
  EXPECT_TRUE(bench.feed({scopeVector(values, QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE, 2)}));
  const CoreScopeWave& record = bench.newestRecord();
  EXPECT_EQ(record.channelCount, 2u);
  // totalsamples covers both segments together, while a grid row holds the 2000 / 2 = 1000 samples
  // of one segment.
  EXPECT_EQ(record.totalsamples, 2000u);
  EXPECT_EQ(record.totalsegments, 2u);
  EXPECT_EQ(bench.newestHeader().gridcols, 1000u);
  EXPECT_EQ(bench.newestHeader().gridrows, 2u);
  EXPECT_TRUE(isFinished(bench.newestHeader()));
  EXPECT_EQ(record.channelenable, (std::array<std::uint8_t, 4>{1, 1, 0, 0}));
  EXPECT_EQ(record.channelinput[0], 3);
  // The record is stamped one step past its last sample: 5000 + 2000 samples of 4 ticks = 13000.
  EXPECT_EQ(record.timestamp, 5000u + 2000u * 4u);
  EXPECT_EQ(record.triggertimestamp, 5100u);
  EXPECT_DOUBLE_EQ(record.centerFrequency, 2.5e6);
  EXPECT_FLOAT_EQ(record.floatData[1999], static_cast<float>(values[1999].real()));
  // The real parts fill indexes 0 to 1999 and the imaginary parts follow from 2000.
  EXPECT_FLOAT_EQ(record.floatData[2000 + 7], static_cast<float>(values[7].imag()));
}

TEST(ScopeVectors, a_complex_vector_in_fft_mode_gives_shifted_spectra_on_channel_two) {
  VectorBench bench;
  bench.settings.mode = 3;
  bench.settings.averagerWeight = 1;
  std::vector<std::complex<double>> values(2000);
  for (std::size_t i = 0; i < values.size(); ++i) {
    // A tone of 16 cycles in 512 samples falls exactly on a bin. The phase starts again every 1000
    // samples, so both segments hold the same signal.
    values[i] = std::polar(1.0, 2.0 * M_PI * 16.0 * static_cast<double>(i % 1000) / 512.0);
  }
  bench.feed({scopeVector(values, QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE, 2)});
  const CoreScopeWave& record = bench.newestRecord();
  EXPECT_EQ(record.channelenable, (std::array<std::uint8_t, 4>{0, 0, 1, 0}));
  EXPECT_EQ(record.channelmath[2], 6);
  // Each segment of 1000 samples gives 512 bins, the largest power of two that fits, and two
  // segments make 1024.
  ASSERT_EQ(record.floatData.size(), 1024u);
  // Negative frequencies first: bin +16 of each segment sits at 256 + 16.
  for (std::size_t segment = 0; segment < 2; ++segment) {
    EXPECT_NEAR(record.floatData[segment * 512 + 256 + 16], 1.0, 1e-5);
    // The bin at -16 must be empty. A mirrored spectrum, or one built from the real part alone,
    // would put energy there.
    EXPECT_NEAR(record.floatData[segment * 512 + 256 - 16], 0.0, 1e-5);
  }
}

TEST(ScopeVectors, a_real_vector_in_fft_mode_gives_half_spectra_per_segment) {
  VectorBench bench;
  bench.settings.mode = 3;
  std::vector<double> values(3000, 0.5);
  bench.feed({scopeVector(values, QV_VECTOR_ELEMENT_TYPE_DOUBLE, 3)});
  const CoreScopeWave& record = bench.newestRecord();
  // The value is 2, a plain spectrum, although the averaging weight was left at its default; the
  // block-based FFT reports 3 there.
  EXPECT_EQ(record.channelmath[2], 2);
  // Each segment has 3000 / 3 = 1000 samples, of which 512 are transformed. Real input needs only
  // half of the bins, so each segment gives 256.
  ASSERT_EQ(record.floatData.size(), 3u * 256u);
  // Index 512 is bin 0 of the third segment and shows the mean of its constant signal.
  EXPECT_FLOAT_EQ(record.floatData[512], 0.5f);
}

TEST(ScopeVectors, only_the_newest_vector_of_a_batch_is_recorded) {
  VectorBench bench;
  std::vector<WqtScopeVectorData> batch;
  for (double level : {1.0, 2.0, 3.0}) {
    batch.push_back(scopeVector(std::vector<double>(10, level), QV_VECTOR_ELEMENT_TYPE_DOUBLE, 1));
  }
  bench.feed(std::move(batch));
  EXPECT_EQ(bench.target->size(), 1u);
  // The older vectors must not enter the average either. Averaged in turn, 1, 2 and 3 would give
  // about 1.51 at weight 10 instead of 3.
  EXPECT_FLOAT_EQ(bench.newestRecord().floatData[0], 3.0f);
}

TEST(ScopeVectors, time_data_is_averaged_across_vectors) {
  VectorBench bench;
  bench.feed({scopeVector(std::vector<double>(4, 0.0), QV_VECTOR_ELEMENT_TYPE_DOUBLE, 1)});
  bench.feed({scopeVector(std::vector<double>(4, 11.0), QV_VECTOR_ELEMENT_TYPE_DOUBLE, 1)});
  // At a factor of 2/11 the second vector moves the average from 0 to 11 * 2/11 = 2.
  EXPECT_FLOAT_EQ(bench.newestRecord().floatData[0], 2.0f);
  EXPECT_EQ(bench.source.numRecords(), 2u);
}

TEST(ScopeVectors, vectors_the_processor_cannot_take_are_refused_or_skipped) {
  LogRecords log;
  VectorBench bench;
  // Input with nothing to record is skipped with a warning and a false result, whereas an element
  // type that cannot be handled raises an exception. None of the three leaves a record behind.
  EXPECT_FALSE(bench.feed({}));
  EXPECT_FALSE(bench.feed({scopeVector(std::vector<double>(4, 1.0), QV_VECTOR_ELEMENT_TYPE_DOUBLE, 0)}));
  EXPECT_TRUE(bench.target->empty());
  EXPECT_EQ(log.count(logging::Severity::warning, "Empty batch of scope vectors skipped."), 1u);
  EXPECT_EQ(log.count(logging::Severity::warning, "Scope vector without segments skipped."), 1u);
  try {
    bench.feed({scopeVector(std::vector<float>(4, 1.0f), QV_VECTOR_ELEMENT_TYPE_FLOAT, 1)});
    FAIL() << "a float vector was taken";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Unsupported data element type in WqtDataProcessor.");
  }
  EXPECT_TRUE(bench.target->empty());
}

TEST(ScopeVectors, sequence_numbers_count_up_across_records) {
  VectorBench bench;
  bench.feed({scopeVector(std::vector<double>(4, 1.0), QV_VECTOR_ELEMENT_TYPE_DOUBLE, 1)});
  // The first number is read from the record, so the test depends on the step between records and
  // not on where counting starts.
  const std::uint32_t first = bench.newestRecord().sequencenumber;
  bench.feed({scopeVector(std::vector<double>(4, 1.0), QV_VECTOR_ELEMENT_TYPE_DOUBLE, 1)});
  EXPECT_EQ(bench.newestRecord().sequencenumber, first + 1);
}

}  // namespace
}  // namespace vornak::test
