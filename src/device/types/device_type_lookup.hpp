#pragma once

#include <functional>
#include <string>
#include <variant>

#include "device/types/device_type.hpp"
#include "device/types/node_string_reader.hpp"

namespace vornak {

// Reads the model and options nodes of `device` ("dev1234") and builds its type; logs a model
// or options this library does not know. An empty name gives the empty type without reading.
DeviceType getDeviceType(NodeStringReader& session, const std::string& device);

// A device type that is read from the server only when first needed.
class LazyDeviceType {
public:
  struct RemoteDeviceType {
    RemoteDeviceType(NodeStringReader& session, std::string device)
        : session(session), device(std::move(device)) {}
    std::reference_wrapper<NodeStringReader> session;  // must outlive the first get()
    std::string device;
  };

  explicit LazyDeviceType(DeviceType type) : state_(std::move(type)) {}
  LazyDeviceType(NodeStringReader& session, std::string device)
      : state_(RemoteDeviceType(session, std::move(device))) {}

  // Resolves on the first successful call; a failed read leaves the object unresolved so that
  // the next call tries again. One object must not be resolved by two threads at once.
  const DeviceType& get() const;

private:
  mutable std::variant<RemoteDeviceType, DeviceType> state_;
};

}  // namespace vornak
