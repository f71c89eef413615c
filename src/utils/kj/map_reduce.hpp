#pragma once

#include <iterator>
#include <type_traits>
#include <utility>

#include <kj/array.h>
#include <kj/async.h>
#include <kj/vector.h>

#include "utils/exception_or.hpp"
#include "utils/kj/hopefully.hpp"

namespace vornak::kj_asio {

// Success when no element failed, otherwise the first failure in array order; further
// failures are logged at debug severity and dropped.
utils::ts::ExceptionOr<void> collapseArray(const kj::Array<utils::ts::ExceptionOr<void>>& results);
utils::ts::ExceptionOr<void> collapseArray(kj::Array<utils::ts::ExceptionOr<void>>&& results);

// The values in array order, or the first failure in array order.
template <typename T>
utils::ts::ExceptionOr<kj::Array<T>> collapseArray(kj::Array<utils::ts::ExceptionOr<T>>&& results) {
  auto collapsed = utils::ts::collapse(results);
  if (collapsed.hasException()) {
    return utils::ts::ExceptionOr<kj::Array<T>>(collapsed.exception());
  }
  auto values = kj::heapArrayBuilder<T>(results.size());
  for (auto& result : results) {
    values.add(std::move(result.unwrap()));
  }
  return utils::ts::ExceptionOr<kj::Array<T>>(values.finish());
}

// Completes when all have completed. Which failure wins does not depend on the order in which
// they complete: it is the first in array order.
Hopefully<void> joinPromises(kj::Array<kj::Promise<utils::ts::ExceptionOr<void>>>&& promises);

template <typename T>
Hopefully<kj::Array<T>> joinPromises(kj::Array<kj::Promise<utils::ts::ExceptionOr<T>>>&& promises) {
  return Hopefully<kj::Array<T>>(kj::joinPromises(std::move(promises))
                                     .then([](kj::Array<utils::ts::ExceptionOr<T>>&& results) {
                                       return collapseArray<T>(std::move(results));
                                     }));
}

// Maps each element of `range`, in order, to a Hopefully, and calls `reduce` with the array of
// all values once every step has succeeded (an empty range gives an empty array).
template <typename Range, typename Map, typename Reduce>
auto mapReduce(Range&& range, Map&& map, Reduce&& reduce) {
  using Mapped = std::remove_cvref_t<std::invoke_result_t<Map&, decltype(*std::begin(range))>>;
  using X = typename Mapped::Value;
  kj::Vector<kj::Promise<utils::ts::ExceptionOr<X>>> promises;
  for (auto&& element : range) {
    promises.add(map(std::forward<decltype(element)>(element)).takePromise());
  }
  return joinPromises<X>(promises.releaseAsArray()).then(std::forward<Reduce>(reduce));
}

}  // namespace vornak::kj_asio
