#include "utils/statistics/statistics.hpp"

#include <cmath>
#include <limits>

namespace vornak {

std::size_t Statistics::push(double value) {
  ++count_;
  const double oldMean = mean_;
  mean_ = oldMean + (value - oldMean) / static_cast<double>(count_);
  m2_ += (value - mean_) * (value - oldMean);
  sumSquares_ += value * value;
  return count_;
}

double Statistics::mean() const noexcept {
  return count_ == 0 ? std::numeric_limits<double>::quiet_NaN() : mean_;
}

double Statistics::rms() const noexcept {
  return count_ < 2 ? std::numeric_limits<double>::quiet_NaN()
                    : std::sqrt(m2_ / static_cast<double>(count_ - 1));
}

double Statistics::power() const noexcept {
  return count_ == 0 ? std::numeric_limits<double>::quiet_NaN()
                     : sumSquares_ / static_cast<double>(count_);
}

double getAmplitude(double x, double y) { return std::sqrt(y * y + x * x); }

double getPhase(double x, double y) { return std::atan2(y, x); }

}  // namespace vornak
