/*
 * Keeps an FFTW plan matched to the buffers it was made on, in double and single precision. resize
 * drops the old plan and calls the derived makePlan, which sizes its buffers through planOn and
 * plans on their storage. Callers then set the inputs, call perform and read the output. A nonzero
 * size_ means that plan_ is valid.
 */
#include "utils/fft/fftw_plan.hpp"

#include <climits>

#include "logging/exception_logging.hpp"

namespace vornak {
namespace {

void executePlan(fftw_plan plan) { fftw_execute(plan); }
void executePlan(fftwf_plan plan) { fftwf_execute(plan); }
void destroyFftwPlan(fftw_plan plan) { fftw_destroy_plan(plan); }
void destroyFftwPlan(fftwf_plan plan) { fftwf_destroy_plan(plan); }

// Resizes the buffers (new elements zero, existing ones kept) and plans on their storage.
// FFTW takes lengths as int, and an empty transform needs no plan.
template <typename Input, typename Output, typename Plan>
auto planOn(Input& input, Output& output, unsigned long n, unsigned long outputSize,
            const Plan& plan) -> decltype(plan(0)) {
  input.resize(n);
  output.resize(outputSize);
  if (n == 0 || n > static_cast<unsigned long>(INT_MAX)) {
    return nullptr;
  }
  return plan(static_cast<int>(n));
}

// std::complex<double> has the layout of fftw_complex, two adjacent doubles, so this cast is meant
// for T = double only.
template <typename T>
fftw_complex* asFftw(std::vector<std::complex<T>>& v) {
  return reinterpret_cast<fftw_complex*>(v.data());
}

template <typename T>
fftwf_complex* asFftwf(std::vector<std::complex<T>>& v) {
  return reinterpret_cast<fftwf_complex*>(v.data());
}

}  // namespace

// The derived buffers are already gone here, so the cleanup uses only the plan handle and makes no
// virtual call.
template <typename P>
FftwPlan<P>::~FftwPlan() {
  detail::doTryAndCatch(
      [this] {
        const std::lock_guard lock(fftwMutex_);
        destroyPlan();
      },
      "FftwPlan dtor", false);
}

template <typename P>
void FftwPlan<P>::resize(unsigned long n) {
  if (n == size_) {
    return;
  }
  const std::lock_guard lock(fftwMutex_);
  // The old plan goes first because resizing may move the buffers it points to. This also zeroes
  // size_, so a failed makePlan leaves perform with nothing to run.
  destroyPlan();
  const P plan = makePlan(n);
  if (plan != nullptr) {
    plan_ = plan;
    size_ = n;
  }
}

template <typename P>
void FftwPlan<P>::perform() {
  if (size_ != 0) {
    executePlan(plan_);
  }
}

template <typename P>
void FftwPlan<P>::destroyPlan() noexcept {
  if (size_ != 0) {
    destroyFftwPlan(plan_);
    plan_ = nullptr;
    size_ = 0;
  }
}

template class FftwPlan<fftw_plan>;
template class FftwPlan<fftwf_plan>;

fftw_plan ComplexToComplexDoubleFft::makePlan(unsigned long n) {
  return planOn(input_, output_, n, n, [this](int length) {
    return fftw_plan_dft_1d(length, asFftw(input_), asFftw(output_), FFTW_FORWARD, FFTW_ESTIMATE);
  });
}

// The input is real, so the upper bins would only be conjugates of the lower ones: 8 points give 5
// bins.
fftw_plan RealToComplexDoubleFft::makePlan(unsigned long n) {
  return planOn(input_, output_, n, n / 2 + 1, [this](int length) {
    return fftw_plan_dft_r2c_1d(length, input_.data(), asFftw(output_), FFTW_ESTIMATE);
  });
}

fftwf_plan ComplexToComplexFloatFft::makePlan(unsigned long n) {
  return planOn(input_, output_, n, n, [this](int length) {
    return fftwf_plan_dft_1d(length, asFftwf(input_), asFftwf(output_), FFTW_FORWARD,
                             FFTW_ESTIMATE);
  });
}

fftwf_plan RealToComplexFloatFft::makePlan(unsigned long n) {
  return planOn(input_, output_, n, n / 2 + 1, [this](int length) {
    return fftwf_plan_dft_r2c_1d(length, input_.data(), asFftwf(output_), FFTW_ESTIMATE);
  });
}

}  // namespace vornak
