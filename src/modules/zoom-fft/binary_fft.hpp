#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "qvInterface/qvCore/waves/CoreSpectrumWave.hpp"
#include "qvTypes.h"
#include "utils/fft/fft_window.hpp"
#include "utils/fft/fft_window_cache.hpp"
#include "utils/fft/fftw_plan.hpp"
#include "utils/fft/transfer_function_cached.hpp"

namespace vornak::detail {

// The spectrum engine of one demodulator: a ring of its newest samples, checked for gaps, and
// windowed FFTs of power-of-two length over them in one of five signal modes. After a restart
// it ramps up through 16, 32, ... points to the full 2^bit points.
class BinaryFFT {
public:
  BinaryFFT(std::uint64_t bit, std::uint64_t mode, bool absolute, double overlap, std::uint64_t demodIndex,
            double timeConstant, std::uint64_t order, double timeBase, FftWindowType window);

  // Appends the samples of a demodulator sample event; a gap in the time stamps restarts the
  // buffer first. Returns the frequency of the last sample.
  double appendData(const QVEvent& event);
  // Whether a spectrum is due now, advancing the ramp-up or the overlap count when it is.
  bool spectrumDue();
  // The FFT of the current length over the oldest samples of the buffer.
  void doFFT();
  // Writes the last FFT into the wave: grid, filter response, components and header.
  void assign(CoreSpectrumWave& wave);
  void restartBuffer();

  ComplexToComplexDoubleFft complexFft;
  RealToComplexDoubleFft realFft;
  std::uint64_t bit;
  std::uint64_t mode;
  bool absolute;
  double overlap;
  std::uint64_t demodIndex;
  double timeConstant;
  std::uint64_t order;
  double timeBase;
  FftWindowType window;
  std::uint64_t fullLength;
  std::uint64_t writeIndex = 0;
  double resolution = 0.0;
  std::uint64_t sampleInterval = 0;
  bool intervalKnown = false;
  double scale = 1.0;
  double nenbw = 1.0;
  std::uint64_t samplesSinceSpectrum = 0;
  std::uint64_t exponent = 4;
  std::uint64_t length = 0;
  bool fullSpectrum = false;
  bool intervalConsistent = false;
  TransferFunctionCached filterResponse;
  std::vector<std::complex<double>> buffer;
  std::uint64_t lastTimestamp = 0;
  double lastFrequency = 0.0;

private:
  // Calls f(i, s) for the n oldest samples in time order.
  template <class F>
  void forOldest(std::uint64_t n, F&& f) const {
    std::uint64_t at = writeIndex % buffer.size();
    for (std::uint64_t i = 0; i < n; ++i) {
      f(i, buffer[at]);
      if (++at == buffer.size()) {
        at = 0;
      }
    }
  }

  // Windows are costly to compute at full length and the same for every spectrum of a length.
  FftWindowCache windows_;
};

}  // namespace vornak::detail
