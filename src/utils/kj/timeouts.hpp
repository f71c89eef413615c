#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include <kj/async.h>
#include <kj/function.h>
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

// Since when the peers that some work waits on have been silent; nothing when no peer's
// silence is known.
using SilentSince = kj::Function<std::optional<kj::TimePoint>()>;

// Fulfilled once `timeout` has passed without a sign of life: since the call, or since the
// later moment that `silentSince` tells at each deadline.
kj::Promise<void> silentFor(kj::Timer& timer, std::chrono::milliseconds timeout,
                            SilentSince silentSince);

}  // namespace kj_asio

// Fails with QVTimeoutException "Execution of <what> timed out" once the peers that `work`
// waits on have been silent for `timeout`, cancelling the work; `silentSince` tells, when the
// deadline comes, since when they have been silent (nothing: since the call). So a peer that
// keeps sending keeps the call alive however long its answer takes. A failure of the work
// itself passes unchanged.
template <typename T>
kj_asio::Hopefully<T> preciseTimeoutAfterSilence(kj::Timer& timer,
                                                 std::chrono::milliseconds timeout,
                                                 kj_asio::SilentSince silentSince,
                                                 kj_asio::Hopefully<T>&& work,
                                                 const std::string& what) {
  auto timedOut = [what] {
    return utils::ts::ExceptionOr<T>(
        utils::ts::wrapException(QVTimeoutException("Execution of " + what + " timed out"))
            .exception());
  };
  // A broken promise of the work (an ended loop, a cancellation) ends the wait alike.
  return kj_asio::Hopefully<T>(
      std::move(work)
          .takePromise()
          .catch_([timedOut](kj::Exception&&) { return timedOut(); })
          .exclusiveJoin(
              kj_asio::silentFor(timer, timeout, kj::mv(silentSince)).then(kj::mv(timedOut))));
}

// The same with a deadline `timeout` after the call, whatever the peers send.
template <typename T>
kj_asio::Hopefully<T> preciseTimeoutAfter(kj::Timer& timer, std::chrono::milliseconds timeout,
                                          kj_asio::Hopefully<T>&& work, const std::string& what) {
  return preciseTimeoutAfterSilence(
      timer, timeout, [] { return std::optional<kj::TimePoint>(); }, std::move(work), what);
}

}  // namespace vornak
