#pragma once

#include <complex>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "modules/daq/trigger_meta_data.hpp"
#include "threading/exception_carrier.hpp"
#include "threading/runnable.hpp"
#include "utils/fft/fft_window.hpp"
#include "utils/fft/fft_window_cache.hpp"
#include "utils/fft/fftw_plan.hpp"
#include "utils/shared_maker.hpp"

namespace vornak::detail {

// The transforms of one spectrum signal, kept between triggers so that plans and windows are
// made once per size.
class RawFFT {
public:
  // Transforms the first n points of x (and y for a complex source) after windowing; a phase
  // source is unwrapped and its straight line through the first and last point removed first.
  // `result` gets n points (complex source) or n / 2 + 1. Throws for an unknown window.
  void doFFT(std::uint64_t n, const std::vector<double>& x, const std::vector<double>& y, bool complex, bool phase,
             FftWindowType window, std::vector<std::complex<double>>& result, double& fftFactor, double& nenbw);

private:
  ComplexToComplexDoubleFft complexFft_;
  RealToComplexDoubleFft realFft_;
  FftWindowCache windows_;
};

// Unwraps phases in radians: a jump of more than pi between neighbours counts as a wrap.
void unwrapPhase(std::vector<double>& phases);

// The thread that computes the spectra of trigger records between the processing and the
// ready queue. Every record it takes goes on to the ready queue, so the output keeps the
// trigger order even where a spectrum failed.
class FFTCalc : public threading::Runnable, public utils::SharedMaker<FFTCalc> {
public:
  static constexpr std::chrono::milliseconds joinTimeout{10000};

  // The carrier must outlive the thread.
  FFTCalc(threading::ExceptionCarrier& carrier, const MetaDataQueuePair& queues);

  void run() override;
  // Also closes the processing queue, so that a thread waiting for a record wakes at once.
  void requestStop() override;
  void stop() override;

  // The spectra of one record (what one pass does between pop and push).
  void process(TriggerMetaData& record);

private:
  std::shared_ptr<MetaDataProcessingQueue> processing_;
  std::shared_ptr<MetaDataReadyQueue> ready_;
  // Per signal name: nodes with the same signal share an engine.
  std::map<std::string, std::shared_ptr<RawFFT>> engines_;
};

}  // namespace vornak::detail
