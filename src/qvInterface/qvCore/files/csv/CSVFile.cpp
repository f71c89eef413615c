/*
 * Turns measured values into rows of separated text on `stream` and a description of each chunk
 * into a second file on `headerStream`; the chunk number in the first column of both ties them
 * together. Single samples take one row and leave the file limits alone, while wave and vector
 * values first pass through `beginValue`, which may move on to a new file, and then add their rows
 * to `linesWritten`. Starting a new file also closes the header file and sets `newFileStarted`,
 * which makes `addChunkInfo` write its column names again. `keepForRollBack` must run before a
 * save changes the chunk counts and name lists, because it restores the values it copied.
 */
#include "qvInterface/qvCore/files/csv/CSVFile.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>

#include <boost/algorithm/string/trim.hpp>

#include "logging/log_record.hpp"
#include "qvInterface/qvCore/waves/CoreAdvisorWave.hpp"
#include "qvInterface/qvCore/waves/CoreScopeWave.hpp"
#include "qvInterface/qvCore/waves/CoreSpectrumWave.hpp"
#include "qvInterface/qvCore/waves/CoreSweeperWave.hpp"
#include "qvInterface/qvCore/waves/CoreVectorData.hpp"
#include "utils/text/xml_escape.hpp"

namespace vornak {

namespace {

constexpr const char* kHeaderSuffix = "_header";

// Significant digits, not decimals. At 6 a frequency of 1234567.891 would read 1.23457e+06; at 14
// it stays 1234567.891.
constexpr int kDefaultPrecision = 6;
constexpr int kFrequencyPrecision = 14;
constexpr int kGridPrecision = 16;

// A `std::uint8_t` streams as a character, so 65 would come out as "A"; widened to unsigned it
// comes out as 65.
unsigned byteValue(std::uint8_t b) { return b; }

// Writes `value` with `precision` significant digits and goes back to the default.
struct Precise {
  double value;
  int precision;
};

// The precision left behind is always `kDefaultPrecision`, not the one the stream had before, so a
// caller that works with another precision must set it again afterwards.
std::ostream& operator<<(std::ostream& out, const Precise& p) {
  out.precision(p.precision);
  out << p.value;
  out.precision(kDefaultPrecision);
  return out;
}

// Doubles in the classic locale as the standard facet writes them, printf's %g, made by
// std::to_chars, which is defined to give that same text: the standard facet goes through
// printf's multi-precision conversion, which took most of the time of a save. Other locales and
// flags keep the facet.
class ClassicDoubles : public std::num_put<char> {
protected:
  // Float values arrive here too, since `operator<<` widens them to double.
  iter_type do_put(iter_type out, std::ios_base& format, char fill, double value) const override {
    constexpr auto changed =
        std::ios_base::floatfield | std::ios_base::showpos | std::ios_base::showpoint | std::ios_base::uppercase;
    // The short way below covers only plain %g output without padding. Any other notation, sign,
    // case or width, and a precision outside 1 to 17, goes to the standard facet.
    const std::streamsize precision = format.precision();
    if ((format.flags() & changed) || format.width() != 0 || precision <= 0 || precision > 17) {
      return std::num_put<char>::do_put(out, format, fill, value);
    }
    // The longest text at 17 digits has a sign, a point and an exponent such as e-308, 24
    // characters in all, so 40 leave room to spare.
    char text[40];
    const auto written =
        std::to_chars(text, text + sizeof text, value, std::chars_format::general, static_cast<int>(precision));
    if (written.ec != std::errc()) {
      return std::num_put<char>::do_put(out, format, fill, value);
    }
    return std::copy(text, written.ptr, out);
  }
};

// The returned locale owns the new facet and deletes it with its last copy. Adding a facet makes a
// locale lose its name, which is why the `locale` member stays plain and only the streams get this
// one: `setLocale` compares names.
std::locale withClassicDoubles(const std::locale& locale) {
  return locale == std::locale::classic() ? std::locale(locale, new ClassicDoubles) : locale;
}

}  // namespace

CSVFile::CSVFile(std::string fileBaseName, std::string directory, std::string subDirectoryBaseName,
                 boost::property_tree::ptree& structureTree)
    : SaveFileBase(fileBaseName, directory, subDirectoryBaseName, "csv"), structureTree(structureTree) {
  // Each name in the list ends in a space, so `addFilename` can simply append; `trimFilenames`
  // cuts the last one off.
  fileNames = fileName("") + " ";
  stream.imbue(withClassicDoubles(locale));
  headerStream.imbue(withClassicDoubles(locale));
}

CSVFile::~CSVFile() { closeHeader(); }

// Quotes a text only when it needs it: when it holds a line break, a double quote, or a character
// of `separator` other than space and tab. With ";" as separator, a;b becomes "a;b", and a quote
// inside a text is doubled, so 5" becomes "5""". Free text must go through here, or it could break
// a row into more columns or lines.
void CSVFile::writeText(std::ostream& out, const std::string& text) const {
  auto special = [this](char c) {
    if (c == '\r' || c == '\n' || c == '"') {
      return true;
    }
    return c != ' ' && c != '\t' && separator.find(c) != std::string::npos;
  };
  bool quote = false;
  for (char c : text) {
    if (special(c)) {
      quote = true;
      break;
    }
  }
  if (!quote) {
    out << text;
    return;
  }
  out << '"';
  for (char c : text) {
    if (c == '"') {
      out << '"';
    }
    out << c;
  }
  out << '"';
}

// Writes the column names and then `trailingSeparators` empty columns, for rows whose values
// outnumber the names. Names a and b with 2 trailing separators give "a;b;;". It does not touch
// `linesWritten`; the callers that count lines do that themselves.
void CSVFile::writeHeaderFields(const std::vector<const char*>& fields, std::size_t trailingSeparators) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) {
      stream << separator;
    }
    stream << fields[i];
  }
  for (std::size_t i = 0; i < trailingSeparators; ++i) {
    stream << separator;
  }
  stream << '\n';
}

// The names in each `writeFileHeader` overload stand in the order in which the `write` overload
// for the same type puts out its values; a column added or moved in one has to change in the other
// as well.
void CSVFile::writeFileHeader(const CoreDemodSample&) {
  writeHeaderFields({"chunk", "timestamp", "x", "y", "freq", "phase", "dio", "trigger", "auxin0", "auxin1"});
}
void CSVFile::writeFileHeader(const CoreImpedanceSample&) {
  writeHeaderFields({"chunk", "timestamp", "realz", "imagz", "freq", "phase", "flags", "trigger", "param0",
                     "param1", "drive", "bias"});
}
void CSVFile::writeFileHeader(const CoreDouble&) { writeHeaderFields({"chunk", "timestamp", "value"}); }
void CSVFile::writeFileHeader(const CoreInteger&) { writeHeaderFields({"chunk", "timestamp", "value"}); }
void CSVFile::writeFileHeader(const CoreComplex&) { writeHeaderFields({"chunk", "timestamp", "real", "imag"}); }
void CSVFile::writeFileHeader(const CoreString&) { writeHeaderFields({"chunk", "timestamp", "value"}); }
void CSVFile::writeFileHeader(const std::string&) { writeHeaderFields({"chunk", "value"}); }
void CSVFile::writeFileHeader(const std::uint64_t&) { writeHeaderFields({"chunk", "value"}); }
void CSVFile::writeFileHeader(const CoreAuxInSample&) { writeHeaderFields({"chunk", "timestamp", "ch0", "ch1"}); }
void CSVFile::writeFileHeader(const CoreDioSample&) { writeHeaderFields({"chunk", "timestamp", "bits"}); }
void CSVFile::writeFileHeader(const CoreTreeChange&) {
  writeHeaderFields({"chunk", "timestamp", "action", "name"});
}
void CSVFile::writeFileHeader(const CoreAsyncReply&) {
  writeHeaderFields({"chunk", "timestamp", "sampletimestamp", "command", "resultcode", "tag"});
}
void CSVFile::writeFileHeader(const CoreCounterSample&) {
  writeHeaderFields({"chunk", "timestamp", "counter", "trigger"});
}
void CSVFile::writeFileHeader(const CoreTriggerSample&) {
  writeHeaderFields({"chunk", "timeStamp", "sampleTick", "trigger", "missedTriggers", "awgTrigger", "dio",
                     "sequenceIndex"});
}

// This and the following overloads for single samples write one row each and neither check the
// file limits nor count the row, unlike the wave and vector overloads further down.
void CSVFile::write(const CoreDemodSample& v) {
  const auto& s = separator;
  stream << chunkCount << s << v.timestamp << s << v.x << s << v.y << s << Precise{v.frequency, kFrequencyPrecision}
         << s << v.phase << s << v.dio << s << v.trigger << s << v.auxin0 << s << v.auxin1 << '\n';
}

void CSVFile::write(const CoreImpedanceSample& v) {
  const auto& s = separator;
  stream << chunkCount << s << v.timestamp << s << v.realz << s << v.imagz << s
         << Precise{v.frequency, kFrequencyPrecision} << s << v.phase << s << v.flags << s << v.trigger << s
         << v.param0 << s << v.param1 << s << v.drive << s << v.bias << '\n';
}

void CSVFile::write(const CoreDouble& v) {
  stream << chunkCount << separator << v.timestamp << separator << v.value << '\n';
}

void CSVFile::write(const CoreInteger& v) {
  stream << chunkCount << separator << v.timestamp << separator << v.value << '\n';
}

void CSVFile::write(const CoreComplex& v) {
  stream << chunkCount << separator << v.timestamp << separator << v.real << separator << v.imag << '\n';
}

void CSVFile::write(const CoreString& v) {
  stream << chunkCount << separator << v.timestamp << separator;
  writeText(stream, v.value);
  stream << '\n';
}

// A bare string or integer carries no timestamp, so its row has two columns only, as its header
// says.
void CSVFile::write(const std::string& v) {
  stream << chunkCount << separator;
  writeText(stream, v);
  stream << '\n';
}

void CSVFile::write(const std::uint64_t& v) { stream << chunkCount << separator << v << '\n'; }

void CSVFile::write(const CoreAuxInSample& v) {
  stream << chunkCount << separator << v.timestamp << separator << v.ch0 << separator << v.ch1 << '\n';
}

void CSVFile::write(const CoreDioSample& v) {
  stream << chunkCount << separator << v.timestamp << separator << v.dio << '\n';
}

void CSVFile::write(const CoreTreeChange& v) {
  stream << chunkCount << separator << v.timestamp << separator << v.action << separator;
  writeText(stream, v.name);
  stream << '\n';
}

// The result code is written as a signed 32-bit decimal number, whatever its own type is.
void CSVFile::write(const CoreAsyncReply& v) {
  const auto& s = separator;
  stream << chunkCount << s << v.timestamp << s << v.sampletimestamp << s << v.command << s
         << static_cast<std::int32_t>(v.resultcode) << s << v.tag << '\n';
}

void CSVFile::write(const CoreCounterSample& v) {
  stream << chunkCount << separator << v.timestamp << separator << v.counter << separator << v.trigger << '\n';
}

void CSVFile::write(const CoreTriggerSample& v) {
  const auto& s = separator;
  stream << chunkCount << s << v.timestamp << s << v.sampletick << s << v.trigger << s << v.missedtriggers << s
         << v.awgtrigger << s << v.dio << s << v.sequenceindex << '\n';
}

// Has to come before the test of `linesWritten` in each wave or vector overload: it may switch
// `stream` to another file, and the column names belong at the top of that one.
void CSVFile::beginValue() { incrementStreamOnLimit(); }

// Writes one wave as five rows: one with its settings, then one for each of the four quantities of
// its bins. The column names describe the settings row only; a bin row holds chunk, timestamp,
// number of bins, the quantity's name and one value per bin.
void CSVFile::write(const CorePwaWave& v) {
  beginValue();
  const auto& s = separator;
  if (linesWritten == 0 && writeHeaderLine) {
    writeHeaderFields({"chunk", "timestamp", "samplecount", "frequency", "harmonic", "inputselect", "oscselect",
                       "mode", "type", "overflow", "commensurable"});
    ++linesWritten;
  }
  stream << chunkCount << s << v.timestamp << s << v.samplecount << s << Precise{v.frequency, kGridPrecision} << s
         << v.harmonic << s << v.inputselect << s << v.oscselect << s << byteValue(v.mode) << s << byteValue(v.type)
         << s << byteValue(v.overflow) << s << byteValue(v.commensurable) << '\n';
  // Picks one member out of every bin, turning the list of bins into one row per quantity. Without
  // bins the row still appears, with the count 0 and the name.
  auto binLine = [&](const char* name, auto field) {
    stream << chunkCount << s << v.timestamp << s << v.bins.size() << s << name;
    for (const auto& bin : v.bins) {
      stream << s << field(bin);
    }
    stream << '\n';
  };
  binLine("binphase", [](const CorePwaSample& b) { return b.binphase; });
  binLine("x", [](const CorePwaSample& b) { return b.x; });
  binLine("y", [](const CorePwaSample& b) { return b.y; });
  binLine("countbin", [](const CorePwaSample& b) { return b.countbin; });
  // The settings row and four bin rows; this number has to follow when a `binLine` is added or
  // removed, since the line limit relies on it.
  linesWritten += 5;
}

namespace {

// Puts the number of samples before the samples, each led by a separator: 3 and -1 give ";2;3;-1".
// An empty wave gives ";0".
template <class T>
void writeSamples(std::ostream& out, const std::string& s, std::span<const T> samples) {
  out << s << samples.size();
  for (const T& value : samples) {
    if constexpr (std::is_same_v<T, float>) {
      out << s << value;
    } else {
      out << s << static_cast<std::int64_t>(value);
    }
  }
}

// Needed before the row is written, because the header line depends on the number of samples. The
// cases have to match those in `write(const CoreScopeWave&)`.
std::size_t scopeSampleCount(const CoreScopeWave& v) {
  switch (v.typeMaskedSampleFormat()) {
    case 0: return detail::sampleSource<std::int16_t>(v).size();
    case 1: return detail::sampleSource<std::int32_t>(v).size();
    case 2: return detail::sampleSource<float>(v).size();
    default: return 0;
  }
}

void logUnknownScopeFormat(const CoreScopeWave& v) {
  logging::error() << "Unknown scope sample format " << byteValue(v.typeMaskedSampleFormat()) << " in CSVFile.";
}

}  // namespace

// Writes a scope wave as a single row: settings, sample count, samples. Members with one entry per
// channel are spread over columns, all channels of one setting next to each other, in the order of
// the names in the header.
void CSVFile::write(const CoreScopeWave& v) {
  beginValue();
  const auto& s = separator;
  const bool known = v.typeMaskedSampleFormat() != 3;
  if (linesWritten == 0 && writeHeaderLine) {
    const std::size_t n = scopeSampleCount(v);
    // The name "wave" covers the first sample, and n - 1 empty columns cover the rest, so 3
    // samples end the header in "wave;;". The header is written once per file, so its width is
    // that of the file's first wave.
    writeHeaderFields(
        {"chunk", "timestamp", "triggertimestamp", "dt", "channelenable_0", "channelenable_1", "channelenable_2",
         "channelenable_3", "channelinput_0", "channelinput_1", "channelinput_2", "channelinput_3", "triggerenable",
         "triggerinput", "channelbwlimit_0", "channelbwlimit_1", "channelbwlimit_2", "channelbwlimit_3",
         "channelmath_0", "channelmath_1", "channelmath_2", "channelmath_3", "channelscaling_0", "channelscaling_1",
         "channelscaling_2", "channelscaling_3", "channeloffset_0", "channeloffset_1", "channeloffset_2",
         "channeloffset_3", "sequencenumber", "segmentnumber", "totalsegments", "blocknumber", "totalsamples",
         "datatransfermode", "blockmarker", "flags", "sampleformat", "samplecount", "wave"},
        known && n > 1 ? n - 1 : 0);
    if (!known) {
      logUnknownScopeFormat(v);
    }
    ++linesWritten;
  }
  stream << chunkCount << s << v.timestamp << s << v.triggertimestamp << s << v.dt;
  for (auto b : v.channelenable) stream << s << byteValue(b);
  for (auto b : v.channelinput) stream << s << byteValue(b);
  stream << s << byteValue(v.triggerenable) << s << byteValue(v.triggerinput);
  for (auto b : v.channelbwlimit) stream << s << byteValue(b);
  for (auto b : v.channelmath) stream << s << byteValue(b);
  for (auto f : v.channelscaling) stream << s << f;
  for (auto d : v.channeloffset) stream << s << d;
  stream << s << v.sequencenumber << s << v.segmentnumber << s << v.totalsegments << s << v.blocknumber << s
         << v.totalsamples << s << byteValue(v.datatransfermode) << s << byteValue(v.blockmarker) << s
         << byteValue(v.flags) << s << byteValue(v.sampleformat);
  // The samples are read by the masked format, while the column before them shows `sampleformat`
  // as it came. An unknown format leaves the sample count empty and writes no samples, but the row
  // is still ended and counted.
  switch (v.typeMaskedSampleFormat()) {
    case 0: writeSamples(stream, s, detail::sampleSource<std::int16_t>(v)); break;
    case 1: writeSamples(stream, s, detail::sampleSource<std::int32_t>(v)); break;
    case 2: writeSamples(stream, s, detail::sampleSource<float>(v)); break;
    default:
      stream << s;
      logUnknownScopeFormat(v);
      break;
  }
  stream << '\n';
  ++linesWritten;
}

// The shorter scope layout: it reads the samples as 16-bit integers whatever the format says, and
// takes the input and bandwidth limit of the first channel only.
void CSVFile::writeOld(const CoreScopeWave& v) {
  beginValue();
  const auto& s = separator;
  const auto samples = detail::sampleSource<std::int16_t>(v);
  if (linesWritten == 0 && writeHeaderLine) {
    writeHeaderFields({"chunk", "timestamp", "dt", "scopechannel", "triggerchannel", "bwlimit", "samplecount", "wave"},
                      samples.size() > 1 ? samples.size() - 1 : 0);
    ++linesWritten;
  }
  stream << chunkCount << s << v.timestamp << s << v.dt << s << byteValue(v.channelinput[0]) << s
         << byteValue(v.triggerinput) << s << byteValue(v.channelbwlimit[0]);
  writeSamples(stream, s, samples);
  stream << '\n';
  ++linesWritten;
}

// Writes one row per named signal, so a wave adds as many lines as it has signals. `withUint64`
// has an effect for `CoreSweeperWave` only, whose integer signals then follow the double ones.
template <class Wave>
void CSVFile::writeMultiSignal(const Wave& wave, bool withUint64, bool widePrecisionSignals) {
  beginValue();
  const auto& s = separator;
  if (linesWritten == 0 && writeHeaderLine) {
    // The values follow the "fieldname" column without names of their own, hence a full
    // `wave.size()` empty columns here rather than one less as for scope waves.
    writeHeaderFields({"chunk", "timestamp", "size", "fieldname"}, wave.size());
    ++linesWritten;
  }
  std::uint64_t timestamp = 0;
  if constexpr (std::is_same_v<Wave, CoreSweeperWave>) {
    timestamp = wave.timestamp();
  } else {
    timestamp = wave.timestamp;
  }
  for (const auto& [name, values] : wave.doubleSignals()) {
    // Neighbouring grid points can differ only far behind the sixth digit: 1000000.1 and 1000000.2
    // would both read 1e+06. These signals therefore get 16 digits when the caller asks for it.
    const bool wide = widePrecisionSignals && (name == "frequency" || name == "frequencypwr" || name == "grid");
    stream.precision(wide ? kGridPrecision : kDefaultPrecision);
    stream << chunkCount << s << timestamp << s << values.size() << s << name;
    for (double value : values) {
      stream << s << value;
    }
    // `stream` is shared by all overloads, so the wide precision must not outlive this row.
    stream.precision(kDefaultPrecision);
    stream << '\n';
    ++linesWritten;
  }
  if constexpr (std::is_same_v<Wave, CoreSweeperWave>) {
    if (withUint64) {
      for (const auto& [name, values] : wave.uint64Signals()) {
        stream << chunkCount << s << timestamp << s << values.size() << s << name;
        for (std::uint64_t value : values) {
          stream << s << value;
        }
        stream << '\n';
        ++linesWritten;
      }
    }
  }
}

void CSVFile::write(const CoreSweeperWave& v) { writeMultiSignal(v, true, true); }
void CSVFile::write(const CoreSpectrumWave& v) { writeMultiSignal(v, false, false); }
void CSVFile::write(const CoreAdvisorWave& v) { writeMultiSignal(v, false, false); }

// Reads the payload as elements of type T and writes them into one row behind their count. Bytes
// at the end that do not fill an element are dropped: 10 bytes of a 4-byte type give 2 elements.
// An empty payload gives a row that ends with the count 0.
template <class T>
void CSVFile::writeVectorData(const std::vector<std::uint8_t>& payload, std::uint64_t timestamp) {
  const auto& s = separator;
  const std::size_t count = payload.size() / sizeof(T);
  stream << chunkCount << s << timestamp << s << count;
  for (std::size_t i = 0; i < count; ++i) {
    T element;
    // The payload is a plain byte array with no promise of alignment for T, so each element is
    // copied out rather than read through a cast pointer.
    std::memcpy(&element, payload.data() + i * sizeof(T), sizeof(T));
    if constexpr (detail::isComplex<T>) {
      stream << s << '(' << element.real() << ',' << element.imag() << ')';
    } else if constexpr (std::is_floating_point_v<T>) {
      stream << s << element;
    } else {
      // The cast also makes one-byte elements come out as numbers instead of characters.
      stream << s << static_cast<std::uint64_t>(element);
    }
  }
  stream << '\n';
}

namespace {

// Writes the data line of one vector value for the element type of its code.
struct CSVWriteVectorDispatcher {
  // Holds references only, so it must not outlive the call it is made for.
  CSVFile& file;
  std::ostream& stream;
  const std::string& separator;
  std::uint64_t chunk;
  const CoreVectorData& value;

  const std::vector<std::uint8_t>& payload() const {
    // Static, so that the reference returned for a value without data stays valid after the call.
    static const std::vector<std::uint8_t> none;
    return value.vectorData() ? *value.vectorData() : none;
  }

  // The element type `signed char` stands for text: the whole payload becomes one field with size
  // 1, so the five bytes of hello give "1;hello" after the timestamp. Every other type is written
  // element by element.
  template <class S>
  void operator()() const {
    if constexpr (std::is_same_v<S, signed char>) {
      const auto& bytes = payload();
      if (bytes.empty()) {
        empty();
        return;
      }
      stream << chunk << separator << value.timestamp << separator << 1 << separator;
      file.writeText(stream, std::string(bytes.begin(), bytes.end()));
      stream << '\n';
    } else {
      file.writeVectorData<S>(payload(), value.timestamp);
    }
  }

  // An empty text keeps the column for its content, so the row ends in "0;".
  void empty() const { stream << chunk << separator << value.timestamp << separator << 0 << separator << '\n'; }
};

}  // namespace

void CSVFile::write(const CoreVectorData& v) {
  beginValue();
  if (linesWritten == 0 && writeHeaderLine) {
    writeHeaderFields({"chunk", "timestamp", "size", "vector"});
    ++linesWritten;
  }
  dispatchOnVectorType(v.elementType(), CSVWriteVectorDispatcher{*this, stream, separator, chunkCount, v});
  // Counts one line for the value, so whatever the dispatcher calls has to write exactly one row.
  ++linesWritten;
}

// Starts the next file once `linesWritten` has reached `maxLines` or `bytesWritten` has gone past
// `maxBytes`. It is asked only between values, so a value is never split over two files and a file
// may exceed its limit: with `maxLines` 10 and 9 lines written, a `CorePwaWave` still goes in
// whole and makes it 14.
void CSVFile::incrementStreamOnLimit() {
  if (linesWritten < maxLines && static_cast<std::uint64_t>(bytesWritten) <= maxBytes) {
    return;
  }
  // `openHeader` does nothing while a header file is open, so without this the chunks of the new
  // file would be described in the header file of the earlier one.
  closeHeader();
  newFileStarted = true;
  incrementStream();
  open(false);
  // Comes after `incrementStream`, so that the list receives the name of the new file.
  addFilename();
}

// Does nothing when the header file is already open. On failure the stream stays closed and the
// failure is noted once here; `addChunkInfo` then writes into a failed stream without effect and
// does not note it again.
void CSVFile::openHeader() {
  if (headerStream.is_open()) {
    return;
  }
  headerStream.clear();
  const std::string path = fullFileName(kHeaderSuffix);
  headerStream.open(placeOf(path), std::ios::out | (overwrite ? std::ios::trunc : std::ios::app));
  if (!headerStream.is_open()) {
    noteWriteFailure(path, errno);
    return;
  }
  // Keeps the name the file is to have, not the place it was opened at, for later failure
  // messages.
  openHeaderFile_ = path;
}

void CSVFile::closeHeader() {
  if (!headerStream.is_open()) {
    headerStream.clear();
    return;
  }
  headerStream.flush();
  headerStream.close();
  // The error state is sticky, so this catches a row that failed earlier as well as a failed flush
  // or close. It has to be read before `clear` wipes it, and the name is needed until the failure
  // is noted.
  if (headerStream.fail()) {
    noteWriteFailure(openHeaderFile_, errno);
  }
  headerStream.clear();
  openHeaderFile_.clear();
}

// Copies the counts and name lists as they are now and puts them back if `save` is taken back, so
// a failed save leaves no file names or chunk sizes in the lists. The action holds a pointer to
// this object, which therefore has to live until the save has ended.
void CSVFile::keepForRollBack(SaveTransaction& save) {
  save.onRollBack([this, newFileStarted = newFileStarted, chunkCount = chunkCount,
                   chunkCountAtReset = chunkCountAtReset, chunkSizes = chunkSizes, fileNames = fileNames,
                   headerFileNames = headerFileNames] {
    // Roll-back actions run before the save's files are removed or cut back, so the header file is
    // closed by then and cannot write buffered text afterwards.
    closeHeader();
    this->newFileStarted = newFileStarted;
    this->chunkCount = chunkCount;
    this->chunkCountAtReset = chunkCountAtReset;
    this->chunkSizes = chunkSizes;
    this->fileNames = fileNames;
    this->headerFileNames = headerFileNames;
  });
}

void CSVFile::addFilename() { fileNames += fileName("") + " "; }

void CSVFile::addChunkSize(std::uint64_t n) { chunkSizes += std::to_string(n) + " "; }

// Starts a new list of chunk sizes and remembers the chunk number at which it starts; `chunkCount`
// itself runs on.
void CSVFile::resetChunks() {
  chunkCountAtReset = chunkCount;
  chunkSizes.clear();
}

std::string CSVFile::trimFilenames() const { return boost::algorithm::trim_right_copy(fileNames); }

std::string CSVFile::trimChunkSizes() const { return boost::algorithm::trim_right_copy(chunkSizes); }

void CSVFile::setLocale(const std::string& name) {
  if (name == locale.name()) {
    return;
  }
  // Throws `std::runtime_error` for a name the system does not know. As nothing has been assigned
  // yet, the earlier locale then stays in use on both streams.
  std::locale next(name.c_str());
  locale = next;
  stream.imbue(withClassicDoubles(locale));
  headerStream.imbue(withClassicDoubles(locale));
}

// Adds the row of one chunk to the header file, led by the column names when a new file was
// started. A row has 36 columns: 10 from the chunk count, size and continuity, and 26 from the
// chunk header, which stay empty without one. The order of `keys` and of the values below must
// stay the same.
void CSVFile::addChunkInfo(std::uint64_t chunkSize, const ContinuousTime& continuity,
                           const std::shared_ptr<ChunkHeader>& header) {
  auto& out = headerStream;
  const auto& s = separator;
  if (newFileStarted) {
    // Here the space goes before a name, so this list never ends in one and needs no trimming.
    if (!headerFileNames.empty()) {
      headerFileNames += ' ';
    }
    headerFileNames += fileName(kHeaderSuffix);
    static const char* const keys[] = {
        "chunk_number", "chunk_size", "last_timestamp", "fill_holes", "min_delta", "data_loss", "block_loss",
        "rate_change", "invalid_delta", "trigger", "system_time", "created_timestamp", "changed_timestamp", "flags",
        "module_flags", "chunk_size_bytes", "history_name", "history_status", "history_group_ndex", "history_color",
        "history_active_row", "sw-trigger_number", "grid_columns", "grid_rows", "grid_reserved", "grid_mode",
        "grid_operation", "grid_direction", "grid_repetitions", "grid_col_delta", "grid_col_offset",
        "grid_row_delta", "grid_row_offset", "grid_bandwidth", "grid_center", "grid_nenbw"};
    bool first = true;
    for (const char* key : keys) {
      if (!first) {
        out << s;
      }
      first = false;
      out << key;
    }
    out << '\n';
    out.flush();
    newFileStarted = false;
  }
  out << chunkCount << s << chunkSize << s << continuity.lastTimestamp << s << int(continuity.fill) << s
      << continuity.mindelta << s << int(continuity.dataloss) << s << int(continuity.blockloss) << s
      << int(continuity.ratechange) << s << int(continuity.invalidtimestamp) << s << continuity.trigger << s;
  if (header) {
    const auto& h = *header;
    out << h.systemtime << s << h.createdtimestamp << s << h.changedtimestamp << s << h.flags << s << h.moduleflags
        << s << h.chunksizebytes << s;
    // Unescaping comes first, so that a quote or separator hidden in an XML escape is seen by
    // `writeText`: a name stored as &quot;x&quot; becomes "x" with its quotes and is then written
    // as """x""".
    writeText(out, xmlUnescapeCopy(h.name));
    // The chunk header keeps no reserved grid field; its column stays for the readers.
    out << s << h.status << s << h.groupindex << s << h.color << s << h.activerow << s << h.triggernumber << s
        << h.gridcols << s << h.gridrows << s << 0 << s << toString(static_cast<GridMode>(h.gridmode)) << s
        << toString(static_cast<GridOperation>(h.gridoperation)) << s
        << toString(static_cast<GridDirection>(h.griddirection)) << s << h.gridrepetitions << s << h.gridcoldelta
        << s << h.gridcoloffset << s << h.gridrowdelta << s << h.gridrowoffset << s << h.bandwidth << s << h.center
        << s << h.nenbw;
  } else {
    // The ten values above each end with a separator, so 25 more make the 35 that divide 36
    // columns. This number has to change along with the columns of the chunk header.
    for (int i = 0; i < 25; ++i) {
      out << s;
    }
  }
  out << '\n';
  // Pushes the row out now, so that a full disk, for example, shows in the check below and is
  // noted with the chunk it hit rather than when the file is closed.
  out.flush();
  if (out.fail() && headerStream.is_open()) {
    noteWriteFailure(openHeaderFile_, errno);
  }
}

}  // namespace vornak
