#include "qvAWG/qvAWGCompilerLib/waveform/CsvParser.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <vector>

#include "qvAWG/qvAWGUtils/CompileThreadState.hpp"
#include "qvAWG/qvAWGUtils/ErrorMessages.hpp"
#include "qvAWG/qvAWGUtils/WaveEncoding.hpp"

namespace vornak {

namespace {

constexpr const char* whitespace = " \t\r\n\v\f";

bool isCsvSeparator(char c) { return c == ',' || c == ';' || c == ' ' || c == '\t'; }
bool isFieldSeparator(char c) { return c == ',' || c == ';' || c == '\t'; }

// Values are read in place: every view ends at a separator, white space, "%", a line end or
// the end of the file's text, none of which can continue a number.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(whitespace);
  if (first == std::string_view::npos) {
    return text.substr(text.size());
  }
  const auto last = text.find_last_not_of(whitespace);
  return text.substr(first, last - first + 1);
}

template <typename Separator>
void split(std::string_view text, Separator separator, std::vector<std::string_view>& pieces) {
  pieces.clear();
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || separator(text[i])) {
      if (i > start) {
        pieces.push_back(text.substr(start, i - start));
      }
      start = i + 1;
    }
  }
}

template <typename Separator>
std::vector<std::string_view> split(std::string_view text, Separator separator) {
  std::vector<std::string_view> pieces;
  split(text, separator, pieces);
  return pieces;
}

bool wordDecoding(AwgDeviceType type) {
  return type == AWG_DEVICE_OSTREL || type == AWG_DEVICE_TARVIK;
}

// Lines parsed between two calls of the compilation's cancel poll, which asks at every 256th
// call: a question every few milliseconds of parsing at most.
constexpr std::uint64_t kPollLines = 64;

void pollEvery(std::uint64_t line) {
  if (line % kPollLines == 0) {
    pollCancel();
  }
}

enum class Read { ok, notANumber, outOfRange };

Read readDouble(std::string_view text, double& value) {
  if (text.empty()) {
    return Read::notANumber;
  }
  // Plain decimal numbers that fill the whole piece take the fast path; everything else
  // (signs, hexadecimal, trailing text, leading white space) goes through strtod.
  const auto [stop, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (failure == std::errc() && stop == text.data() + text.size()) {
    return Read::ok;
  }
  const char* begin = text.data();
  char* end = nullptr;
  errno = 0;
  value = std::strtod(begin, &end);
  if (end == begin) {
    return Read::notANumber;
  }
  if (errno == ERANGE && std::isinf(value)) {
    return Read::outOfRange;
  }
  return Read::ok;
}

Read readInteger(std::string_view text, long long& value) {
  if (text.empty()) {
    return Read::notANumber;
  }
  const char* begin = text.data();
  char* end = nullptr;
  errno = 0;
  value = std::strtoll(begin, &end, 0);
  if (end == begin) {
    return Read::notANumber;
  }
  if (errno == ERANGE) {
    return Read::outOfRange;
  }
  return Read::ok;
}

// Parses one file into its signal; everything it stores is checked against the buffer.
class FileReader {
public:
  FileReader(Waveform& waveform, AwgDeviceType deviceType, const CsvParser::HoldHook& hold)
      : waveform_(waveform), file_(*waveform.file), deviceType_(deviceType), hold_(hold) {}

  [[noreturn]] void fail(std::int32_t id, std::uint64_t line) const {
    throw CsvException(ErrorMessages::format(static_cast<ErrorMessage_t>(id), file_.path, line));
  }
  [[noreturn]] void uneven() const {
    throw CsvException(ErrorMessages::format(static_cast<ErrorMessage_t>(35), file_.path));
  }

  double readValue(std::string_view text, std::uint64_t line) const {
    double value = 0.0;
    const Read read = readDouble(text, value);
    if (read == Read::notANumber) {
      fail(36, line);
    }
    // A sample or time that is not a number or infinite has no place in a wave.
    if (read == Read::outOfRange || !std::isfinite(value)) {
      fail(37, line);
    }
    return value;
  }

  void allocate(std::uint64_t entries, std::uint16_t channels) {
    hold(entries * (sizeof(double) + sizeof(std::uint8_t)));
    Signal& signal = waveform_.signal;
    signal.samples.assign(entries, 0.0);
    signal.markers.assign(entries, 0);
    signal.markerBits.assign(channels, 0);
    signal.channels = channels;
  }

  void store(std::uint64_t element, std::uint64_t column, double value, std::uint8_t marker) {
    Signal& signal = waveform_.signal;
    if (element >= signal.samples.size() || column >= signal.markerBits.size()) {
      uneven();
    }
    signal.samples[element] = value;
    signal.markers[element] = marker;
    signal.markerBits[column] |= marker;
  }

  void setSampleFromString(std::string_view text, std::uint64_t row, std::uint64_t column,
                           std::uint64_t line) {
    const std::uint64_t element = row * waveform_.signal.channels + column;
    if (file_.integerValues == 0) {
      store(element, column, readValue(text, line), 0);
      return;
    }
    long long word = 0;
    const Read read = readInteger(text, word);
    if (read == Read::notANumber) {
      fail(36, line);
    }
    const bool words16 = wordDecoding(deviceType_);
    const long long limit = words16 ? 0xFFFF : 0x3FFFF;
    if (read == Read::outOfRange || word < 0 || word > limit) {
      fail(37, line);
    }
    const auto marker = static_cast<std::uint8_t>(word & 3);
    const double value = words16 ? util::wave::awg2double(static_cast<std::uint16_t>(word))
                                 : util::wave::awg2double16(static_cast<std::uint32_t>(word));
    store(element, column, value, marker);
  }

  void parse(const std::string& content) {
    std::vector<std::string_view> data;
    // The line of the file, counted from 1, of each entry of `data`.
    std::vector<std::uint64_t> lines;
    std::uint64_t columns = 0;
    std::uint64_t lineNumber = 0;
    double previousTime = 1.0;
    const std::string_view text(content);
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = std::min(text.find('\n', start), text.size());
      const std::string_view line = trim(text.substr(start, end - start));
      start = end + 1;
      ++lineNumber;
      pollEvery(lineNumber);
      if (line.empty()) {
        continue;
      }
      if (line[0] == '%') {
        if (file_.format != 1 && line.size() >= 10 && line.find("% Time (s)") != std::string_view::npos) {
          const auto pieces = split(line, isFieldSeparator);
          if (pieces.size() >= 3) {
            file_.format = 2;
            columns = pieces.size() - 1;
          } else {
            file_.format = 1;
          }
        }
        continue;
      }
      const std::string_view part = line.substr(0, line.find('%'));
      if (data.size() == data.capacity()) {
        // Both storages are held while the views move; the old one is not given back to the
        // count until the reading ends.
        const std::size_t grown = std::max<std::size_t>(1024, 2 * data.capacity());
        hold(grown * (sizeof(std::string_view) + sizeof(std::uint64_t)));
        data.reserve(grown);
        lines.reserve(grown);
      }
      data.push_back(part);
      lines.push_back(lineNumber);
      if (file_.format == 0) {
        if (columns == 0) {
          columns = 1;
          for (std::size_t i = 0; i < part.size(); ++i) {
            const bool startsRun = isCsvSeparator(part[i]) && (i == 0 || !isCsvSeparator(part[i - 1]));
            if (startsRun && i + 1 != part.size()) {
              ++columns;
            }
          }
        }
        if (file_.integerValues != 0 && part.substr(0, 2) != "0x" &&
            (part.find('.') != std::string_view::npos || part.find('e') != std::string_view::npos)) {
          file_.integerValues = 0;
        }
      } else if (file_.format == 1) {
        const auto cut = part.find_first_of(",;\t");
        const double time = readValue(cut == std::string_view::npos ? part : part.substr(0, cut), lineNumber);
        if (time < 0.0 && previousTime > 0.0) {
          ++columns;
        }
        previousTime = time;
      }
    }
    if (data.empty() || columns == 0) {
      throw CsvException(ErrorMessages::format(static_cast<ErrorMessage_t>(42)));
    }
    const std::uint64_t n = data.size();
    std::uint16_t channels = 0;
    if (n < columns) {
      channels = static_cast<std::uint16_t>(n);
      file_.channelsInColumns = 0;
    } else {
      channels = static_cast<std::uint16_t>(columns);
      file_.channelsInColumns = 1;
    }
    if (static_cast<std::uint64_t>(channels) != std::min(n, columns)) {
      uneven();
    }

    if (file_.format == 2) {
      allocate(n * channels, channels);
      for (std::uint64_t k = 0; k < n; ++k) {
        pollEvery(k + 1);
        const auto pieces = split(data[k], isFieldSeparator);
        for (std::size_t j = 1; j < pieces.size(); ++j) {
          store(k * channels + (j - 1), j - 1, readValue(pieces[j], lines[k]), 0);
        }
      }
    } else if (file_.format == 1) {
      // Every channel must hold as many points as the others, or the signal's length would not
      // cover its samples.
      if (n % channels != 0) {
        uneven();
      }
      allocate(n, channels);
      std::uint64_t channel = 0;
      std::uint64_t row = 0;
      double previous = -1.0;
      for (std::uint64_t k = 0; k < n; ++k) {
        pollEvery(k + 1);
        const std::string_view part = data[k];
        const auto cut = part.find_first_of(",;\t");
        const std::string_view timeText = cut == std::string_view::npos ? part : part.substr(0, cut);
        const std::string_view valueText = cut == std::string_view::npos ? part : trim(part.substr(cut + 1));
        const double value = readValue(valueText, lines[k]);
        const double time = readValue(timeText, lines[k]);
        if (time < 0.0 && previous > 0.0) {
          ++channel;
          row = 0;
        }
        store(row + channel, channel, value, 0);
        row += channels;
        previous = time;
      }
    } else if (file_.channelsInColumns == 1) {
      allocate(n * channels, channels);
      std::vector<std::string_view> values;
      for (std::uint64_t j = 0; j < n; ++j) {
        pollEvery(j + 1);
        split(data[j], isCsvSeparator, values);
        if (values.size() != channels) {
          uneven();
        }
        for (std::size_t i = 0; i < values.size(); ++i) {
          setSampleFromString(values[i], j, i, lines[j]);
        }
      }
    } else {
      std::uint64_t length = 0;
      std::vector<std::string_view> values;
      for (std::uint64_t j = 0; j < n; ++j) {
        pollEvery(j + 1);
        split(data[j], isCsvSeparator, values);
        if (j == 0) {
          length = values.size();
          allocate(length * channels, channels);
        }
        if (values.size() != length) {
          uneven();
        }
        for (std::size_t k = 0; k < values.size(); ++k) {
          setSampleFromString(values[k], k, j, lines[j]);
        }
      }
    }
    Signal& signal = waveform_.signal;
    signal.placeholder = false;
    signal.channels = static_cast<std::uint16_t>(signal.markerBits.size());
    signal.length = signal.channels == 0 ? 0 : signal.samples.size() / signal.channels;
  }

private:
  void hold(std::uint64_t bytes) const {
    if (hold_) {
      hold_(bytes);
    }
  }

  Waveform& waveform_;
  Waveform::File& file_;
  AwgDeviceType deviceType_;
  const CsvParser::HoldHook& hold_;
};

}  // namespace

void CsvParser::csvFileToWaveform(const std::shared_ptr<Waveform>& waveform,
                                  AwgDeviceType deviceType, const HoldHook& hold) {
  if (!waveform || !waveform->file) {
    throw CsvException(ErrorMessages::format(static_cast<ErrorMessage_t>(228),
                                             waveform ? waveform->name : std::string()));
  }
  Waveform::File& file = *waveform->file;
  // The file is read before the cache is asked: a file that is gone must not be served from
  // a copy of what it once held.
  // Only a regular file has a size to check before its text is taken.
  std::error_code noFile;
  std::ifstream in;
  if (std::filesystem::is_regular_file(file.path, noFile)) {
    in.open(file.path, std::ios::binary | std::ios::ate);
  }
  if (!in) {
    throw CsvException(ErrorMessages::format(static_cast<ErrorMessage_t>(222), file.path));
  }
  // Sized before it is read, so that a file larger than what the compilation may hold is
  // refused before its text is taken.
  const std::streamoff size = in.tellg();
  if (size < 0 || !in.seekg(0)) {
    throw CsvException(ErrorMessages::format(static_cast<ErrorMessage_t>(222), file.path));
  }
  if (hold) {
    hold(static_cast<std::uint64_t>(size));
  }
  std::string content(static_cast<std::size_t>(size), '\0');
  in.read(content.data(), size);
  // A file that changed while it was read is parsed as far as it was read.
  content.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  if (file.hash.empty() && enabled()) {
    // The digest of exactly the bytes that are parsed below.
    file.hash = util::wave::sha1(content.data(), content.size());
  }
  const DecodeClass decode = wordDecoding(deviceType) ? DECODE_WORD16 : DECODE_WORD18;
  CachedWave cached = getCachedFile(file.hash, decode);
  if (!cached.samples.empty()) {
    // A cached result was parsed from these very bytes, under the same count.
    if (hold) {
      hold(cached.samples.size() * (sizeof(double) + sizeof(std::uint8_t)));
    }
    Signal& signal = waveform->signal;
    signal.samples = std::move(cached.samples);
    signal.markers = std::move(cached.markers);
    signal.markerBits = std::move(cached.markerBits);
    signal.placeholder = false;
    signal.channels = static_cast<std::uint16_t>(signal.markerBits.size());
    signal.length = signal.channels == 0 ? 0 : signal.samples.size() / signal.channels;
    return;
  }
  FileReader(*waveform, deviceType, hold).parse(content);
  const Signal& signal = waveform->signal;
  cacheFile(file.path, file.hash, signal.channels, signal.markerBits, waveform->playConfig,
            signal.samples, signal.markers, decode);
}

}  // namespace vornak
