/*
 * Checks the binary calibration blob from both sides: which bytes calibTracesToBlob puts where,
 * and what parseCalibTraceBlob accepts, refuses or fills in. Sample data goes through toBlob; the
 * tests then look at single fields with readAt, damage them with writeAt, or parse the bytes into
 * a second CalibTraces and compare. Positions depend on each other: the header length at byte 8
 * places the first trace record, and the second word of that record places its point table. Tests
 * that count log messages create LogRecords before the parse they watch.
 */
#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "calib_test_data.hpp"
#include "foundation/Exception.hpp"
#include "modules/impedance/calibration_data.hpp"
#include "support/log_records.hpp"
#include "support/message_of.hpp"

namespace vornak {
namespace {

using test::readAt;
using test::writeAt;
using Bytes = std::vector<std::uint8_t>;

Bytes toBlob(const CalibTraces& data) {
  Bytes blob;
  data.calibTracesToBlob(blob);
  return blob;
}

using test::messageOf;

// Parses into a local object that is thrown away, so this serves only to see the failure text.
// Tests that also look at the resulting traces call the parser themselves.
std::string readFailure(const Bytes& blob) {
  CalibTraces data;
  return messageOf([&] { data.parseCalibTraceBlob(blob); });
}

TEST(CalibrationBlobWriter, one_trace_lays_out_as_the_instrument_expects) {
  const auto data = test::oneTraceData(2);
  const Bytes blob = toBlob(data);
  // 820 = 8 bytes of size and version + 432 of header + 164 of record and condition data + 8 for
  // point count and point size + 2 points of 104 bytes.
  ASSERT_EQ(blob.size(), 820u);
  EXPECT_EQ(readAt<std::uint32_t>(blob, 0), 820u);
  EXPECT_EQ(readAt<std::uint32_t>(blob, 4), 1u);
  // The header length is counted from byte 8, its own word included, so 8 + 432 = 440 is where the
  // first trace record begins.
  EXPECT_EQ(readAt<std::uint32_t>(blob, 8), 432u);
  EXPECT_EQ(readAt<std::uint32_t>(blob, 12), 7u);
  EXPECT_EQ(readAt<std::uint32_t>(blob, 16), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob.data() + 24)), "dev1");
  // With no compensation delays the first limit table follows directly: its pair count is at 168,
  // its eight pairs of 16 bytes start at 176, and 176 + 128 = 304 holds the count of the second
  // table.
  EXPECT_EQ(readAt<std::uint32_t>(blob, 168), 8u);
  EXPECT_EQ(readAt<double>(blob, 176), 0.01);
  EXPECT_EQ(readAt<std::uint32_t>(blob, 304), 8u);
  // The trace record at 440: end, point table, then the condition block at 476.
  EXPECT_EQ(readAt<std::uint32_t>(blob, 440), 820u);
  EXPECT_EQ(readAt<std::uint32_t>(blob, 444), 604u);
  EXPECT_EQ(readAt<std::uint32_t>(blob, 456), 1u);  // nv
  EXPECT_EQ(readAt<float>(blob, 460), 3.0f);
  EXPECT_EQ(readAt<std::uint32_t>(blob, 468), 1u);  // ni
  EXPECT_EQ(readAt<double>(blob, 476), data.traces[0].shortRL.first);
  EXPECT_EQ(readAt<float>(blob, 476 + 52), 1.0f);
  EXPECT_EQ(readAt<double>(blob, 476 + 112), data.traces[0].load2TRC.first);
  EXPECT_EQ(readAt<std::uint32_t>(blob, 604), 2u);
  EXPECT_EQ(readAt<std::uint32_t>(blob, 608), 104u);
  // 612 is the first point and 612 + 104 the second. A point is a frequency of 8 bytes and six
  // complex values of 16, which puts load2TData last, at offset 88.
  EXPECT_EQ(readAt<double>(blob, 612 + 104), 200.0);
  EXPECT_EQ(readAt<double>(blob, 612 + 104 + 88), data.traces[0].load2TData[1].real());
}

TEST(CalibrationBlobWriter, compensation_delays_move_the_traces_and_no_traces_write_nothing) {
  auto data = test::oneTraceData(2);
  data.header.compDelay = {1e-9, 2e-9};
  const Bytes blob = toBlob(data);
  EXPECT_EQ(readAt<std::uint32_t>(blob, 8), 448u);
  // The two delays take 16 bytes from 168 on, so the second one sits at 176, where the first limit
  // value is when there are no delays. The header grows from 432 to 448 by the same 16 bytes.
  EXPECT_EQ(readAt<double>(blob, 176), 2e-9);
  EXPECT_EQ(blob.size(), 836u);
  // Without traces the writer must leave the caller's buffer as it is; clearing it would also fail
  // here.
  Bytes untouched = {1, 2, 3};
  CalibTraces{}.calibTracesToBlob(untouched);
  EXPECT_EQ(untouched, (Bytes{1, 2, 3}));
}

TEST(CalibrationBlobWriter, long_texts_fill_their_field_without_terminator) {
  auto data = test::oneTraceData(1);
  // The comment is cut from 40 to 32 characters and the device from 11 to 8. Such a text fills its
  // field with no zero behind it, so the reader has to stop at the field width.
  data.header.comment = std::string(40, 'c');
  data.header.device = "dev12345678";
  CalibTraces read;
  read.parseCalibTraceBlob(toBlob(data));
  EXPECT_EQ(read.header.comment, std::string(32, 'c'));
  EXPECT_EQ(read.header.device, "dev12345");
}

TEST(CalibrationBlobWriter, header_is_sized_to_the_frequency_limit_tables) {
  auto data = test::oneTraceData(1);
  data.header.freqLimit4T = {{1e-3, 5e5}};
  data.header.freqLimit2T = {};
  const Bytes blob = toBlob(data);
  // The part without pairs takes 176 bytes and each pair 16, so one pair gives 192. Two tables of
  // eight pairs give 176 + 256 = 432, the length seen in the other tests.
  EXPECT_EQ(readAt<std::uint32_t>(blob, 8), 176u + 16u);
  CalibTraces read;
  read.parseCalibTraceBlob(blob);
  EXPECT_EQ(read.header.freqLimit4T, data.header.freqLimit4T);
  EXPECT_TRUE(read.header.freqLimit2T.empty());
  // The trace is found only if the reader goes by the stored header length and not by a fixed 432.
  ASSERT_EQ(read.traces.size(), 1u);
}

TEST(CalibrationBlobRoundTrip, every_field_reads_back) {
  auto data = test::oneTraceData(4);
  // Two ranges in each list make this record longer than the first one, so the two traces cannot
  // be read with one fixed record size.
  data.traces.push_back(test::measuredTrace(4, {1.0f, 0.1f}, {1e-3f, 1e-4f}));
  data.traces[1].flags = 0x4021;
  data.traces[1].outputChannel = 1;
  data.traces[1].extCurrentGain = 0.5f;
  data.header.time = "2026/12/14 10:00:00";
  data.header.lastInternalCalib = "yesterday";
  data.header.start = 80;
  data.header.stop = 1e7;
  data.header.compDelay = {3e-9};
  CalibTraces read;
  read.parseCalibTraceBlob(toBlob(data));
  EXPECT_EQ(read.header.mode, data.header.mode);
  EXPECT_EQ(read.header.time, data.header.time);
  EXPECT_EQ(read.header.lastInternalCalib, "yesterday");
  EXPECT_EQ(read.header.start, 80);
  EXPECT_EQ(read.header.points, 4);
  EXPECT_EQ(read.header.compDelay, data.header.compDelay);
  EXPECT_EQ(read.header.freqLimit2T, data.header.freqLimit2T);
  ASSERT_EQ(read.traces.size(), 2u);
  for (std::size_t t = 0; t < 2; ++t) {
    const auto& a = data.traces[t];
    const auto& b = read.traces[t];
    EXPECT_EQ(b.flags, a.flags);
    EXPECT_EQ(b.voltageRanges, a.voltageRanges);
    EXPECT_EQ(b.currentRanges, a.currentRanges);
    EXPECT_EQ(b.outputChannel, a.outputChannel);
    EXPECT_EQ(b.extCurrentGain, a.extCurrentGain);
    EXPECT_EQ(b.currentOffset, a.currentOffset);
    EXPECT_EQ(b.open2TRC, a.open2TRC);
    EXPECT_EQ(b.frequency, a.frequency);
    EXPECT_EQ(b.shortData, a.shortData);
    EXPECT_EQ(b.commonModeData, a.commonModeData);
    EXPECT_EQ(b.load2TData, a.load2TData);
    // Parsing also prepares the interpolation slopes. That needs at least two points; these traces
    // have four.
    EXPECT_FALSE(b.short2TInterpolator.slopes.empty());
  }
  // And the blob of what was read is the same blob.
  read.header.currentInput = 0;
  EXPECT_EQ(toBlob(read), toBlob(data));
}

TEST(CalibrationBlobReader, refuses_blobs_by_size_and_version) {
  test::LogRecords logs;
  const Bytes good = toBlob(test::oneTraceData(2));
  struct Case {
    std::function<Bytes()> make;
    const char* failure;
  };
  // The 100 zero bytes with a matching size carry version 0 and are expected to fail at the
  // header, so version 0 passes the version check while 2 does not. In the last case three points
  // would end at 612 + 3 * 104 = 924, past the record end of 820.
  const Case cases[] = {
      {[] { return Bytes(7, 0); }, "Calibration blob is missing size and version."},
      {[&] { auto b = good; writeAt<std::uint32_t>(b, 0, 819); return b; }, "Illegal length of calibration blob."},
      {[&] { auto b = good; writeAt<std::uint32_t>(b, 4, 2); return b; },
       "Calibration format is not yet supported by current software."},
      {[] { Bytes b(100, 0); writeAt<std::uint32_t>(b, 0, 100); return b; },
       "Calibration format does not contain a header."},
      {[&] { auto b = good; writeAt<std::uint32_t>(b, 440, 0); return b; },
       "Calibration format does not contain block length."},
      {[&] { auto b = good; writeAt<std::uint32_t>(b, 444, 0); return b; },
       "Calibration format does not contain block length."},
      // A point table that begins inside the condition part.
      {[&] { auto b = good; writeAt<std::uint32_t>(b, 444, 500); return b; }, "Illegal trace condition end address."},
      {[&] { auto b = good; writeAt<std::uint32_t>(b, 604, 3); return b; }, "Illegal trace end address."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readFailure(c.make()), c.failure);
  }
  EXPECT_EQ(logs.count(logging::Severity::debug, "Size of data = 820 different from size value in blob = 819."), 1u);
}

TEST(CalibrationBlobReader, counts_and_offsets_beyond_the_blob_never_read_past_it) {
  const Bytes good = toBlob(test::oneTraceData(2));
  // Each entry overwrites one 32-bit word at the given offset. Some values are chosen to overflow:
  // 0x40000000 voltage ranges of 4 bytes make 2^32, which wraps to 0 in 32-bit arithmetic and
  // would slip through a size check done that way.
  const std::vector<std::pair<std::size_t, std::uint32_t>> corruptions = {
      {8, 5000},           // header length beyond the blob
      {16, 1000000},       // more records than there are
      {160, 0x10000000},   // compensation delays
      {168, 0x0fffffff},   // pairs of the first table
      {440, 0x7fffffff},   // record end
      {444, 0x7fffffff},   // point table
      {456, 0x40000000},   // voltage ranges
      {604, 0xffffffff},   // points
      {608, 0},            // point size
      {608, 0xffffffff},   // point size
  };
  for (const auto& [offset, value] : corruptions) {
    auto blob = good;
    writeAt<std::uint32_t>(blob, offset, value);
    CalibTraces data;
    // Throwing and carrying on are both accepted here. What must hold in either case is that no
    // more traces appear than the one that was written.
    try {
      data.parseCalibTraceBlob(blob);
    } catch (const Exception&) {
    }
    EXPECT_LE(data.traces.size(), 1u) << offset;
  }
  // A blob cut short with its size field adjusted.
  auto cut = good;
  // The first point would end at 612 + 104 = 716, so 700 bytes do not hold even one. With the size
  // field adjusted the total length matches, and a later check has to refuse the blob.
  cut.resize(700);
  writeAt<std::uint32_t>(cut, 0, 700);
  EXPECT_NE(readFailure(cut), "no exception");
}

TEST(CalibrationBlobReader, internal_low_current_ranges_read_the_series_impedance) {
  auto data = test::oneTraceData(3);
  // The replacement by 800 ohms needs both conditions: internal mode and a current range as low as
  // 1e-6. Changing either one, to sol or to 1e-5, must bring the stored short2TData back.
  data.traces[0].currentRanges = {1e-6f};
  data.header.mode = ImpedanceCalibMode::internal;
  CalibTraces internal;
  internal.parseCalibTraceBlob(toBlob(data));
  for (const auto& v : internal.traces.at(0).short2TData) {
    EXPECT_EQ(v, std::complex<double>(800, 0));
  }
  data.header.mode = ImpedanceCalibMode::sol;
  CalibTraces user;
  user.parseCalibTraceBlob(toBlob(data));
  EXPECT_EQ(user.traces.at(0).short2TData, data.traces[0].short2TData);
  data.header.mode = ImpedanceCalibMode::internal;
  data.traces[0].currentRanges = {1e-5f};
  CalibTraces higher;
  higher.parseCalibTraceBlob(toBlob(data));
  EXPECT_EQ(higher.traces.at(0).short2TData, data.traces[0].short2TData);
}

// Rewrites a blob of one trace into an older layout: shorter header and/or shorter point records.
Bytes olderLayout(const Bytes& blob, std::uint32_t headerLength, std::uint32_t pointSize) {
  const std::uint32_t oldHeaderLength = readAt<std::uint32_t>(blob, 8);
  Bytes out(blob.begin(), blob.begin() + 8 + headerLength);
  writeAt<std::uint32_t>(out, 8, headerLength);
  const std::size_t record = 8 + oldHeaderLength;
  const std::uint32_t pointTable = readAt<std::uint32_t>(blob, record + 4);
  const std::uint32_t points = readAt<std::uint32_t>(blob, pointTable);
  // Dropping header bytes moves everything behind it forward. From 432 to 144 the shift is 288, so
  // a point table at 604 ends up at 316.
  const std::size_t shift = oldHeaderLength - headerLength;
  // Takes the record, its condition data and the two words for point count and point size in one
  // piece; the points follow one by one because each may be shortened.
  out.insert(out.end(), blob.begin() + record, blob.begin() + pointTable + 8);
  for (std::uint32_t i = 0; i < points; ++i) {
    const auto begin = blob.begin() + pointTable + 8 + 104 * i;
    out.insert(out.end(), begin, begin + pointSize);
  }
  const std::size_t newRecord = 8 + headerLength;
  // The record end and the total size come from out.size(), so they can only be written once the
  // points are appended. For 3 points, header 144 and point size 104 that is 152 + 172 + 312 =
  // 636.
  writeAt<std::uint32_t>(out, newRecord, static_cast<std::uint32_t>(out.size()));
  writeAt<std::uint32_t>(out, newRecord + 4, static_cast<std::uint32_t>(pointTable - shift));
  writeAt<std::uint32_t>(out, pointTable - shift + 4, pointSize);
  writeAt<std::uint32_t>(out, 0, static_cast<std::uint32_t>(out.size()));
  return out;
}

TEST(CalibrationBlobReader, older_layouts_fall_back_to_defaults) {
  auto data = test::oneTraceData(3);
  test::LogRecords logs;
  data.header.freqLimit4T[0] = {0.5, 5.0};
  data.header.start = 42.0;
  const Bytes blob = toBlob(data);

  CalibTraces shortHeader;
  // Preset to a value that differs from the 42 in the blob, to show that a field beyond the short
  // header keeps what the object held before.
  shortHeader.header.start = 7.0;
  shortHeader.parseCalibTraceBlob(olderLayout(blob, 144, 104));
  EXPECT_EQ(shortHeader.header.start, 7.0);
  EXPECT_EQ(shortHeader.header.freqLimit4T[0], std::make_pair(0.01, 1e7));
  EXPECT_EQ(shortHeader.traces.size(), 1u);
  EXPECT_EQ(logs.count(logging::Severity::debug,
                       "Wrote default frequency limits for setting min current range to calib data."),
            1u);

  CalibTraces noTwoTerminalLoad;
  // 88 bytes hold the frequency and five complex values, so load2TData is missing and must read as
  // NaN while short2TData is still there.
  noTwoTerminalLoad.parseCalibTraceBlob(olderLayout(blob, 432, 88));
  EXPECT_EQ(noTwoTerminalLoad.header.freqLimit4T[0], std::make_pair(0.5, 5.0));
  const auto& t88 = noTwoTerminalLoad.traces.at(0);
  EXPECT_EQ(t88.short2TData, data.traces[0].short2TData);
  EXPECT_TRUE(std::isnan(t88.load2TData[0].real()));

  CalibTraces fourTerminalOnly;
  // 72 bytes leave the frequency and four complex values, so short2TData is gone as well.
  fourTerminalOnly.parseCalibTraceBlob(olderLayout(blob, 432, 72));
  const auto& t72 = fourTerminalOnly.traces.at(0);
  EXPECT_EQ(t72.loadData, data.traces[0].loadData);
  EXPECT_TRUE(std::isnan(t72.short2TData[2].imag()));
}

TEST(CalibrationBlobReader, traces_with_other_inputs_are_kept_with_one_error) {
  test::LogRecords logs;
  auto data = test::oneTraceData(2);
  data.traces.push_back(test::measuredTrace(2));
  // Differs from the first trace, whose input is 0. The mismatch is logged once, but neither trace
  // is dropped and parsing does not throw.
  data.traces[1].currentChannel = 8;
  CalibTraces read;
  read.parseCalibTraceBlob(toBlob(data));
  EXPECT_EQ(read.traces.size(), 2u);
  EXPECT_EQ(read.header.currentInput, 0);
  EXPECT_EQ(logs.count(logging::Severity::error, "Current or voltage input differs between calibration traces."), 1u);
}

TEST(CalibrationBlobReader, traces_without_ranges_are_dropped) {
  auto data = test::oneTraceData(2);
  // An empty range list makes the trace unusable, yet the parse succeeds and simply leaves the
  // trace out.
  data.traces[0].voltageRanges.clear();
  CalibTraces read;
  read.parseCalibTraceBlob(toBlob(data));
  EXPECT_TRUE(read.traces.empty());
}

}  // namespace
}  // namespace vornak
