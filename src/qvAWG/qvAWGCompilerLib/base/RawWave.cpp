/*
 * Turns the entries of a signal into 16-bit device words and hands them out as the bytes of an
 * image. getRawData picks the holder: a placeholder gets a zero buffer, any other signal a word
 * vector that its constructor fills once through encodeAll and encodeEntries. Entries are fetched
 * with readEntries, so a uniform or shaped signal is encoded without being materialised first.
 */
#include "qvAWG/qvAWGCompilerLib/base/RawWave.hpp"

#include <algorithm>
#include <memory>

#include "qvAWG/qvAWGUtils/WaveEncoding.hpp"

namespace vornak {

namespace {

// The image is little-endian; so is the only platform built for, so words are their bytes.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);

// Entries encoded at a time: the samples read for them stay in the processor's cache.
constexpr std::size_t CHUNK = 4096;

// The whole signal in words, a chunk at a time.
std::vector<std::uint16_t> encodeAll(const Signal& signal, SampleFormat format) {
  std::vector<std::uint16_t> words(static_cast<std::size_t>(signal.entryCount()));
  for (std::size_t at = 0; at < words.size(); at += CHUNK) {
    encodeEntries(signal, format, at, std::min(CHUNK, words.size() - at), words.data() + at);
  }
  return words;
}

}  // namespace

void encodeEntries(const Signal& signal, SampleFormat format, std::uint64_t first,
                   std::size_t count, std::uint16_t* words) {
  double samples[CHUNK];
  std::uint8_t markers[CHUNK];
  std::uint32_t mask = 0;
  // The masks of all channels are joined, so one encoding holds for the whole wave: {0, 1} gives 1
  // and the one-marker form, while {2} or {1, 2} takes the last branch, with both marker bits.
  for (const std::uint8_t bits : signal.markerBits) {
    mask |= bits & 3u;
  }
  // A count of 10000 runs as steps of 4096, 4096 and 1808, so the two stack buffers are never
  // overrun.
  for (std::size_t done = 0; done < count; done += CHUNK) {
    const std::size_t step = std::min(CHUNK, count - done);
    signal.readEntries(first + done, step, samples, markers);
    std::uint16_t* out = words + done;
    if (format != SAMPLE_FORMAT_PALLUN16) {
      for (std::size_t k = 0; k < step; ++k) {
        out[k] = util::wave::double2awg(samples[k], markers[k]);
      }
    } else if (mask == 0) {
      for (std::size_t k = 0; k < step; ++k) {
        out[k] = util::wave::double2awg16(samples[k]);
      }
    } else if (mask == 1) {
      for (std::size_t k = 0; k < step; ++k) {
        out[k] = util::wave::double2awg1m(samples[k], markers[k]);
      }
    } else {
      for (std::size_t k = 0; k < step; ++k) {
        out[k] = util::wave::double2awg(samples[k], markers[k]);
      }
    }
  }
}

const std::uint8_t* RawWavePlaceHolder::ptr() {
  // The zeros are made at the first call, so size() can be asked without allocating them; later
  // calls keep the same buffer.
  buffer_.resize(bytes_, 0);
  return buffer_.data();
}

RawWavePallun16::RawWavePallun16(const Signal& signal)
    : words_(encodeAll(signal, SAMPLE_FORMAT_PALLUN16)) {}

const std::uint8_t* RawWavePallun16::ptr() {
  return reinterpret_cast<const std::uint8_t*>(words_.data());
}

RawWaveOstrel::RawWaveOstrel(const Signal& signal)
    : words_(encodeAll(signal, SAMPLE_FORMAT_OSTREL)) {}

const std::uint8_t* RawWaveOstrel::ptr() {
  return reinterpret_cast<const std::uint8_t*>(words_.data());
}

std::unique_ptr<RawWave> Signal::getRawData(SampleFormat format) const {
  // Tested before the format, so nothing is read or encoded for a placeholder. Two channels of
  // 1000 samples reserve 4000 bytes, two per entry.
  if (placeholder) {
    return std::make_unique<RawWavePlaceHolder>(static_cast<std::uint64_t>(channels) * length * 2);
  }
  if (format == SAMPLE_FORMAT_PALLUN16) {
    return std::make_unique<RawWavePallun16>(*this);
  }
  return std::make_unique<RawWaveOstrel>(*this);
}

}  // namespace vornak
