/*
 * Turns a stream of demodulator samples into scaled spectra. appendData puts samples into a ring,
 * measures the ticks between them and starts over when a gap shows. spectrumDue then picks the
 * length of the next transform and updates the counters; doFFT and after it assign may follow only
 * when it returned true, since both work from that length. doFFT leaves its output in one of two
 * transform objects, and assign combines it with the stored resolution and scale.
 */
#include "modules/zoom-fft/binary_fft.hpp"

#include <cmath>

#include "foundation/Exception.hpp"
#include "modules/common/demodulator_filter.hpp"
#include "qvInterface/qvCore/nodes/CoreEvent.hpp"

namespace vornak::detail {

namespace {

constexpr double pi = 3.141592653589793;
constexpr double twoPi = 6.283185307179586;

}  // namespace

BinaryFFT::BinaryFFT(std::uint64_t bit, std::uint64_t mode, bool absolute, double overlap, std::uint64_t demodIndex,
                     double timeConstant, std::uint64_t order, double timeBase, FftWindowType window)
    : bit(bit),
      mode(mode),
      absolute(absolute),
      overlap(overlap),
      demodIndex(demodIndex),
      timeConstant(timeConstant),
      order(order),
      timeBase(timeBase),
      window(window),
      fullLength(std::uint64_t{1} << (bit % 64)) {}

// Zero in lastTimestamp stands for no earlier sample, so the next block measures its spacing
// within itself and not across the gap. Exponent 4 makes the next spectrum 16 points long.
void BinaryFFT::restartBuffer() {
  lastTimestamp = 0;
  intervalKnown = false;
  writeIndex = 0;
  exponent = 4;
  samplesSinceSpectrum = 0;
  fullSpectrum = false;
  intervalConsistent = false;
  buffer.clear();
}

double BinaryFFT::appendData(const QVEvent& event) {
  const std::uint64_t count = event.count;
  if (count == 0 || !eventHolds(event, count * sizeof(QVDemodSample))) {
    return lastFrequency;
  }
  const QVDemodSample* samples = event.records.demodSample;
  if (intervalKnown) {
    // The block must end exactly count intervals after the last stored sample: with 10 ticks per
    // sample, a last stamp of 100 and 4 samples, that is 140. Samples lost before or inside the
    // block move its end and trip the test.
    if (count * sampleInterval != samples[count - 1].timestamp - lastTimestamp) {
      restartBuffer();
    }
  }
  if (!intervalKnown) {
    if (lastTimestamp != 0) {
      sampleInterval = samples[0].timestamp - lastTimestamp;
      intervalKnown = sampleInterval != 0;
    } else if (count >= 2) {
      sampleInterval = samples[1].timestamp - samples[0].timestamp;
      intervalKnown = sampleInterval != 0;
    }
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    const QVDemodSample& s = samples[i];
    const std::complex<double> value = mode == 3 ? std::complex<double>(s.frequency, 0.0) : std::complex<double>(s.x, s.y);
    if (buffer.size() < fullLength) {
      buffer.push_back(value);
    } else {
      // Once the ring is full, writeIndex points at the oldest sample, the one replaced here.
      // Until then it stays 0, so forOldest starts at the oldest sample in both cases.
      buffer[writeIndex] = value;
      writeIndex = writeIndex + 1 == fullLength ? 0 : writeIndex + 1;
    }
  }
  samplesSinceSpectrum += count;
  lastTimestamp = samples[count - 1].timestamp;
  lastFrequency = samples[count - 1].frequency;
  intervalConsistent = intervalKnown;
  return lastFrequency;
}

bool BinaryFFT::spectrumDue() {
  if (exponent < bit) {
    fullSpectrum = false;
    // One call yields at most one ramp-up length, even if a large block already holds enough
    // samples for several.
    if (buffer.size() >= (std::uint64_t{1} << exponent)) {
      length = std::uint64_t{1} << exponent;
      ++exponent;
      return true;
    }
    return false;
  }
  length = std::uint64_t{1} << (exponent % 64);
  // At full length a spectrum waits for new samples: with 32768 points and an overlap of 0.5,
  // 16384 since the last one. doFFT clears intervalConsistent, so a further appendData is needed
  // too.
  if (intervalConsistent && buffer.size() >= length &&
      static_cast<double>(samplesSinceSpectrum) >= (1.0 - overlap) * static_cast<double>(fullLength)) {
    samplesSinceSpectrum = 0;
    fullSpectrum = true;
    return true;
  }
  fullSpectrum = false;
  return false;
}

void BinaryFFT::doFFT() {
  const std::uint64_t n = length;
  // Bin spacing in hertz is one over the duration of the record: ticks per sample times samples
  // times seconds per tick.
  resolution = 1.0 / (static_cast<double>(sampleInterval) * static_cast<double>(n) * timeBase);
  const auto w = windows_.getFftWindow(window, n);
  scale = 1.0 / (w->gain() * static_cast<double>(n));
  nenbw = w->nenbw();
  if (mode > 4) {
    QV_THROW(QVAPIException("Illegal mode setting for zoom FFT."));
  }
  switch (mode) {
    case 0:
      complexFft.resize(n);
      forOldest(n, [&](std::uint64_t i, const std::complex<double>& s) {
        complexFft.setInput(i, w->w(i) * s.real(), w->w(i) * s.imag());
      });
      complexFft.perform();
      break;
    case 1:
    case 3:
      realFft.resize(n);
      forOldest(n, [&](std::uint64_t i, const std::complex<double>& s) {
        realFft.setInput(i, w->w(i) * (mode == 1 ? std::abs(s) : s.real()));
      });
      realFft.perform();
      break;
    default: {
      realFft.resize(n);
      std::vector<double> phase(n);
      double offset = 0.0;
      double previous = 0.0;
      forOldest(n, [&](std::uint64_t i, const std::complex<double>& s) {
        const double a = std::atan2(s.imag(), s.real());
        if (i > 0) {
          const double d = a - previous;
          // A jump of more than half a turn between neighbours is a wrap of atan2 and is undone by
          // a whole turn: from 3.0 to -3.0 the difference is -6.0, so the offset grows by 2 pi and
          // the phase goes on at about 3.28.
          if (d < -pi) {
            offset += twoPi;
          } else if (d > pi) {
            offset -= twoPi;
          }
        }
        phase[i] = a + offset;
        previous = a;
      });
      // The line through the end points goes, so that a constant frequency offset leaves nothing.
      const double slope = n > 1 ? (phase[n - 1] - phase[0]) / static_cast<double>(n - 1) : 0.0;
      for (std::uint64_t i = 0; i < n; ++i) {
        realFft.setInput(i, w->w(i) * (phase[i] - static_cast<double>(i) * slope - phase[0]));
      }
      realFft.perform();
      break;
    }
  }
  intervalConsistent = false;
}

void BinaryFFT::assign(CoreSpectrumWave& wave) {
  const DemodulatorFilter filter(order);
  const double bandwidth = filter.tc2nebw(timeConstant);
  const double centre = absolute ? lastFrequency : 0.0;
  const double rate =
      sampleInterval != 0 ? 1.0 / (static_cast<double>(sampleInterval) * timeBase) : 0.0;
  const std::uint64_t n = length;
  // The complex spectrum has both sides but leaves out the bin at half the sample rate, 15 points
  // for n = 16. The real one runs from zero up to and including that bin, 9 points.
  const std::uint64_t points = mode == 0 ? n - 1 : n / 2 + 1;
  const std::uint64_t positive = mode == 0 ? n / 2 : n / 2 + 1;
  wave.resize(points);
  auto& grid = wave.doubleSignal("grid");
  auto& response = wave.doubleSignal("filter");
  auto& x = wave.doubleSignal("x");
  auto& y = wave.doubleSignal("y");
  auto& r = wave.doubleSignal("r");
  filterResponse.calculate(timeConstant, order, resolution, positive);
  auto put = [&](std::uint64_t k, std::complex<double> bin, double c, std::int64_t step, double filterValue) {
    x[k] = bin.real() * scale * c;
    y[k] = bin.imag() * scale * c;
    r[k] = std::sqrt(x[k] * x[k] + y[k] * y[k]);
    grid[k] = static_cast<double>(step) * resolution + centre;
    response[k] = filterValue;
  };
  if (mode == 0) {
    const auto& out = complexFft.output();
    const auto p = static_cast<std::int64_t>(positive);
    // The transform keeps negative frequencies in its upper half; they are written first so that
    // the grid ascends. For n = 16, out[9] to out[15] become points 0 to 6 with steps -7 to -1,
    // and the filter response is read mirrored.
    for (std::uint64_t j = 0; j + 2 <= n / 2; ++j) {
      put(j, out[n / 2 + 1 + j], 1.0, static_cast<std::int64_t>(j) - p + 1, filterResponse.r(positive - 1 - j));
    }
    for (std::uint64_t i = 0; i < positive; ++i) {
      put(n / 2 - 1 + i, out[i], 1.0, static_cast<std::int64_t>(i), filterResponse.r(i));
    }
  } else {
    const auto& out = realFft.output();
    for (std::uint64_t i = 0; i < positive; ++i) {
      double c = i == 0 ? 1.0 : 2.0;
      // A phase amplitude in radians times its frequency is the frequency deviation in hertz,
      // which also makes the zero bin 0.
      if (mode == 4) {
        const double f = static_cast<double>(i) * resolution;
        c = i == 0 ? f : 2.0 * f;
      }
      put(i, out[i], c, static_cast<std::int64_t>(i), filterResponse.r(i));
    }
  }
  wave.flags = static_cast<std::uint8_t>((fullSpectrum ? 8 : 0) + (absolute ? 4 : 0));
  wave.sampleformat = 1;
  wave.spectrummode = static_cast<std::uint8_t>(mode);
  wave.window = static_cast<std::uint8_t>(window);
  wave.bandwidth = bandwidth;
  wave.rate = rate;
  wave.center = lastFrequency;
  wave.resolution = resolution;
  // Attenuation of the filter at the outermost bin, in decibels: a response of 0.01 gives 40.
  wave.aliasingreject = positive > 0 ? -20.0 * std::log10(filterResponse.r(positive - 1)) : 0.0;
  wave.nenbw = nenbw;
  wave.overlap = overlap;
  wave.timestamp = lastTimestamp;
}

}  // namespace vornak::detail
