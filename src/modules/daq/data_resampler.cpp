#include "modules/daq/data_resampler.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <type_traits>

#include "logging/log_record.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/nodes/ValueTimestamp.hpp"
#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"

namespace vornak {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Kinds whose values carry signals; the others give NaN for every signal.
template <class T>
constexpr bool selectable = !std::is_same_v<T, CoreScopeWave> && !std::is_same_v<T, CoreAdvisorWave> &&
                            !std::is_same_v<T, CoreVectorData>;

template <class T>
double valueOf(const T& element, std::uint64_t signal) {
  if constexpr (selectable<T>) {
    return selectSignal(element, signal);
  } else {
    return nan;
  }
}

template <class T>
std::uint64_t timeOf(const T& element) {
  return detail::valueTimestamp(element);
}

// a - b as signed ticks.
std::int64_t ticksBetween(std::uint64_t a, std::uint64_t b) { return static_cast<std::int64_t>(a - b); }

template <class T>
constexpr bool reportsFrequency = std::is_same_v<T, CoreDemodSample> || std::is_same_v<T, CoreImpedanceSample>;

}  // namespace

template <class T>
bool DataResampler::onGrid(const qvData<T>& node) const {
  if (step_ == 0) {
    return false;
  }
  for (const auto& chunk : node) {
    if (chunk->continuousTime.ratechange) {
      return false;
    }
  }
  const ContinuousTime& last = node.back()->continuousTime;
  if (last.mindelta != step_ || step_ > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return false;
  }
  return ticksBetween(last.lastTimestamp, t0_) % static_cast<std::int64_t>(step_) == 0;
}

template <class T>
void DataResampler::placeExactly(const qvData<T>& node) {
  meta_.setExactSampling(true);
  auto& stamps = meta_.getResampledTS();
  auto& buffers = meta_.getResampledBuffer();
  const std::size_t signals = std::min(signals_.size(), buffers.size());
  const std::uint64_t end = t0_ + cols_ * step_;
  std::uint64_t c = 0;
  std::uint64_t t = t0_;
  std::uint64_t n = 0;
  for (const auto& chunk : node) {
    const auto& data = chunk->data;
    if (data.empty()) {
      continue;
    }
    const auto lo = detail::firstNotBefore(data.begin(), data.end(), t);
    if (lo == data.end()) {
      continue;
    }
    const auto hi = detail::firstNotBefore(lo, data.end(), end);
    n += static_cast<std::uint64_t>(hi - lo);
    for (auto p = lo; p != hi; ++p) {
      const std::uint64_t stamp = timeOf(*p);
      while (c < cols_ && detail::timestampBefore(t, stamp)) {
        ++c;
        t = t0_ + c * step_;
      }
      if (c >= stamps.size()) {
        logging::error() << "Out of bound access in exact mode due to sudden step size change. "
                         << "This should never happen as the chunk should be removed in this case.";
        break;
      }
      stamps[c] = stamp;
      for (std::size_t j = 0; j < signals; ++j) {
        if (c < buffers[j].size()) {
          buffers[j][c] = valueOf(*p, signals_[j]);
        }
      }
      ++c;
      t = t0_ + c * step_;
    }
  }
  meta_.setPreview(preview_);
  meta_.setPreviewLength(n);
  if (!preview_ && n != cols_) {
    logging::warning() << "Missed samples in on grid sampling. Number of samples: " << n << ", cols: " << cols_;
  }
}

template <class T>
void DataResampler::resampleOntoGrid(const qvData<T>& node) {
  using Iterator = typename std::vector<T>::const_iterator;
  meta_.setExactSampling(false);
  auto& stamps = meta_.getResampledTS();
  auto& buffers = meta_.getResampledBuffer();
  const std::size_t signals = std::min(signals_.size(), buffers.size());
  // A record made for fewer columns than the grid is filled as far as it reaches.
  std::uint64_t columns = std::min<std::uint64_t>(cols_, stamps.size());
  for (std::size_t j = 0; j < signals; ++j) {
    columns = std::min<std::uint64_t>(columns, buffers[j].size());
  }
  const std::uint64_t h = step_ / 2;
  const std::uint64_t windowStart = t0_ < h ? t0_ : t0_ - h;
  const std::uint64_t windowEnd = windowStart + cols_ * step_;
  // Modes 2 and 4 average oversampled data and interpolate linearly; any other is nearest.
  const bool linear = mode_ == 2 || mode_ == 4;

  std::vector<double> sums(signals, 0.0);
  std::uint64_t c = 0;
  const T* prev = nullptr;
  std::optional<std::int64_t> smallestGap;
  std::uint64_t total = 0;

  const auto addToSums = [&](const T& sample, std::uint64_t& count, std::uint64_t& firstStamp) {
    for (std::size_t j = 0; j < signals; ++j) {
      sums[j] += valueOf(sample, signals_[j]);
    }
    if (count == 0) {
      firstStamp = timeOf(sample);
    }
    ++count;
  };

  for (const auto& chunk : node) {
    if (c >= columns) {
      break;
    }
    const auto& data = chunk->data;
    const Iterator begin = data.begin();
    const Iterator end = data.end();
    Iterator lo = end;
    Iterator hi = end;
    if (!data.empty()) {
      lo = detail::firstNotBefore(begin, end, windowStart);
      hi = lo == end ? end : detail::firstNotBefore(lo, end, windowEnd);
      if (lo != begin && lo != end) {
        --lo;
      }
      if (hi != begin && hi != end) {
        ++hi;
      }
    }
    std::uint64_t losses = 0;
    std::uint64_t filled = 0;

    while (c < columns) {
      const std::uint64_t t = t0_ + c * step_;
      std::fill(sums.begin(), sums.end(), 0.0);
      std::uint64_t count = 0;
      std::uint64_t firstStamp = 0;
      Iterator next = end;
      bool rangeEnded = false;

      if (lo == hi) {
        stamps[c] = 0;
        rangeEnded = true;
      } else {
        std::uint64_t k = 0;
        Iterator walk = lo;
        while (walk != hi && !detail::timestampBefore(t, timeOf(*walk))) {
          if (k >= 3 && !detail::timestampBefore(timeOf(*walk) + h, t)) {
            addToSums(*walk, count, firstStamp);
          }
          ++k;
          ++walk;
        }
        if (k == 0) {
          // The first sample already lies after the grid time.
          stamps[c] = 0;
          if (prev == nullptr) {
            ++c;
            continue;
          }
          next = lo;
        } else {
          prev = &*std::prev(walk);
          stamps[c] = firstStamp;
          if (walk == hi) {
            rangeEnded = true;
          } else {
            next = walk;
          }
        }
      }

      if (rangeEnded) {
        if (data.empty()) {
          break;
        }
        if (hi == begin && prev != nullptr) {
          next = begin;
        } else {
          if (hi == end && prev == nullptr) {
            prev = &data.back();
          }
          break;
        }
      }

      // Decide the column from its neighbours prev and next.
      const std::uint64_t prevStamp = timeOf(*prev);
      const std::uint64_t nextStamp = timeOf(*next);
      if (detail::timestampBefore(t, prevStamp)) {
        lo = next;
        ++c;
        continue;
      }
      const std::int64_t gap = ticksBetween(nextStamp, prevStamp);
      bool lost = false;
      if (smallestGap && gap >= 2 * *smallestGap) {
        lost = true;
        ++losses;
      } else if (count > 0 && linear) {
        for (Iterator more = next; more != hi && detail::timestampBefore(timeOf(*more), t + h); ++more) {
          addToSums(*more, count, firstStamp);
        }
        for (std::size_t j = 0; j < signals; ++j) {
          buffers[j][c] = sums[j] / static_cast<double>(count);
        }
      } else {
        const std::int64_t d = ticksBetween(t, prevStamp);
        for (std::size_t j = 0; j < signals; ++j) {
          const double before = valueOf(*prev, signals_[j]);
          const double after = valueOf(*next, signals_[j]);
          if (linear) {
            buffers[j][c] = gap == 0 ? before
                                     : before + (after - before) * static_cast<double>(d) / static_cast<double>(gap);
          } else {
            buffers[j][c] = d > gap / 2 ? after : before;
          }
        }
        stamps[c] = t;
      }
      smallestGap = smallestGap ? std::min(*smallestGap, gap) : gap;
      if (!lost) {
        ++filled;
      }
      lo = next;
      ++c;
    }

    total += filled;
    if (losses > 0) {
      logging::debug() << "DataResampler detected sample loss " << losses << " times.";
    }
  }
  meta_.setPreview(preview_);
  meta_.setPreviewLength(total);
}

template <class T>
void DataResampler::resample(const qvData<T>& node) {
  if (node.empty()) {
    return;
  }
  if (onGrid(node)) {
    placeExactly(node);
  } else {
    resampleOntoGrid(node);
  }
  if constexpr (reportsFrequency<T>) {
    for (const auto& chunk : node) {
      if (!chunk->data.empty()) {
        frequency_ = chunk->data.back().frequency;
        break;
      }
    }
  }
}

#define VORNAK_RESAMPLE(T) \
  void DataResampler::visit(const qvData<T>& node) { resample(node); }
VORNAK_FOR_EACH_RESAMPLED_VALUE_TYPE(VORNAK_RESAMPLE)
#undef VORNAK_RESAMPLE

}  // namespace vornak
