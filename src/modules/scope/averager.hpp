#pragma once

#include <cstdint>
#include <vector>

#include <boost/align/aligned_allocator.hpp>

#include "modules/scope/scope_settings.hpp"
#include "utils/typed_value.hpp"

namespace vornak {

// An exponential moving average per sample position. Positions fill in order; NaN marks a
// position that has no value yet.
template <class T>
class Averager {
public:
  using Values = std::vector<T, boost::alignment::aligned_allocator<T, 16>>;

  std::int64_t weight = 0;
  bool enabled = false;  // weight >= 2
  T alpha = 1;
  Values values;

  // Takes a new weight; the running averages restart.
  void setWeight(std::int64_t newWeight);
  // Releases the averages and reserves room for `size` positions.
  void restart(std::uint64_t size);
  // Pads with NaN up to `size` positions, logging the gap.
  void dataContinuityViolation(std::uint64_t size);
  // The averaging step at position p: x itself while disabled (nothing stored).
  T step(std::uint64_t p, T x);
};

extern template class Averager<float>;

namespace detail {

struct SegmentSizeTag {};
struct SegmentIndexTag {};
using SegmentSize = utils::TypedValue<unsigned long, SegmentSizeTag>;
using SegmentIndex = utils::TypedValue<unsigned long, SegmentIndexTag>;

// Averages one segment of a multi-segment record: position i of the segment is position
// size * index + i of the averager.
class SegmentAverager {
public:
  SegmentAverager(Averager<float>& averager, SegmentSize size, SegmentIndex index)
      : averager_(averager), offset_(size.get() * index.get()) {}
  float operator()(std::uint64_t i, float x) const { return averager_.step(offset_ + i, x); }

private:
  Averager<float>& averager_;
  std::uint64_t offset_;
};

// Averages values that arrive in position order.
class AveragingHelper {
public:
  explicit AveragingHelper(Averager<float>& averager) : averager_(averager) {}
  float operator()(float x) { return averager_.step(index_++, x); }

private:
  Averager<float>& averager_;
  std::uint64_t index_ = 0;
};

// Restarts the averages when the size changes or a restart is asked for, and takes a new
// weight from the settings.
void setupAverager(Averager<float>& averager, const ScopeSettings& settings, std::uint64_t size);

}  // namespace detail

}  // namespace vornak
