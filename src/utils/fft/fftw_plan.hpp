#pragma once

#include <complex>
#include <cstdint>
#include <mutex>
#include <vector>

#include <fftw3.h>

// FFTW plans that a module keeps per stream: resized whenever the record length changes,
// filled point by point and executed. The outputs are FFTW's unnormalised forward transforms.
namespace vornak {

// Owns one FFTW plan of precision P (fftw_plan or fftwf_plan) over the buffers of the derived
// transform. FFTW's planner must never run on two threads at once, so making and destroying
// plans of one precision is serialised by a mutex shared by all plans of that precision;
// executing is not locked, since each thread executes its own plans on its own buffers.
template <typename P>
class FftwPlan {
public:
  FftwPlan() = default;
  FftwPlan(const FftwPlan&) = delete;
  FftwPlan& operator=(const FftwPlan&) = delete;

  // Makes a plan for n points, resizing the buffers; free when n is the current size. When
  // FFTW cannot make a plan, or n is 0, the object is left without a plan.
  void resize(unsigned long n);
  // Executes the plan; does nothing without one.
  void perform();
  // The length of the current plan; 0 without one.
  unsigned long size() const noexcept { return size_; }

protected:
  // Destroyed only through the concrete transform, never through this base.
  ~FftwPlan();

  // Resizes the buffers to n points (new elements zero, existing ones kept) and returns a
  // plan made on their storage, or null.
  virtual P makePlan(unsigned long n) = 0;

private:
  void destroyPlan() noexcept;

  static inline std::mutex fftwMutex_;
  std::uint64_t size_ = 0;
  P plan_ = nullptr;
};

extern template class FftwPlan<fftw_plan>;
extern template class FftwPlan<fftwf_plan>;

class ComplexToComplexDoubleFft final : public FftwPlan<fftw_plan> {
public:
  void setInput(unsigned long i, double re, double im) { input_[i] = {re, im}; }
  const std::vector<std::complex<double>>& output() const noexcept { return output_; }

private:
  fftw_plan makePlan(unsigned long n) override;

  std::vector<std::complex<double>> input_;
  std::vector<std::complex<double>> output_;
};

// n real points in, n / 2 + 1 complex bins out.
class RealToComplexDoubleFft final : public FftwPlan<fftw_plan> {
public:
  const std::vector<double>& input() const noexcept { return input_; }
  void setInput(unsigned long i, double x) { input_[i] = x; }
  const std::vector<std::complex<double>>& output() const noexcept { return output_; }

private:
  fftw_plan makePlan(unsigned long n) override;

  std::vector<double> input_;
  std::vector<std::complex<double>> output_;
};

class ComplexToComplexFloatFft final : public FftwPlan<fftwf_plan> {
public:
  void setInput(unsigned long i, float re, float im) { input_[i] = {re, im}; }
  const std::vector<std::complex<float>>& output() const noexcept { return output_; }
  // |X[i]|.
  float r(unsigned long i) const { return std::abs(output_[i]); }

private:
  fftwf_plan makePlan(unsigned long n) override;

  std::vector<std::complex<float>> input_;
  std::vector<std::complex<float>> output_;
};

// n real points in, n / 2 + 1 complex bins out.
class RealToComplexFloatFft final : public FftwPlan<fftwf_plan> {
public:
  void setInput(unsigned long i, float x) { input_[i] = x; }
  const std::vector<std::complex<float>>& output() const noexcept { return output_; }
  // The one-sided amplitude: |X[0]| for bin 0 and 2 |X[i]| for every other bin. The last
  // (Nyquist) bin is doubled too although it has no mirror image: stored spectra rely on this
  // scaling, so it must not change.
  float r(unsigned long i) const {
    return i == 0 ? std::abs(output_[0]) : 2 * std::abs(output_[i]);
  }

private:
  fftwf_plan makePlan(unsigned long n) override;

  std::vector<float> input_;
  std::vector<std::complex<float>> output_;
};

}  // namespace vornak
