/*
 * Blends each new sample into a running average kept per position, where step pads skipped
 * positions with NaN first and setupAverager empties the store when size or weight changes.
 */
#include "modules/scope/averager.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "logging/log_record.hpp"

namespace vornak {

template <class T>
void Averager<T>::setWeight(std::int64_t newWeight) {
  weight = newWeight;
  // Weight 10 gives alpha 2 / 11, about 0.18; weights below 1 count as 1 and give alpha 1.
  alpha = static_cast<T>(2.0) / static_cast<T>(std::max<std::int64_t>(weight, 1) + 1);
  enabled = weight >= 2;
  values.clear();
}

template <class T>
void Averager<T>::restart(std::uint64_t size) {
  Values fresh;
  fresh.reserve(size);
  // clear() would keep the old capacity, which setupAverager compares with the wanted size.
  values.swap(fresh);
}

template <class T>
void Averager<T>::dataContinuityViolation(std::uint64_t size) {
  logging::warning() << "Averager: data continuity violation, filling missing data with NaNs";
  values.resize(size, std::numeric_limits<T>::quiet_NaN());
}

template <class T>
T Averager<T>::step(std::uint64_t p, T x) {
  if (!enabled) {
    return x;
  }
  if (values.size() < p) {
    dataContinuityViolation(p);
  }
  if (values.size() == p) {
    values.push_back(x);
    return x;
  }
  T& average = values[p];
  // A NaN sample leaves the average alone, and the first real sample replaces a NaN average, which
  // blending could not lift.
  if (!std::isnan(x)) {
    average = std::isnan(average) ? x : average * (1 - alpha) + x * alpha;
  }
  return average;
}

template class Averager<float>;

namespace detail {

void setupAverager(Averager<float>& averager, const ScopeSettings& settings, std::uint64_t size) {
  if (size != averager.values.capacity() || settings.averagerRestart) {
    averager.restart(size);
  }
  if (settings.averagerWeight != averager.weight) {
    averager.setWeight(settings.averagerWeight);
  }
}

}  // namespace detail

}  // namespace vornak
