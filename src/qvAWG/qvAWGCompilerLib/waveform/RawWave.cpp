/*
 * Turns a `Signal` into the 16-bit device words of its image. `Signal::getRawData` picks the
 * class: zeros for a placeholder, otherwise one of two encodings by sample format. The encoding
 * classes convert everything in their constructors and `ptr` then only exposes the bytes, while
 * the placeholder makes its bytes on the first `ptr`.
 */
#include "qvAWG/qvAWGCompilerLib/waveform/RawWave.hpp"

#include <memory>

#include "qvAWG/qvAWGUtils/WaveEncoding.hpp"

namespace vornak {

namespace {

// The image is little-endian; so is the only platform built for, so words are their bytes.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);

}  // namespace

const std::uint8_t* RawWavePlaceHolder::ptr() {
  // Later calls find the size already reached and change nothing, so the pointer stays the same.
  buffer_.resize(bytes_, 0);
  return buffer_.data();
}

RawWavePallun16::RawWavePallun16(const Signal& signal) {
  std::uint32_t mask = 0;
  // The union over the channels decides the encoding for the whole wave, so that its words share
  // one layout: no marker, bit 0 alone, or anything that includes bit 1.
  for (const std::uint8_t bits : signal.markerBits) {
    mask |= bits & 3u;
  }
  // The entries of a uniform signal may not exist, so its one word is worked out once and
  // repeated.
  if (signal.uniform) {
    const double x = signal.uniformValue;
    words_.assign(static_cast<std::size_t>(signal.channels * signal.length),
                  mask == 0 ? util::wave::double2awg16(x)
                            : (mask == 1 ? util::wave::double2awg1m(x, 0)
                                         : util::wave::double2awg(x, 0)));
    return;
  }
  words_.reserve(signal.samples.size());
  for (std::size_t i = 0; i < signal.samples.size(); ++i) {
    const double x = signal.samples[i];
    // A signal may hold fewer marker bytes than samples; the entries beyond them take marker 0.
    const std::uint32_t m = i < signal.markers.size() ? signal.markers[i] : 0;
    if (mask == 0) {
      words_.push_back(util::wave::double2awg16(x));
    } else if (mask == 1) {
      words_.push_back(util::wave::double2awg1m(x, m));
    } else {
      words_.push_back(util::wave::double2awg(x, m));
    }
  }
}

const std::uint8_t* RawWavePallun16::ptr() {
  // The words stay owned by this object, and the pointer is good only as long as it lives.
  return reinterpret_cast<const std::uint8_t*>(words_.data());
}

RawWaveOstrel::RawWaveOstrel(const Signal& signal) {
  if (signal.uniform) {
    words_.assign(static_cast<std::size_t>(signal.channels * signal.length),
                  util::wave::double2awg(signal.uniformValue, 0));
    return;
  }
  words_.reserve(signal.samples.size());
  for (std::size_t i = 0; i < signal.samples.size(); ++i) {
    // As above, missing marker bytes read as 0; this encoding takes the marker whatever bits the
    // wave uses.
    const std::uint32_t m = i < signal.markers.size() ? signal.markers[i] : 0;
    words_.push_back(util::wave::double2awg(signal.samples[i], m));
  }
}

const std::uint8_t* RawWaveOstrel::ptr() {
  return reinterpret_cast<const std::uint8_t*>(words_.data());
}

std::unique_ptr<RawWave> Signal::getRawData(SampleFormat format) const {
  // Tested first because a placeholder has no samples to encode. At two bytes an entry, 2 channels
  // of 100 samples make 400 bytes.
  if (placeholder) {
    return std::make_unique<RawWavePlaceHolder>(static_cast<std::uint64_t>(channels) * length * 2);
  }
  if (format == SAMPLE_FORMAT_PALLUN16) {
    return std::make_unique<RawWavePallun16>(*this);
  }
  return std::make_unique<RawWaveOstrel>(*this);
}

}  // namespace vornak
