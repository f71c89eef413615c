#pragma once

// The device time stamp of a value of any node value type, and the search for a time within a
// chunk's values.

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <type_traits>

#include "utils/timestamp.hpp"

namespace vornak {

class CoreSweeperWave;

namespace detail {

template <class T>
concept HasTimestampField = requires(const T& value) {
  { value.timestamp } -> std::convertible_to<std::uint64_t>;
};

// Whether time stamp a lies before b, also across a wrap of the device counter.
inline bool timestampBefore(std::uint64_t a, std::uint64_t b) {
  return static_cast<std::int64_t>(utils::deltaTimestamp(a, b)) > 0;
}

// The device time stamp of a whole value; 0 for values that carry none.
template <class T>
std::uint64_t valueTimestamp(const T& value) {
  if constexpr (std::is_same_v<T, CoreSweeperWave>) {
    return value.timestamp();
  } else if constexpr (HasTimestampField<T>) {
    return value.timestamp;
  } else {
    return 0;
  }
}

// The first value of [first, end) that does not lie before `time`; the values must be in time
// order.
template <class Iterator>
Iterator firstNotBefore(Iterator first, Iterator end, std::uint64_t time) {
  return std::partition_point(first, end, [time](const auto& value) {
    return timestampBefore(valueTimestamp(value), time);
  });
}

}  // namespace detail
}  // namespace vornak
