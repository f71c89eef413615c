#pragma once

#include <chrono>

namespace vornak::utils {

// One nanosleep of `d`; returns at once for d <= 0. A signal ends the sleep early.
void steadySleep(std::chrono::milliseconds d);

// Raises the system timer resolution for its lifetime where a platform needs that for short
// sleeps; this one does not, so it does nothing.
class EnableHighResolutionTimer {
public:
  EnableHighResolutionTimer() = default;
  ~EnableHighResolutionTimer() = default;
};

}  // namespace vornak::utils
