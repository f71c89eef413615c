/*
 * Turns the resampled buffers of a trigger record into spectra. One run takes one record from the
 * processing queue, works through the FFT requests of its nodes and passes the record on to the
 * ready queue. Transform lengths are powers of two, and a request receives the spectrum together
 * with the factor and nenbw of its window. The engines stay in the object between runs, so a later
 * record with the same key finds its plans and windows again.
 */
#include "modules/daq/fft_calc.hpp"

#include <exception>

#include "logging/log_record.hpp"

namespace vornak::detail {

namespace {

constexpr double pi = 3.141592653589793;
constexpr double twoPi = 6.283185307179586;

// The largest power of two not above n; 1 below 2.
std::uint64_t powerOfTwoBelow(std::uint64_t n) {
  std::uint64_t f = 1;
  // Comparing with n / 2 keeps f * 2 from overflowing. For n = 1000 the loop ends at 512; for n =
  // 0 it gives 1, so the result can serve as a divisor.
  while (f <= n / 2) {
    f *= 2;
  }
  return f;
}

}  // namespace

void unwrapPhase(std::vector<double>& phases) {
  double offset = 0.0;
  // The jump test compares the raw neighbours, before their offsets.
  double previous = phases.empty() ? 0.0 : phases[0];
  for (std::size_t i = 1; i < phases.size(); ++i) {
    const double raw = phases[i];
    const double d = raw - previous;
    if (d < -pi) {
      // The offset carries on to all later points: raw 3.0, -3.0, -2.9 becomes about 3.0, 3.283,
      // 3.383.
      offset += twoPi;
    } else if (d > pi) {
      offset -= twoPi;
    }
    previous = raw;
    phases[i] = raw + offset;
  }
}

void RawFFT::doFFT(std::uint64_t n, const std::vector<double>& x, const std::vector<double>& y, bool complex,
                   bool phase, FftWindowType window, std::vector<std::complex<double>>& result, double& fftFactor,
                   double& nenbw) {
  const std::shared_ptr<FftWindow> w = windows_.getFftWindow(window, n);
  // The factor is only reported; the values in `result` stay unscaled. A gain of 0.5 with n = 8
  // gives 0.25.
  fftFactor = (1.0 / w->gain()) / static_cast<double>(n);
  nenbw = w->nenbw();
  const std::vector<std::complex<double>>* output = nullptr;
  if (complex) {
    complexFft_.resize(n);
    for (std::uint64_t i = 0; i < n; ++i) {
      complexFft_.setInput(i, x[i] * w->w(i), y[i] * w->w(i));
    }
    complexFft_.perform();
    output = &complexFft_.output();
  } else {
    realFft_.resize(n);
    if (phase) {
      // Unwrapping works in place, so it needs a copy of the const source. Points 1, 2, 3, 4 have
      // first = 1 and slope = 1 and become all zero before windowing.
      std::vector<double> points(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n));
      unwrapPhase(points);
      const double first = points.front();
      // Undefined for a single point, as the resulting NaN shows.
      const double slope = (points.back() - first) / static_cast<double>(n - 1);
      for (std::uint64_t i = 0; i < n; ++i) {
        realFft_.setInput(i, (points[i] - static_cast<double>(i) * slope - first) * w->w(i));
      }
    } else {
      for (std::uint64_t i = 0; i < n; ++i) {
        realFft_.setInput(i, x[i] * w->w(i));
      }
    }
    realFft_.perform();
    output = &realFft_.output();
  }
  // Copied because the output belongs to the plan, which the next transform of this engine uses
  // again.
  result.assign(output->begin(), output->end());
}

FFTCalc::FFTCalc(threading::ExceptionCarrier& carrier, const MetaDataQueuePair& queues)
    : threading::Runnable("FFTCalc", carrier, joinTimeout), processing_(queues.processing), ready_(queues.ready) {}

void FFTCalc::run() {
  TriggerMetaDataPtr record;
  if (processing_->pop(record) != threading::ChannelStatus::taken) {
    return;
  }
  process(*record);
  ready_->push(record);
}

void FFTCalc::process(TriggerMetaData& record) {
  for (auto& [path, node] : record.getNodesMap()) {
    const std::uint64_t points = node->getResampledTS().size();
    const std::uint64_t f = powerOfTwoBelow(points);
    for (auto& [key, request] : node->getFFTReqs()) {
      auto& engine = engines_[key];
      if (!engine) {
        engine = std::make_shared<RawFFT>();
      }
      std::uint64_t h = f;
      if (node->isPreview()) {
        // A preview transforms only the part recorded so far. With 1000 points and a preview
        // length of 300, f is 512, h is 256 and the sub-sampling is 2.
        h = powerOfTwoBelow(node->getPreviewLength());
        request.setSubSampling(f / h);
      }
      request.setFFTSize(h);
      // Sized from f even in a preview, so the announced size does not change while the frame
      // fills: f = 512 gives 511 for a complex source and 257 otherwise.
      request.setResultSize(request.isComplex() ? f - 1 : f / 2 + 1);
      const auto& buffers = node->getResampledBuffer();
      const bool inBounds = request.getXBufferIndex() < buffers.size() && request.getYBufferIndex() < buffers.size();
      // A buffer shorter than the transform would be read beyond its end.
      if (!inBounds || buffers[request.getXBufferIndex()].size() < h ||
          buffers[request.getYBufferIndex()].size() < h) {
        logging::error() << "Source signal index out of bounds. Skipped FFT calculation.";
        continue;
      }
      try {
        double factor = request.getFFTFactor();
        double nenbw = request.getNENBW();
        engine->doFFT(h, buffers[request.getXBufferIndex()], buffers[request.getYBufferIndex()], request.isComplex(),
                      request.isPhase(), request.getFFTWindow(), request.getFFTResult(), factor, nenbw);
        request.setFFTFactor(factor);
        request.setNENBW(nenbw);
      } catch (const std::exception& error) {
        // One failed spectrum must not cost the other rows of this trigger.
        logging::error() << "FFT of " << path << " " << key << " failed: " << error.what();
      }
    }
  }
}

void FFTCalc::requestStop() {
  threading::Runnable::requestStop();
  processing_->close();
}

void FFTCalc::stop() {
  // The queue closes before the base class's stop, so that the thread is no longer waiting for a
  // record by then.
  threading::Runnable::requestStop();
  processing_->close();
  threading::Runnable::stop();
}

}  // namespace vornak::detail
