#pragma once

// The vectors of the WQT instrument family: generator waveforms, result-logger records, scope
// records and demodulator sample blocks. Each parses its versioned extra header when a
// transfer has been taken over; waveform and scope vectors convert their raw integers into
// scaled values for the language bindings.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "qvInterface/qvCore/waves/CoreVectorData.hpp"

namespace vornak {

struct WqtResultLoggerVectorExtraHeader {
  std::uint64_t reserved0 = 0;
  std::uint32_t reserved1 = 0;
  std::uint32_t reserved2 = 0;
  double scaling = 0.0;
  double centerfreq = 0.0;
};

struct WqtScopeVectorExtraHeader {
  std::uint64_t sampletimestamp = 0;
  std::uint32_t dt = 0;
  std::uint32_t sampleFormat = 0;  // bit 16: interleaved (real, imaginary) pairs
  double scaling = 0.0;
  double centerfreq = 0.0;
  std::uint64_t triggertimestamp = 0;
  std::uint32_t inputselect = 0;
  std::uint32_t averagecount = 0;
  std::uint32_t segments = 0;  // this and the three below from version 0.2 on
  std::uint32_t totalsegments = 0;
  std::uint32_t firstsegmentindex = 0;
  std::uint32_t missedtriggers = 0;
};

struct WqtDemodulatorVectorExtraHeader {
  std::uint64_t timestamp = 0;
  std::uint64_t dt = 0;
  bool abortconfig = false;
  std::uint8_t triggersource = 0;
  std::uint32_t burstlength = 0;
  std::uint32_t burstoffset = 0;
  std::uint32_t triggerindex = 0;
  std::uint32_t reserved3 = 0;
  double scaling = 0.0;
  double reserved4 = 0.0;
  std::uint16_t reserved5 = 0;  // this and the one below from version 0.2 on
  std::uint16_t reserved6 = 0;
};

class WqtWaveformVectorData : public CoreVectorData {
public:
  using CoreVectorData::CoreVectorData;

  // Pairs of signed 32-bit integers become complex values scaled by 1/(2^17 - 1); a trailing
  // unpaired element is dropped. Nothing after a transfer error.
  void convertForApi();
};

class WqtResultLoggerVectorData : public CoreVectorData {
public:
  using CoreVectorData::CoreVectorData;

  void readExtraHeader() override;
  const WqtResultLoggerVectorExtraHeader& extraHeader() const noexcept { return parsedHeader_; }
  bool headerParsed() const noexcept { return headerParsed_; }

private:
  WqtResultLoggerVectorExtraHeader parsedHeader_;
  bool headerParsed_ = false;
};

class WqtScopeVectorData : public CoreVectorData {
public:
  using CoreVectorData::CoreVectorData;

  void readExtraHeader() override;
  const WqtScopeVectorExtraHeader& extraHeader() const noexcept { return parsedHeader_; }
  bool headerParsed() const noexcept { return headerParsed_; }

  // Signed 32-bit raw samples scaled by the header's factor: doubles for real samples;
  // complex values for interleaved ones, except that a WQTLI device sends only the real parts
  // of interleaved samples at centre frequency 0. `deviceIsWqtli` is asked only then. Nothing
  // after a transfer error.
  void convertForApi(const std::function<bool()>& deviceIsWqtli);
  // The same with the device type resolved lazily (`deviceType.get()`).
  template <class LazyDeviceType>
    requires requires(const LazyDeviceType& type) { isWqtli(type.get()); }
  void convertForApi(const LazyDeviceType& deviceType) {
    convertForApi(std::function<bool()>([&deviceType] { return isWqtli(deviceType.get()); }));
  }

private:
  WqtScopeVectorExtraHeader parsedHeader_;
  bool headerParsed_ = false;
};

// One (x, y) pair of raw demodulator values.
struct WqtXyPair {
  std::int64_t x;
  std::int64_t y;
};
static_assert(sizeof(WqtXyPair) == 16);

struct WqtXyView {
  const WqtXyPair* pairs = nullptr;
  std::size_t count = 0;
};

class WqtDemodulatorVectorData : public CoreVectorData {
public:
  using CoreVectorData::CoreVectorData;

  void readExtraHeader() override;
  const WqtDemodulatorVectorExtraHeader& extraHeader() const noexcept { return parsedHeader_; }
  bool headerParsed() const noexcept { return headerParsed_; }
  // The payload as (x, y) pairs; valid while the payload is neither replaced nor changed.
  WqtXyView getXyView() const noexcept;

  // The device counts `dt` in steps of its highest demodulator rate; the client turns it into
  // time-stamp ticks by multiplying with the ticks per step, and marks the value converted.
  void convertTicks(std::uint64_t ticksPerStep) noexcept {
    parsedHeader_.dt *= ticksPerStep;
    converted_ = true;
  }
  bool converted() const noexcept { return converted_; }

private:
  WqtDemodulatorVectorExtraHeader parsedHeader_;
  bool headerParsed_ = false;
  bool converted_ = false;
};

inline std::uint64_t getTimestamp(const WqtWaveformVectorData& v) { return v.timestamp; }
inline std::uint64_t getTimestamp(const WqtResultLoggerVectorData& v) { return v.timestamp; }
inline std::uint64_t getTimestamp(const WqtScopeVectorData& v) { return v.timestamp; }
inline std::uint64_t getTimestamp(const WqtDemodulatorVectorData& v) { return v.timestamp; }
inline void setTimestamp(WqtWaveformVectorData& v, std::uint64_t ts) { v.timestamp = ts; }
inline void setTimestamp(WqtResultLoggerVectorData& v, std::uint64_t ts) { v.timestamp = ts; }
inline void setTimestamp(WqtScopeVectorData& v, std::uint64_t ts) { v.timestamp = ts; }
inline void setTimestamp(WqtDemodulatorVectorData& v, std::uint64_t ts) { v.timestamp = ts; }

}  // namespace vornak
