#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

namespace vornak {

// The value of y at xi on an ascending grid x, linear between grid points. NaN outside the
// grid; the first point counts only when hit exactly.
template <class T>
T interpolate(const std::vector<T>& x, const std::vector<T>& y, const T& xi) {
  constexpr T nan = std::numeric_limits<T>::quiet_NaN();
  const std::size_t n = std::min(x.size(), y.size());
  const std::size_t k = static_cast<std::size_t>(
      std::lower_bound(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n), xi) - x.begin());
  if (k == n) {
    return nan;
  }
  if (k == 0) {
    return x[0] == xi ? y[0] : nan;
  }
  return y[k - 1] + (xi - x[k - 1]) * (y[k] - y[k - 1]) / (x[k] - x[k - 1]);
}

// The same on a descending grid x; here the last, smallest point counts only when hit exactly.
template <class T>
T interpolateReverse(const std::vector<T>& x, const std::vector<T>& y, const T& xi) {
  constexpr T nan = std::numeric_limits<T>::quiet_NaN();
  const std::size_t n = std::min(x.size(), y.size());
  // The points below xi form the tail of a descending grid; NaN has none below it.
  const auto head = x.rend() - static_cast<std::ptrdiff_t>(n);
  const auto tail = std::partition_point(head, x.rend(), [&](const T& v) { return v < xi; }) - head;
  const std::size_t k = n - static_cast<std::size_t>(tail);
  if (k == 0) {
    return nan;
  }
  if (k == n) {
    return x[n - 1] == xi ? y[n - 1] : nan;
  }
  return y[k] + (xi - x[k]) * (y[k - 1] - y[k]) / (x[k - 1] - x[k]);
}

}  // namespace vornak
