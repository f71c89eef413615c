#include "utils/kj/timeouts.hpp"

namespace vornak::kj_asio {

kj::TimePoint preciseDeadline(std::chrono::milliseconds delay) {
  return kj::systemPreciseMonotonicClock().now() + delay.count() * kj::MILLISECONDS;
}

kj::Promise<void> preciseAfterDelay(kj::Timer& timer, std::chrono::milliseconds delay) {
  return timer.atTime(preciseDeadline(delay));
}

namespace {

kj::Promise<void> silentFrom(kj::Timer& timer, kj::Duration timeout, SilentSince silentSince,
                             kj::TimePoint from) {
  return timer.atTime(from + timeout).then(
      [&timer, timeout, silentSince = kj::mv(silentSince), from]() mutable -> kj::Promise<void> {
        kj::TimePoint latest = from;
        if (const auto since = silentSince(); since && *since > latest) {
          latest = *since;
        }
        // Asked only at each deadline, so a steady peer costs one wake-up a time-out.
        if (latest + timeout <= kj::systemPreciseMonotonicClock().now()) {
          return kj::READY_NOW;
        }
        return silentFrom(timer, timeout, kj::mv(silentSince), latest);
      });
}

}  // namespace

kj::Promise<void> silentFor(kj::Timer& timer, std::chrono::milliseconds timeout,
                            SilentSince silentSince) {
  return silentFrom(timer, timeout.count() * kj::MILLISECONDS, kj::mv(silentSince),
                    kj::systemPreciseMonotonicClock().now());
}

}  // namespace vornak::kj_asio
