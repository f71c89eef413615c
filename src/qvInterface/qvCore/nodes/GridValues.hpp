#pragma once

// What a grid cell receives from the values around its grid point, per value type. Values with
// floating-point measurement fields interpolate and average them; the integer value interpolates
// and averages in double, rounded, but never merges into a written cell; every other value type
// (and every wave and vector) is held as it was sampled.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "qvInterface/qvCore/nodes/GridSettings.hpp"
#include "qvInterface/qvCore/nodes/CoreTypes.hpp"
#include "qvInterface/qvCore/nodes/ValueTimestamp.hpp"

namespace vornak::detail {

// The measurement fields that interpolation and averaging combine; the other fields are carried
// whole from one chosen value.
template <class T>
struct GridNumericFields;
template <>
struct GridNumericFields<CoreDouble> {
  static constexpr std::array fields{&CoreDouble::value};
};
template <>
struct GridNumericFields<CoreAuxInSample> {
  static constexpr std::array fields{&CoreAuxInSample::ch0, &CoreAuxInSample::ch1};
};
template <>
struct GridNumericFields<CoreDemodSample> {
  static constexpr std::array fields{&CoreDemodSample::x,      &CoreDemodSample::y,
                                     &CoreDemodSample::frequency, &CoreDemodSample::phase,
                                     &CoreDemodSample::auxin0, &CoreDemodSample::auxin1};
};
template <>
struct GridNumericFields<CoreImpedanceSample> {
  static constexpr std::array fields{
      &CoreImpedanceSample::realz,  &CoreImpedanceSample::imagz,  &CoreImpedanceSample::frequency,
      &CoreImpedanceSample::phase,  &CoreImpedanceSample::param0, &CoreImpedanceSample::param1,
      &CoreImpedanceSample::drive,  &CoreImpedanceSample::bias};
};

template <class T>
concept InterpolatedGridValue = requires { GridNumericFields<T>::fields; };

template <class T>
inline constexpr bool integerGridValue = std::is_same_v<T, CoreInteger>;

// Everything else keeps the value it was sampled with, time stamp included.
template <class T>
inline constexpr bool heldGridValue = !InterpolatedGridValue<T> && !integerGridValue<T>;

// out.f = combine(a.f, b.f) for every measurement field f.
template <InterpolatedGridValue T, class Combine>
void combineGridFields(T& out, const T& a, const T& b, Combine combine) {
  for (const auto field : GridNumericFields<T>::fields) {
    out.*field = combine(a.*field, b.*field);
  }
}

// Half away from zero, clamped to the range of the integer value.
inline std::int64_t roundGridInteger(double value) {
  constexpr double limit = 9223372036854775808.0;  // 2^63
  if (std::isnan(value)) {
    return 0;
  }
  if (value >= limit) {
    return std::numeric_limits<std::int64_t>::max();
  }
  if (value < -limit) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return std::llround(value);
}

// Whether `next` rather than `prev` is the value nearest to `gridTime`; the earlier one wins
// at the midpoint.
inline bool nextIsNearer(std::uint64_t prevTime, std::uint64_t nextTime, std::uint64_t gridTime) {
  const auto s = static_cast<std::int64_t>(utils::deltaTimestamp(prevTime, gridTime));
  const auto d = static_cast<std::int64_t>(utils::deltaTimestamp(prevTime, nextTime));
  return s > (d >> 1);
}

// The value of a grid point from the value `prev` at or before it and `next` after it.
template <class T>
T gridInterpolate(const T& prev, const T& next, std::uint64_t gridTime, GridMode mode) {
  if constexpr (heldGridValue<T>) {
    return prev;
  } else {
    const auto s = static_cast<std::int64_t>(utils::deltaTimestamp(prev.timestamp, gridTime));
    const auto d = static_cast<std::int64_t>(utils::deltaTimestamp(prev.timestamp, next.timestamp));
    T result = prev;
    if (mode == GridMode::linear) {
      if (d != 0) {
        const double fraction = static_cast<double>(s) / static_cast<double>(d);
        if constexpr (integerGridValue<T>) {
          // The increment is rounded, half away from zero, so that rising and falling steps
          // are alike. It is taken in double: single precision would round large steps to the
          // wrong integer.
          const double step = static_cast<double>(next.value) - static_cast<double>(prev.value);
          const std::int64_t increment = roundGridInteger(step * fraction);
          result.value = static_cast<std::int64_t>(static_cast<std::uint64_t>(prev.value) +
                                                   static_cast<std::uint64_t>(increment));
        } else {
          combineGridFields(result, prev, next,
                            [fraction](double a, double b) { return a + (b - a) * fraction; });
        }
      }
    } else if (nextIsNearer(prev.timestamp, next.timestamp, gridTime)) {
      result = next;
    }
    result.timestamp = gridTime;
    return result;
  }
}

// Merges `value` into a cell that holds the mean of `earlier` values. Cells of integer and held
// values keep what they hold: their values are not averaged.
template <class T>
void gridAverage(T& cell, const T& value, std::size_t earlier) {
  if constexpr (InterpolatedGridValue<T>) {
    if (earlier == 0) {
      cell = value;
      return;
    }
    const double w = 1.0 / (static_cast<double>(earlier) + 1.0);
    const double kept = static_cast<double>(earlier) * w;
    combineGridFields(cell, value, cell, [w, kept](double v, double c) { return v * w + c * kept; });
  }
}

// The values of an oversampled source within half a grid step of one grid point. Measurement
// fields are averaged (the integer in double, rounded); a held value cannot be averaged and
// gives the value nearest to the grid point instead.
template <class T>
class GridAccumulation {
public:
  // Whether the values added change the result (held values only count).
  static constexpr bool averages = !heldGridValue<T>;

  void add(const T& value) {
    if constexpr (InterpolatedGridValue<T>) {
      gridAverage(mean_, value, count_);
    } else if constexpr (integerGridValue<T>) {
      const double w = 1.0 / (static_cast<double>(count_) + 1.0);
      mean_ = static_cast<double>(value.value) * w + mean_ * (static_cast<double>(count_) * w);
    }
    ++count_;
  }

  bool empty() const noexcept { return count_ == 0; }

  // The grid point's value; `prev` and `next` are the source values around `gridTime`.
  T value(const T& prev, const T& next, std::uint64_t gridTime) const {
    if constexpr (InterpolatedGridValue<T>) {
      T result = mean_;
      result.timestamp = gridTime;
      return result;
    } else if constexpr (integerGridValue<T>) {
      return T(gridTime, roundGridInteger(mean_));
    } else {
      return nearest(prev, next, gridTime);
    }
  }

  static const T& nearest(const T& prev, const T& next, std::uint64_t gridTime) {
    return nextIsNearer(valueTimestamp(prev), valueTimestamp(next), gridTime) ? next : prev;
  }

private:
  using Mean = std::conditional_t<InterpolatedGridValue<T>, T,
                                  std::conditional_t<integerGridValue<T>, double, std::uint8_t>>;
  Mean mean_{};
  std::size_t count_ = 0;
};

}  // namespace vornak::detail
