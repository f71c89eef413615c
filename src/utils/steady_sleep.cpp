#include "utils/steady_sleep.hpp"

#include <time.h>

namespace vornak::utils {

void steadySleep(std::chrono::milliseconds d) {
  if (d.count() <= 0) {
    return;
  }
  timespec duration{};
  duration.tv_sec = static_cast<time_t>(d.count() / 1000);
  duration.tv_nsec = static_cast<long>((d.count() % 1000) * 1000000);
  ::nanosleep(&duration, nullptr);
}

}  // namespace vornak::utils
