#include "utils/kj/timeouts.hpp"

namespace vornak::kj_asio {

kj::TimePoint preciseDeadline(std::chrono::milliseconds delay) {
  return kj::systemPreciseMonotonicClock().now() + delay.count() * kj::MILLISECONDS;
}

kj::Promise<void> preciseAfterDelay(kj::Timer& timer, std::chrono::milliseconds delay) {
  return timer.atTime(preciseDeadline(delay));
}

}  // namespace vornak::kj_asio
