#pragma once

#include <chrono>
#include <string>
#include <utility>

#include <kj/async.h>
#include <kj/time.h>
#include <kj/timer.h>

#include "foundation/Exception.hpp"
#include "utils/exception_or.hpp"
#include "utils/kj/hopefully.hpp"

namespace vornak {
namespace kj_asio {

// A deadline `delay` after now on the precise monotonic clock. The timer's own notion of now
// is the start of the current loop turn and may lag behind.
kj::TimePoint preciseDeadline(std::chrono::milliseconds delay);

// Fulfilled at the deadline `delay` after the moment of the call.
kj::Promise<void> preciseAfterDelay(kj::Timer& timer, std::chrono::milliseconds delay);

}  // namespace kj_asio

// Fails with QVTimeoutException "Execution of <what> timed out" when `work` has not completed
// `timeout` after the call, cancelling the work. A failure of the work itself passes unchanged.
template <typename T>
kj_asio::Hopefully<T> preciseTimeoutAfter(kj::Timer& timer, std::chrono::milliseconds timeout,
                                          kj_asio::Hopefully<T>&& work, const std::string& what) {
  return kj_asio::Hopefully<T>(
      timer.timeoutAt(kj_asio::preciseDeadline(timeout), std::move(work).takePromise())
          .catch_([what](kj::Exception&&) {
            return utils::ts::ExceptionOr<T>(
                utils::ts::wrapException(QVTimeoutException("Execution of " + what + " timed out"))
                    .exception());
          }));
}

}  // namespace vornak
