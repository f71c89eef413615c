#pragma once

#include <memory>
#include <utility>

namespace vornak::utils {

// Destroys what it is handed on a thread of its own: giving back the memory of large values
// (a wave of 10^7 points holds 80 MB, which takes the system milliseconds to take back) leaves
// the path of a caller that only wants them gone, such as a module's end. One thread serves the
// process; it starts when there is work and ends once there is none. Without a thread (none
// could be started) the value is destroyed at once, on the caller's thread.
void releaseLater(std::shared_ptr<void> held) noexcept;

template <class T>
void releaseLater(T value) {
  releaseLater(std::shared_ptr<void>(std::make_shared<T>(std::move(value))));
}

}  // namespace vornak::utils
