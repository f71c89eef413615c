#pragma once

#include <complex>
#include <cstdint>
#include <optional>
#include <variant>

#include "device/common/device_serial.hpp"

namespace vornak {

// One device's clock at a synchronisation.
struct SyncTimestamp {
  DeviceSerial device;
  std::uint64_t timestamp = 0;
};

// What the server reports back after a set; empty when it reports no value or one of another
// kind.
using AcknowledgedValue = std::optional<std::variant<std::int64_t, double, std::complex<double>>>;

}  // namespace vornak
