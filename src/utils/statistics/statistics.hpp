#pragma once

#include <cstddef>
#include <cstdint>

namespace vornak {

// Running mean, spread and mean square of a stream of values (Welford's method, which stays
// accurate when the spread is tiny compared to the mean).
class Statistics {
public:
  // Returns the number of values taken so far.
  std::size_t push(double value);

  std::size_t size() const noexcept { return count_; }
  // NaN while empty.
  double mean() const noexcept;
  // The sample standard deviation about the mean (not the root of the mean square, despite
  // the name); NaN for fewer than two values.
  double rms() const noexcept;
  // The mean of the squares; NaN while empty.
  double power() const noexcept;
  void reset() noexcept { *this = Statistics(); }

private:
  std::uint64_t count_ = 0;
  double mean_ = 0.0;
  double m2_ = 0.0;
  double sumSquares_ = 0.0;
};

double getAmplitude(double x, double y);
// atan2(y, x), in [-pi, pi].
double getPhase(double x, double y);

}  // namespace vornak
