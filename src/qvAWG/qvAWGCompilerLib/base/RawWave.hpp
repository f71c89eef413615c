#pragma once

#include <cstdint>
#include <vector>

#include "qvAWG/qvAWGCompilerLib/base/Signal.hpp"

namespace vornak {

// Device words of entries `first` to `first + count - 1` of `signal` in `format`, whatever
// form the signal holds its entries in: samples are encoded once, straight from their source.
void encodeEntries(const Signal& signal, SampleFormat format, std::uint64_t first,
                   std::size_t count, std::uint16_t* words);

// The device words of one wave, as they go into an image.
class RawWave {
public:
  virtual ~RawWave() = default;
  virtual std::uint64_t size() const = 0;
  virtual const std::uint8_t* ptr() = 0;
};

// Zero bytes for a wave that is only reserved.
class RawWavePlaceHolder : public RawWave {
public:
  explicit RawWavePlaceHolder(std::uint64_t bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_; }
  const std::uint8_t* ptr() override;

private:
  std::uint64_t bytes_;
  std::vector<std::uint8_t> buffer_;
};

// Words of the Pallun generation: the marker bits the wave uses choose 16, 15 or 14 bits.
class RawWavePallun16 : public RawWave {
public:
  explicit RawWavePallun16(const Signal& signal);
  std::uint64_t size() const override { return words_.size() * 2; }
  const std::uint8_t* ptr() override;
  const std::vector<std::uint16_t>& words() const { return words_; }

private:
  std::vector<std::uint16_t> words_;
};

// Words of the Ostrel generation: 14-bit samples with two marker bits.
class RawWaveOstrel : public RawWave {
public:
  explicit RawWaveOstrel(const Signal& signal);
  std::uint64_t size() const override { return words_.size() * 2; }
  const std::uint8_t* ptr() override;
  const std::vector<std::uint16_t>& words() const { return words_; }

private:
  std::vector<std::uint16_t> words_;
};

}  // namespace vornak
