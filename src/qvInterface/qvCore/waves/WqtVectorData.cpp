#include "qvInterface/qvCore/waves/WqtVectorData.hpp"

#include <complex>
#include <optional>
#include <cstring>
#include <sstream>
#include <vector>

#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "utils/float_compare.hpp"

namespace vornak {
namespace {

// Reads the little-endian fields of a raw extra header at their offsets.
class RawHeader {
public:
  explicit RawHeader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}

  template <class T>
  void read(std::size_t offset, T& field) const {
    std::memcpy(&field, bytes_.data() + offset, sizeof(T));
  }

private:
  const std::vector<std::uint8_t>& bytes_;
};

// The version's layout (bytes for version 0.1 and for 0.2 on) that the parse reads, once the
// version is one this client understands; 0 when nothing is to be read (version 0.0).
// Throws QVVersionException for another major version.
std::size_t requiredBytes(const SemVer& version, std::size_t minor1, std::size_t minor2) {
  if (version.major() != 0) {
    std::ostringstream text;
    text << "The extra header version sent by the device (" << version
         << ") is not supported. Consider to upgrade the Kestro API.";
    QV_THROW(QVVersionException(text.str()));
  }
  return version.minor() >= 2 ? minor2 : version.minor() >= 1 ? minor1 : 0;
}

// The reader of a vector's raw extra header and the bytes its version's layout has (0 for
// version 0.0, where nothing is read); none, after logging, when the header is shorter than
// that. Throws QVVersionException for a major version other than 0.
struct HeaderParse {
  RawHeader raw;
  std::size_t layout;
};
std::optional<HeaderParse> parseOf(const CoreVectorData& vector, std::size_t minor1, std::size_t minor2) {
  const SemVer& version = vector.extraHeaderVersion();
  const std::size_t required = requiredBytes(version, minor1, minor2);
  const std::vector<std::uint8_t>& bytes = *vector.rawExtraHeader();
  if (bytes.size() < required) {
    logging::error() << "Vector transfer: extra header of " << bytes.size()
                     << " bytes is shorter than the " << required << " bytes of version "
                     << version << ", left unparsed";
    return std::nullopt;
  }
  return HeaderParse{RawHeader(bytes), required};
}

constexpr double kWaveformScale = 1.0 / 131071.0;  // 1 / (2^17 - 1)

std::vector<std::complex<double>> complexPairs(const std::vector<std::uint32_t>& raw, double scale) {
  std::vector<std::complex<double>> values(raw.size() / 2);
  for (std::size_t k = 0; k < values.size(); ++k) {
    values[k] = {static_cast<std::int32_t>(raw[2 * k]) * scale,
                 static_cast<std::int32_t>(raw[2 * k + 1]) * scale};
  }
  return values;
}

}  // namespace

void WqtWaveformVectorData::convertForApi() {
  if (hasTransferError()) {
    return;
  }
  setVectorData(complexPairs(getVectorData<std::uint32_t>(), kWaveformScale));
}

void WqtResultLoggerVectorData::readExtraHeader() {
  const auto parse = parseOf(*this, 32, 32);
  if (!parse) {
    return;
  }
  const RawHeader& raw = parse->raw;
  const std::size_t required = parse->layout;
  if (required != 0) {
    raw.read(0, parsedHeader_.reserved0);
    raw.read(8, parsedHeader_.reserved1);
    raw.read(12, parsedHeader_.reserved2);
    raw.read(16, parsedHeader_.scaling);
    raw.read(24, parsedHeader_.centerfreq);
  }
  headerParsed_ = true;
}

void WqtScopeVectorData::readExtraHeader() {
  const auto parse = parseOf(*this, 48, 64);
  if (!parse) {
    return;
  }
  const RawHeader& raw = parse->raw;
  const std::size_t required = parse->layout;
  if (required >= 48) {
    raw.read(0, parsedHeader_.sampletimestamp);
    raw.read(8, parsedHeader_.dt);
    raw.read(12, parsedHeader_.sampleFormat);
    raw.read(16, parsedHeader_.scaling);
    raw.read(24, parsedHeader_.centerfreq);
    raw.read(32, parsedHeader_.triggertimestamp);
    raw.read(40, parsedHeader_.inputselect);
    raw.read(44, parsedHeader_.averagecount);
  }
  if (required >= 64) {
    raw.read(48, parsedHeader_.segments);
    raw.read(52, parsedHeader_.totalsegments);
    raw.read(56, parsedHeader_.firstsegmentindex);
    raw.read(60, parsedHeader_.missedtriggers);
  }
  headerParsed_ = true;
}

void WqtScopeVectorData::convertForApi(const std::function<bool()>& deviceIsWqtli) {
  if (hasTransferError()) {
    return;
  }
  const std::vector<std::uint32_t> raw = getVectorData<std::uint32_t>();
  const double scale = parsedHeader_.scaling;
  const bool interleaved = (parsedHeader_.sampleFormat & (1u << 16)) != 0;
  if (!interleaved || (utils::almostEqual(parsedHeader_.centerfreq, 0.0) && deviceIsWqtli())) {
    // Every element, or only the real parts at the even indices.
    const std::size_t step = interleaved ? 2 : 1;
    std::vector<double> values;
    values.reserve((raw.size() + step - 1) / step);
    for (std::size_t i = 0; i < raw.size(); i += step) {
      values.push_back(static_cast<std::int32_t>(raw[i]) * scale);
    }
    setVectorData(values);
    return;
  }
  setVectorData(complexPairs(raw, scale));
}

void WqtDemodulatorVectorData::readExtraHeader() {
  converted_ = false;  // a fresh header counts dt in demodulator steps again
  const auto parse = parseOf(*this, 48, 52);
  if (!parse) {
    return;
  }
  const RawHeader& raw = parse->raw;
  const std::size_t required = parse->layout;
  if (required >= 48) {
    raw.read(0, parsedHeader_.timestamp);
    std::uint32_t dt = 0;
    raw.read(8, dt);
    parsedHeader_.dt = dt;
    std::uint8_t abort = 0;
    raw.read(12, abort);
    parsedHeader_.abortconfig = (abort & 0x1) != 0;
    raw.read(13, parsedHeader_.triggersource);
    raw.read(16, parsedHeader_.burstlength);
    raw.read(20, parsedHeader_.burstoffset);
    raw.read(24, parsedHeader_.triggerindex);
    raw.read(28, parsedHeader_.reserved3);
    raw.read(32, parsedHeader_.scaling);
    raw.read(40, parsedHeader_.reserved4);
  }
  if (required >= 52) {
    raw.read(48, parsedHeader_.reserved5);
    raw.read(50, parsedHeader_.reserved6);
  }
  headerParsed_ = true;
}

WqtXyView WqtDemodulatorVectorData::getXyView() const noexcept {
  const auto& bytes = vectorData();
  if (!bytes) {
    return {};
  }
  return {reinterpret_cast<const WqtXyPair*>(bytes->data()), bytes->size() / sizeof(WqtXyPair)};
}

}  // namespace vornak
