#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "qvAWG/qvAWGDevice/AwgDeviceType.hpp"

namespace vornak {

class RawWave;

// One marker-bit mask per channel: the union of the marker bits that channel uses.
using MarkerBitsPerChannel = std::vector<std::uint8_t>;

// The samples of a generated shape, made when they are read: a pure function of the index.
class SampleShape {
public:
  virtual ~SampleShape() = default;
  // Samples `first` to `first + count - 1`.
  virtual void fill(std::uint64_t first, std::size_t count, double* out) const = 0;
  // A bound of the magnitude of every sample, known without making them; infinity where the
  // shape knows none. A scaled shape whose bound stays within full scale needs no reading to
  // know that it cannot warn.
  virtual double peak() const { return std::numeric_limits<double>::infinity(); }
};

// A shape from a function of the index; the loop over a range is compiled with the function.
template <typename Function>
class SampleShapeOf : public SampleShape {
public:
  explicit SampleShapeOf(Function function,
                         double peak = std::numeric_limits<double>::infinity())
      : function_(std::move(function)), peak_(peak) {}
  void fill(std::uint64_t first, std::size_t count, double* out) const override {
    for (std::size_t k = 0; k < count; ++k) {
      out[k] = function_(first + k);
    }
  }
  double peak() const override { return peak_; }

private:
  Function function_;
  double peak_;
};

// The samples of one waveform: channels interleaved (sample t of channel c at entry
// t * channels + c), one marker byte beside every entry. A placeholder records only its size
// and reads as zeros once materialised. A uniform signal (every entry one value and one
// marker) records only its size, value and marker, and a shaped one (one channel, no marker)
// the function that makes its samples, until something needs its entries one by one: a generated wave as
// long as wave memory then costs nothing until its image is written, where its samples go
// straight into the device's encoding.
class Signal {
public:
  // Selects the placeholder constructor.
  struct ReserveOnly {};
  // Selects the uniform constructor.
  struct Uniform {};
  // Selects the shaped constructor.
  struct Shaped {};
  // The entries a long loop over samples makes between two calls of its poll: well under a
  // millisecond of work for any of them.
  static constexpr std::size_t POLL_ENTRIES = 65536;

  std::vector<double> samples;
  std::vector<std::uint8_t> markers;
  MarkerBitsPerChannel markerBits;
  std::uint16_t channels = 0;
  bool placeholder = false;
  // Samples per channel.
  std::uint64_t length = 0;
  // Set while the entries are only the count, `uniformValue` and `uniformMarker`.
  bool uniform = false;
  double uniformValue = 0.0;
  std::uint8_t uniformMarker = 0;
  // Set while the entries are made by `shape`: `shapeLength` of them, zeros behind (the
  // padding to the device's granularity).
  std::shared_ptr<const SampleShape> shape;
  std::uint64_t shapeLength = 0;
  // What making one sample of `shape` costs, in quarters of a plain sample's work; 0 where the
  // function that made it sets none (its own cost is looked up by its name).
  std::uint64_t shapeQuarters = 0;

  // The empty state a waveform record starts with.
  Signal() = default;
  // Gives the pages of large samples back a slice at a time, asking the running compilation
  // for a cancel between slices: freed at once, a wave of hundreds of megabytes takes tens of
  // milliseconds.
  ~Signal();
  Signal(const Signal&) = default;
  Signal(Signal&&) noexcept = default;
  Signal& operator=(const Signal&) = default;
  Signal& operator=(Signal&&) noexcept = default;
  // One channel; `length` holds n until the first append recomputes it.
  explicit Signal(std::size_t n);
  Signal(std::size_t n, const MarkerBitsPerChannel& markerBits);
  Signal(ReserveOnly, std::uint64_t n, const MarkerBitsPerChannel& markerBits);
  // One channel of `n` entries of `value`, each with the marker bits `marker`.
  Signal(Uniform, std::uint64_t n, double value, std::uint8_t marker = 0);
  // One channel of the `n` samples of `shape`, without markers.
  Signal(Shaped, std::uint64_t n, std::shared_ptr<const SampleShape> shape);
  Signal(std::vector<double> values, std::uint16_t channels);
  // `count` is the total number of entries, not the number per channel.
  Signal(std::size_t count, double value, std::uint8_t marker, std::uint16_t channels);
  Signal(std::vector<double> values, std::vector<std::uint8_t> markerBytes,
         const MarkerBitsPerChannel& markerBits);

  void append(double value, std::uint8_t marker);
  // Appends every entry of `other`, which keeps its form; both have the same channel count.
  // `poll` is called every `POLL_ENTRIES` entries (it may throw to stop).
  void append(const Signal& other, const std::function<void()>& poll = {});
  // Whether the entries are only described (uniform or shaped), not held.
  bool deferred() const { return uniform || shape != nullptr; }
  // Makes the entries of a placeholder (zeros), of a uniform signal (its value) or of a shaped
  // one up to channels * length; never shrinks. `poll` as for `append`.
  void materialise(const std::function<void()>& poll = {});
  // Entries that `materialise` would add.
  std::uint64_t missingEntries() const;
  // Entries the signal stands for: channels * length when they are described, else those
  // held.
  std::uint64_t entryCount() const;
  // Entries `first` to `first + count - 1` in whatever form the signal holds them; entries
  // beyond those held read as zeros without markers.
  void readEntries(std::uint64_t first, std::size_t count, double* samples,
                   std::uint8_t* markers) const;
  // Lengthens the signal to `length` samples per channel with zeros (no shorter length is
  // taken); a placeholder, a shaped signal and a uniform signal of zeros without markers stay as
  // they are held.
  void pad(std::uint64_t length);
  // The device words of the samples in `format`; zeros for a placeholder.
  std::unique_ptr<RawWave> getRawData(SampleFormat format) const;
};

}  // namespace vornak
