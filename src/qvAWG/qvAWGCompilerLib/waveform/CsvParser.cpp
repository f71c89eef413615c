#include "qvAWG/qvAWGCompilerLib/waveform/CsvParser.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <vector>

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
  FileReader(Waveform& waveform, AwgDeviceType deviceType)
      : waveform_(waveform), file_(*waveform.file), deviceType_(deviceType) {}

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
    if (read == Read::outOfRange) {
      fail(37, line);
    }
    return value;
  }

  void allocate(std::uint64_t entries, std::uint16_t channels) {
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
    std::uint64_t columns = 0;
    std::uint64_t lineNumber = 0;
    double previousTime = 1.0;
    const std::string_view text(content);
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = std::min(text.find('\n', start), text.size());
      const std::string_view line = trim(text.substr(start, end - start));
      start = end + 1;
      ++lineNumber;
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
      data.push_back(part);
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
        const auto pieces = split(data[k], isFieldSeparator);
        for (std::size_t j = 1; j < pieces.size(); ++j) {
          store(k * channels + (j - 1), j - 1, readValue(pieces[j], k + 1), 0);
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
        const std::string_view part = data[k];
        const auto cut = part.find_first_of(",;\t");
        const std::string_view timeText = cut == std::string_view::npos ? part : part.substr(0, cut);
        const std::string_view valueText = cut == std::string_view::npos ? part : trim(part.substr(cut + 1));
        const double value = readValue(valueText, k + 1);
        const double time = readValue(timeText, k + 1);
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
        split(data[j], isCsvSeparator, values);
        if (values.size() != channels) {
          uneven();
        }
        for (std::size_t i = 0; i < values.size(); ++i) {
          setSampleFromString(values[i], j, i, j);
        }
      }
    } else {
      std::uint64_t length = 0;
      std::vector<std::string_view> values;
      for (std::uint64_t j = 0; j < n; ++j) {
        split(data[j], isCsvSeparator, values);
        if (j == 0) {
          length = values.size();
          allocate(length * channels, channels);
        }
        if (values.size() != length) {
          uneven();
        }
        for (std::size_t k = 0; k < values.size(); ++k) {
          setSampleFromString(values[k], k, j, j);
        }
      }
    }
    Signal& signal = waveform_.signal;
    signal.placeholder = false;
    signal.channels = static_cast<std::uint16_t>(signal.markerBits.size());
    signal.length = signal.channels == 0 ? 0 : signal.samples.size() / signal.channels;
  }

private:
  Waveform& waveform_;
  Waveform::File& file_;
  AwgDeviceType deviceType_;
};

}  // namespace

void CsvParser::csvFileToWaveform(const std::shared_ptr<Waveform>& waveform,
                                  AwgDeviceType deviceType) {
  if (!waveform || !waveform->file) {
    throw CsvException(ErrorMessages::format(static_cast<ErrorMessage_t>(228),
                                             waveform ? waveform->name : std::string()));
  }
  Waveform::File& file = *waveform->file;
  // The file is read before the cache is asked: a file that is gone must not be served from
  // a copy of what it once held.
  std::ifstream in(file.path, std::ios::binary);
  if (!in) {
    throw CsvException(ErrorMessages::format(static_cast<ErrorMessage_t>(222), file.path));
  }
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.hash.empty() && enabled()) {
    // The digest of exactly the bytes that are parsed below.
    file.hash = util::wave::sha1(content.data(), content.size());
  }
  const DecodeClass decode = wordDecoding(deviceType) ? DECODE_WORD16 : DECODE_WORD18;
  CachedWave cached = getCachedFile(file.hash, decode);
  if (!cached.samples.empty()) {
    Signal& signal = waveform->signal;
    signal.samples = std::move(cached.samples);
    signal.markers = std::move(cached.markers);
    signal.markerBits = std::move(cached.markerBits);
    signal.placeholder = false;
    signal.channels = static_cast<std::uint16_t>(signal.markerBits.size());
    signal.length = signal.channels == 0 ? 0 : signal.samples.size() / signal.channels;
    return;
  }
  FileReader(*waveform, deviceType).parse(content);
  const Signal& signal = waveform->signal;
  cacheFile(file.path, file.hash, signal.channels, signal.markerBits, waveform->playConfig,
            signal.samples, signal.markers, decode);
}

}  // namespace vornak
