/*
 * Converts calibration traces to a little-endian binary blob and back. A blob is a header with
 * total size, version, text fields and frequency-limit tables, followed by one record per trace;
 * each record starts with the blob offsets of its own end and of its point table. Writing grows a
 * zero-filled buffer by the exact size of each part and then stores values at computed offsets, so
 * sizes and offsets must change together. Reading follows the stored offsets, checks accesses
 * against the bytes given and accepts shorter, older layouts.
 */
#include <cmath>
#include <cstring>
#include <limits>

#include <boost/endian/conversion.hpp>

#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "modules/impedance/calibration_data.hpp"

namespace vornak {

namespace {

using Complex = std::complex<double>;
using Pair = std::pair<double, double>;
using Bytes = std::vector<std::uint8_t>;

// Widths of the fixed text fields, in header order.
constexpr std::size_t deviceWidth = 8;
constexpr std::size_t preampWidth = 8;
constexpr std::size_t timeWidth = 32;
constexpr std::size_t commentWidth = 32;
constexpr std::size_t lastInternalCalibWidth = 32;
// Three pairs up to byte 48, output channel and two gains up to 60, four unused bytes, two offsets
// up to 80 and three two-terminal pairs up to 128.
constexpr std::size_t conditionBlockSize = 128;
// A frequency of 8 bytes plus six complex values of 16: 8 + 6 x 16 = 104.
constexpr std::uint32_t pointRecordSize = 104;
// A point record shorter than this would not hold the frequency and the four 4-terminal values.
constexpr std::uint32_t minimumPointRecordSize = 72;

// Appends to whatever `out` already holds: offsets count from the size found at construction, so a
// blob written behind 10 existing bytes still has its size field at offset 0. The put methods
// check no bounds; grow() must have made room first.
class BlobWriter {
public:
  explicit BlobWriter(Bytes& out) : out_(out), base_(out.size()) {}

  // Position relative to the start of the blob.
  std::size_t size() const { return out_.size() - base_; }
  // The zeros matter: gaps between fields stay zero, and a text shorter than its field is ended by
  // them.
  void grow(std::size_t n) { out_.resize(out_.size() + n, 0); }

  template <typename T>
  void put(std::size_t offset, T value) {
    // sizeof(T) bytes are written, so the argument's type decides the field's width. The address
    // is computed anew on each call because grow() may move the buffer.
    boost::endian::native_to_little_inplace(value);
    std::memcpy(out_.data() + base_ + offset, &value, sizeof(T));
  }
  void putFloat(std::size_t offset, float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    put(offset, bits);
  }
  void putDouble(std::size_t offset, double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    put(offset, bits);
  }
  void putPair(std::size_t offset, const Pair& pair) {
    putDouble(offset, pair.first);
    putDouble(offset + 8, pair.second);
  }
  void putComplex(std::size_t offset, const Complex& value) { putPair(offset, {value.real(), value.imag()}); }
  // Copied up to the width; a text that fills its field has no terminating zero.
  void putText(std::size_t offset, const std::string& text, std::size_t width) {
    std::memcpy(out_.data() + base_ + offset, text.data(), std::min(width, text.size()));
  }
  // Appends a u32 holding a count or an offset; the format has no room for more.
  void putU32(std::size_t offset, std::size_t value) {
    if (value > std::numeric_limits<std::uint32_t>::max()) {
      QV_THROW(Exception("Compensation data is too large for a calibration blob."));
    }
    put(offset, static_cast<std::uint32_t>(value));
  }

private:
  Bytes& out_;
  std::size_t base_;
};

// A table is a 4-byte count, 4 zero bytes and 16 bytes per pair, so 8 pairs take 136 bytes.
// Returns the position behind the last pair, where the next table begins.
std::size_t appendPairs(BlobWriter& writer, std::size_t position, const std::vector<Pair>& pairs) {
  writer.putU32(position, pairs.size());
  position += 8;
  for (const auto& pair : pairs) {
    writer.putPair(position, pair);
    position += 16;
  }
  return position;
}

// A data list may be shorter than the frequency list; the missing values are written as cNaN so
// that each record keeps its size.
Complex valueAt(const std::vector<Complex>& list, std::size_t i) { return i < list.size() ? list[i] : cNaN; }

void writeTrace(BlobWriter& writer, const CalibTraces::CalibTrace& trace) {
  const std::size_t start = writer.size();
  const std::size_t nv = trace.voltageRanges.size();
  const std::size_t ni = trace.currentRanges.size();
  const std::size_t np = trace.frequency.size();
  // `start` counts from the beginning of the blob, so the stored addresses are blob offsets, not
  // lengths. With one voltage range, one current range and two points, the condition block is at
  // start + 36, the point table at start + 164 and the end at start + 380.
  const std::size_t condition = start + 28 + 4 * nv + 4 * ni;
  const std::size_t pointTable = condition + conditionBlockSize;
  const std::size_t end = pointTable + 8 + pointRecordSize * np;
  writer.grow(end - start);

  writer.put(start + 8, trace.flags);
  writer.put(start + 12, trace.voltageChannel);
  writer.putU32(start + 16, nv);
  std::size_t position = start + 20;
  for (const float range : trace.voltageRanges) {
    writer.putFloat(position, range);
    position += 4;
  }
  writer.put(position, trace.currentChannel);
  writer.putU32(position + 4, ni);
  position += 8;
  for (const float range : trace.currentRanges) {
    writer.putFloat(position, range);
    position += 4;
  }

  writer.putPair(condition + 0, trace.shortRL);
  writer.putPair(condition + 16, trace.openRC);
  writer.putPair(condition + 32, trace.loadRC);
  writer.put(condition + 48, trace.outputChannel);
  writer.putFloat(condition + 52, trace.extVoltageGain);
  writer.putFloat(condition + 56, trace.extCurrentGain);
  writer.putDouble(condition + 64, trace.voltageOffset);
  writer.putDouble(condition + 72, trace.currentOffset);
  writer.putPair(condition + 80, trace.short2TRL);
  writer.putPair(condition + 96, trace.open2TRC);
  writer.putPair(condition + 112, trace.load2TRC);

  writer.putU32(pointTable, np);
  writer.put(pointTable + 4, pointRecordSize);
  for (std::size_t i = 0; i < np; ++i) {
    const std::size_t point = pointTable + 8 + pointRecordSize * i;
    writer.putDouble(point, trace.frequency[i]);
    writer.putComplex(point + 8, valueAt(trace.shortData, i));
    writer.putComplex(point + 24, valueAt(trace.openData, i));
    writer.putComplex(point + 40, valueAt(trace.loadData, i));
    writer.putComplex(point + 56, valueAt(trace.commonModeData, i));
    writer.putComplex(point + 72, valueAt(trace.short2TData, i));
    writer.putComplex(point + 88, valueAt(trace.load2TData, i));
  }
  writer.putU32(start + 4, pointTable);
  writer.putU32(start, end);
}

// Every read is checked against the bytes really given: counts and offsets inside the blob come
// from the instrument or a file and may point anywhere.
class BlobReader {
public:
  explicit BlobReader(const Bytes& blob) : blob_(blob) {}

  std::size_t size() const { return blob_.size(); }

  template <typename T>
  T get(std::size_t offset) const {
    require(offset, sizeof(T));
    T value;
    std::memcpy(&value, blob_.data() + offset, sizeof(T));
    return boost::endian::little_to_native(value);
  }
  float getFloat(std::size_t offset) const {
    const auto bits = get<std::uint32_t>(offset);
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
  }
  double getDouble(std::size_t offset) const {
    const auto bits = get<std::uint64_t>(offset);
    double value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
  }
  Pair getPair(std::size_t offset) const { return {getDouble(offset), getDouble(offset + 8)}; }
  Complex getComplex(std::size_t offset) const { return {getDouble(offset), getDouble(offset + 8)}; }
  std::string getText(std::size_t offset, std::size_t width) const {
    require(offset, width);
    const char* begin = reinterpret_cast<const char*>(blob_.data() + offset);
    return std::string(begin, strnlen(begin, width));
  }

  // Subtracting, rather than adding offset and width, keeps a huge value from wrapping round; the
  // first test makes the subtraction valid. In a blob of 100 bytes, offset 96 with width 8 fails
  // because 8 > 4.
  void require(std::size_t offset, std::size_t width) const {
    if (offset > blob_.size() || width > blob_.size() - offset) {
      QV_THROW(Exception("Calibration blob is truncated."));
    }
  }

private:
  const Bytes& blob_;
};

// Reads a count, skips its zero field and appends that many pairs.
void writeBlobToVectorOfPairs(const BlobReader& reader, std::size_t& position, std::vector<Pair>& pairs) {
  const auto count = reader.get<std::uint32_t>(position);
  position += 8;
  // The whole table is checked before the first pair is stored. `position` ends behind the table,
  // ready for the next one.
  reader.require(position, 16 * static_cast<std::size_t>(count));
  for (std::uint32_t i = 0; i < count; ++i) {
    pairs.push_back(reader.getPair(position));
    position += 16;
  }
}

}  // namespace

void CalibTraces::calibTracesToBlob(std::vector<std::uint8_t>& out) const {
  if (traces.empty()) {
    return;
  }
  const std::size_t base = out.size();
  try {
    BlobWriter writer(out);
    const std::size_t nc = header.compDelay.size();
    // The header holds the frequency-limit tables as they are; the system's own tables have 8
    // pairs each, which gives the instrument's layout with the first trace at 440 + 8 nc.
    const std::size_t headerEnd = 184 + 8 * nc + 16 * header.freqLimit4T.size() + 16 * header.freqLimit2T.size();
    // The 184 fixed bytes are 168 up to the delays and an 8-byte count before each table. Two
    // delays and two tables of 8 pairs make 184 + 16 + 256 = 456.
    writer.grow(headerEnd);
    writer.put(4, header.version);
    writer.put(12, static_cast<std::uint32_t>(header.mode));
    writer.putU32(16, traces.size());
    // The version is stored twice: the parser judges the format by the one at 4 and keeps this one
    // in the header.
    writer.put(20, header.version);
    writer.putText(24, header.device, deviceWidth);
    writer.putText(32, header.preamp, preampWidth);
    writer.putText(40, header.time, timeWidth);
    writer.putText(72, header.comment, commentWidth);
    writer.putText(104, header.lastInternalCalib, lastInternalCalibWidth);
    writer.putDouble(136, header.start);
    writer.putDouble(144, header.stop);
    writer.put(152, header.points);
    writer.putU32(160, nc);
    std::size_t position = 168;
    for (const double delay : header.compDelay) {
      writer.putDouble(position, delay);
      position += 8;
    }
    position = appendPairs(writer, position, header.freqLimit4T);
    position = appendPairs(writer, position, header.freqLimit2T);
    // The stored length leaves out the first 8 bytes, so a first trace at 440 is stored as 432 and
    // the parser adds the 8 again.
    writer.putU32(8, position - 8);
    for (const auto& trace : traces) {
      writeTrace(writer, trace);
    }
    writer.putU32(0, writer.size());
  } catch (...) {
    // On failure the caller's buffer returns to its earlier length, so no half-written blob stays
    // behind its former content.
    out.resize(base);
    throw;
  }
}

// Adds to the delay, limit and trace lists without clearing them, and stores fields as it goes:
// after an exception, what was read up to then remains in the object.
void CalibTraces::parseCalibTraceBlob(const std::vector<std::uint8_t>& blob) {
  const BlobReader reader(blob);
  if (blob.size() < 8) {
    QV_THROW(Exception("Calibration blob is missing size and version."));
  }
  const auto storedSize = reader.get<std::uint32_t>(0);
  if (storedSize != blob.size()) {
    logging::debug() << "Size of data = " << blob.size() << " different from size value in blob = " << storedSize
                     << ".";
    QV_THROW(Exception("Illegal length of calibration blob."));
  }
  if (reader.get<std::uint32_t>(4) >= 2) {
    QV_THROW(Exception("Calibration format is not yet supported by current software."));
  }
  // 136 is the end of the last text field (104 + 32), so the fixed fields read below are present.
  if (storedSize < 136) {
    QV_THROW(Exception("Calibration format does not contain a header."));
  }
  const std::size_t headerLength = reader.get<std::uint32_t>(8);
  header.mode = static_cast<ImpedanceCalibMode>(reader.get<std::uint32_t>(12));
  const auto recordCount = reader.get<std::uint32_t>(16);
  header.version = reader.get<std::uint32_t>(20);
  header.device = reader.getText(24, deviceWidth);
  header.preamp = reader.getText(32, preampWidth);
  header.time = reader.getText(40, timeWidth);
  header.comment = reader.getText(72, commentWidth);
  header.lastInternalCalib = reader.getText(104, lastInternalCalibWidth);

  // Older layouts end the header earlier; what they lack keeps its value or gets the defaults.
  bool tablesRead = false;
  // The length does not count the first 8 bytes: 152 means the header reaches byte 160, just
  // behind `points`, and 160 means it reaches 168, behind the delay count.
  if (headerLength >= 152) {
    header.start = reader.getDouble(136);
    header.stop = reader.getDouble(144);
    header.points = reader.get<std::int64_t>(152);
    if (headerLength >= 160) {
      const std::size_t nc = reader.get<std::uint32_t>(160);
      reader.require(168, 8 * nc);
      std::size_t position = 168;
      for (std::size_t i = 0; i < nc; ++i) {
        header.compDelay.push_back(reader.getDouble(position));
        position += 8;
      }
      // The tables are there when the header reaches past their first count.
      if (8 + headerLength >= position + 8) {
        writeBlobToVectorOfPairs(reader, position, header.freqLimit4T);
        writeBlobToVectorOfPairs(reader, position, header.freqLimit2T);
        tablesRead = true;
      }
    }
  }
  if (!tablesRead) {
    writeDefaultFreqLimitsMinimumCurrentRange();
  }

  std::size_t position = 8 + headerLength;
  for (std::uint32_t record = 0; record < recordCount; ++record) {
    const std::size_t end = reader.get<std::uint32_t>(position);
    const std::size_t pointTable = reader.get<std::uint32_t>(position + 4);
    if (end == 0 || pointTable == 0) {
      QV_THROW(Exception("Calibration format does not contain block length."));
    }
    // A record must move forward and stay inside the blob, else a count could loop over it.
    if (end <= position || end > blob.size() || pointTable <= position || pointTable > end) {
      QV_THROW(Exception("Illegal trace end address."));
    }
    CalibTrace trace("", 0);
    trace.flags = reader.get<std::uint32_t>(position + 8);
    trace.voltageChannel = reader.get<std::uint32_t>(position + 12);
    const std::size_t nv = reader.get<std::uint32_t>(position + 16);
    std::size_t q = position + 20;
    reader.require(q, 4 * nv);
    for (std::size_t i = 0; i < nv; ++i, q += 4) {
      trace.voltageRanges.push_back(reader.getFloat(q));
    }
    trace.currentChannel = reader.get<std::uint32_t>(q);
    const std::size_t ni = reader.get<std::uint32_t>(q + 4);
    q += 8;
    reader.require(q, 4 * ni);
    for (std::size_t i = 0; i < ni; ++i, q += 4) {
      trace.currentRanges.push_back(reader.getFloat(q));
    }
    // True for internal calibrations whose first current range is about 1 uA or less; the limit
    // lies above 1e-6 so that float rounding does not matter. The two-terminal short of such a
    // trace is set to lowCurrentRangeSeriesImp, whatever value the blob holds.
    const bool lowCurrent = !trace.currentRanges.empty() && trace.currentRanges.front() < 1.1e-6f &&
                            header.mode == ImpedanceCalibMode::internal;

    trace.shortRL = reader.getPair(q);
    trace.openRC = reader.getPair(q + 16);
    trace.loadRC = reader.getPair(q + 32);
    trace.outputChannel = reader.get<std::uint32_t>(q + 48);
    trace.extVoltageGain = reader.getFloat(q + 52);
    trace.extCurrentGain = reader.getFloat(q + 56);
    // The space before the point table shows the layout. With 128 bytes everything is read; with
    // 80 the two-terminal pairs are copied from the four-terminal ones; with 64 the two offsets
    // also keep the values the trace was created with.
    if (q + 80 <= pointTable) {
      trace.voltageOffset = reader.getDouble(q + 64);
      trace.currentOffset = reader.getDouble(q + 72);
      q += 80;
    } else {
      q += 64;
    }
    if (q + 48 <= pointTable) {
      trace.short2TRL = reader.getPair(q);
      trace.open2TRC = reader.getPair(q + 16);
      trace.load2TRC = reader.getPair(q + 32);
      q += 48;
    } else {
      trace.short2TRL = trace.shortRL;
      trace.open2TRC = trace.openRC;
      trace.load2TRC = trace.loadRC;
    }
    if (q > pointTable) {
      QV_THROW(Exception("Illegal trace condition end address."));
    }

    const std::size_t np = reader.get<std::uint32_t>(pointTable);
    const std::size_t pointSize = reader.get<std::uint32_t>(pointTable + 4);
    // The minimum also rules out a zero divisor in the count check below, and the second test
    // keeps end - pointTable - 8 from wrapping below zero.
    if (pointSize < minimumPointRecordSize || pointTable + 8 > end) {
      QV_THROW(Exception("Illegal trace end address."));
    }
    // Checked before reading, so that a huge count cannot make the reader allocate without bound.
    if (np > (end - pointTable - 8) / pointSize) {
      QV_THROW(Exception("Illegal trace end address."));
    }
    std::size_t point = pointTable + 8;
    // Advances by the stored record size, so extra bytes in longer records are skipped. 72 bytes
    // hold the frequency and four complex values, 88 add the two-terminal short and 104 the
    // two-terminal load.
    for (std::size_t i = 0; i < np; ++i, point += pointSize) {
      trace.frequency.push_back(reader.getDouble(point));
      trace.shortData.push_back(reader.getComplex(point + 8));
      trace.openData.push_back(reader.getComplex(point + 24));
      trace.loadData.push_back(reader.getComplex(point + 40));
      trace.commonModeData.push_back(reader.getComplex(point + 56));
      if (pointSize >= 88) {
        trace.short2TData.push_back(lowCurrent ? lowCurrentRangeSeriesImp : reader.getComplex(point + 72));
      }
      if (pointSize >= 104) {
        trace.load2TData.push_back(reader.getComplex(point + 88));
      }
    }
    if (point > end) {
      QV_THROW(Exception("Illegal trace end address."));
    }
    // Continues at the stored end, which skips any bytes behind the last point.
    position = end;

    // A trace that fails this check is dropped and parsing goes on, so fewer traces than the
    // header's count can result.
    if (checkCalibTrace(trace)) {
      traces.push_back(std::move(trace));
      // `trace` has been moved from, so the remaining steps work on the stored element.
      CalibTrace& added = traces.back();
      added.precalc();
      if (traces.size() == 1) {
        header.currentInput = added.currentChannel;
        header.voltageInput = added.voltageChannel;
      } else if (static_cast<std::int64_t>(added.currentChannel) != header.currentInput ||
                 static_cast<std::int64_t>(added.voltageChannel) != header.voltageInput) {
        // Only logged: the trace stays in the list, and the header keeps the inputs it already
        // has.
        logging::error() << "Current or voltage input differs between calibration traces.";
      }
    }
  }
}

}  // namespace vornak
