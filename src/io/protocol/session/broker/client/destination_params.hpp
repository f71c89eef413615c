/*
 * Describes a connection target as one of two alternatives, a device or the server's own nodes, in
 * a variant that the factory functions fill. Both alternatives carry an API level, which can be
 * read without knowing which one is held; for anything else a consumer inspects the variant
 * itself.
 */
#pragma once

#include <variant>

#include "device/common/device_serial.hpp"
#include "io/protocol/capnp/orchestrator/orchestrator.hpp"
#include "qvTypes.h"

namespace vornak {

// The kernel that serves one device.
struct DeviceConnectionParams {
  DeviceSerial serial;
  orchestrator::DeviceConnectionSettings settings;
};

// The kernel that serves the server's own nodes (paths under "/qv/").
struct QvPathConnectionParams {
  QVAPIVersion_enum apiLevel = QV_API_LEVEL6;
};

// What a broker asks its connections provider to reach.
class DestinationParams {
public:
  using Alternatives = std::variant<DeviceConnectionParams, QvPathConnectionParams>;

  explicit DestinationParams(Alternatives destination) : destination_(std::move(destination)) {}

  static DestinationParams deviceConnection(DeviceSerial serial,
                                            orchestrator::DeviceConnectionSettings settings) {
    return DestinationParams(DeviceConnectionParams{std::move(serial), std::move(settings)});
  }
  static DestinationParams qvConnection(QVAPIVersion_enum apiLevel) {
    return DestinationParams(QvPathConnectionParams{apiLevel});
  }

  QVAPIVersion_enum apiLevel() const {
    return std::visit(
        [](const auto& params) {
          // The branch is chosen at compile time because the device alternative keeps its level
          // inside the settings and has no such member itself. A further alternative would land in
          // the else branch and need its own apiLevel.
          if constexpr (std::is_same_v<std::decay_t<decltype(params)>, DeviceConnectionParams>) {
            return params.settings.apiLevel;
          } else {
            return params.apiLevel;
          }
        },
        destination_);
  }

  const Alternatives& get() const noexcept { return destination_; }

private:
  Alternatives destination_;
};

}  // namespace vornak
