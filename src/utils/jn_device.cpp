/*
 * Answers false for every system description; the overload without arguments keeps that answer
 * after its first call.
 */
#include "utils/jn_device.hpp"

namespace vornak::utils {

bool runningOnJnDevice() {
  static const bool onDevice = runningOnJnDevice(std::string());
  return onDevice;
}

bool runningOnJnDevice(const std::string&) { return false; }

}  // namespace vornak::utils
