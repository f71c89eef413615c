#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "logging/log_record.hpp"

namespace vornak {

// How a search ended: the best vertex, why it ended and after how many iterations.
template <typename T>
struct SimplexEnd {
  enum class Reason { converged, iterationLimit, stalled };
  std::vector<T> best;
  Reason reason = Reason::converged;
  unsigned long iterations = 0;
};

// Nelder-Mead minimiser over a vector of coefficients. Every vertex is evaluated again in every
// iteration, since the tuner's cost is a live measurement that changes between calls; the search
// ends when the centroid stops moving, not when the costs agree.
//
// `f` is called with a point and returns its cost (smaller is better); it may throw, and the
// exception leaves the minimiser. An empty `x` builds the start simplex around `init`; a given
// one holds N+1 vertices of N coordinates. `progress` receives values from 0 to 1 on a
// logarithmic scale of the centroid movement.
//
// `SimplexSearch` also ends a search that stalls: with a deterministic cost, a
// simplex whose vertices cost the same (a plateau, or points packed to the spacing of doubles)
// accepts every reflection and so swaps the same vertices back and forth until the iteration
// limit, its centroid never resting. `stallLimit` iterations in a row that lower neither the
// best cost nor the smallest centroid movement so far end it as stalled; 0 never does. A live
// cost, which changes between calls, needs 0.
template <typename T, typename F>
SimplexEnd<T> SimplexSearch(F f, std::vector<T> init, T tol, std::vector<std::vector<T>> x,
                            unsigned long iterations, std::function<void(T)> progress,
                            unsigned long stallLimit) {
  constexpr T stepDivisor = 20;
  constexpr T reflection = 1;
  constexpr T expansion = 1;
  constexpr T contraction = 0.5;
  constexpr T shrink = 0.5;

  const std::size_t N = init.size();
  std::vector<T> previousSum(N, T{0});
  if (x.empty()) {
    // A zero start coordinate gives no step: that coefficient stays where it is.
    x.assign(N + 1, init);
    for (std::size_t i = 0; i < N; ++i) {
      x[i][i] += init[i] / stepDivisor;
    }
    for (std::size_t i = 0; i < N; ++i) {
      previousSum[i] = init[i] * static_cast<T>(N + 1);
    }
  }
  std::vector<T> currentSum(N);
  std::vector<T> values(N + 1);

  const T reference = std::log(static_cast<T>(N) * tol);
  T firstDiff = 0;
  T lastDiff = 0;

  using Reason = typename SimplexEnd<T>::Reason;
  T lowestBest = std::numeric_limits<T>::infinity();
  T smallestDiff = std::numeric_limits<T>::infinity();
  unsigned long stalled = 0;

  std::size_t best = 0;
  for (unsigned long iteration = 0; iteration < iterations; ++iteration) {
    for (std::size_t i = 0; i <= N; ++i) {
      values[i] = f(x[i]);
    }
    best = 0;
    std::size_t worst = 0;
    for (std::size_t i = 1; i <= N; ++i) {
      if (values[i] < values[best]) {
        best = i;
      }
      if (values[i] > values[worst]) {
        worst = i;
      }
    }
    std::size_t secondWorst = best;
    for (std::size_t i = 0; i <= N; ++i) {
      if (values[worst] > values[i] && values[i] > values[secondWorst]) {
        secondWorst = i;
      }
    }

    std::vector<T> g(N, T{0});
    for (std::size_t i = 0; i <= N; ++i) {
      if (i == worst) {
        continue;
      }
      for (std::size_t j = 0; j < N; ++j) {
        g[j] += x[i][j];
      }
    }
    T diff = 0;
    for (std::size_t j = 0; j < N; ++j) {
      currentSum[j] = g[j] + x[worst][j];
      g[j] /= static_cast<T>(N);
      diff += std::abs(previousSum[j] - currentSum[j]);
    }

    if (progress) {
      if (firstDiff == T{0}) {
        firstDiff = diff;
        lastDiff = diff;
      }
      if (!(diff > lastDiff)) {
        const T value =
            std::min(T{1}, 1 - (std::log(diff) - reference) / (std::log(firstDiff) - reference));
        progress(value);
        lastDiff = diff;
      }
    }
    if (tol > diff / static_cast<T>(N)) {
      return {x[best], Reason::converged, iteration + 1};
    }
    if (values[best] < lowestBest || diff < smallestDiff) {
      stalled = 0;
    } else if (stallLimit != 0 && ++stalled >= stallLimit) {
      return {x[best], Reason::stalled, iteration + 1};
    }
    lowestBest = std::min(lowestBest, values[best]);
    smallestDiff = std::min(smallestDiff, diff);
    std::swap(previousSum, currentSum);

    std::vector<T> r(N);
    for (std::size_t j = 0; j < N; ++j) {
      r[j] = g[j] + reflection * (g[j] - x[worst][j]);
    }
    const T fr = f(r);
    if (values[best] <= fr && fr <= values[secondWorst]) {
      x[worst] = r;
    } else if (fr < values[best]) {
      std::vector<T> e(N);
      for (std::size_t j = 0; j < N; ++j) {
        e[j] = r[j] + expansion * (r[j] - g[j]);
      }
      const T fe = f(e);
      x[worst] = fe < fr ? e : r;
    } else if (fr > values[secondWorst]) {
      std::vector<T> c(N);
      for (std::size_t j = 0; j < N; ++j) {
        c[j] = g[j] + contraction * (x[worst][j] - g[j]);
      }
      const T fc = f(c);
      if (fc < values[worst]) {
        x[worst] = c;
      } else {
        for (std::size_t i = 0; i <= N; ++i) {
          if (i == best) {
            continue;
          }
          for (std::size_t j = 0; j < N; ++j) {
            x[i][j] = x[best][j] + shrink * (x[i][j] - x[best][j]);
          }
        }
      }
    }
    // A cost that is not a number fails every test above and leaves the simplex as it is.
  }
  logging::warning() << "Iteration limit achieves, result may not be optimal.";
  return {x[best], Reason::iterationLimit, iterations};
}

template <typename T, typename F>
std::vector<T> Simplex(F f, std::vector<T> init, T tol, std::vector<std::vector<T>> x,
                       unsigned long iterations, std::function<void(T)> progress) {
  return SimplexSearch(std::move(f), std::move(init), tol, std::move(x), iterations, std::move(progress), 0).best;
}

}  // namespace vornak
