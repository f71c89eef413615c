#pragma once

#include <cstdint>
#include <string>

#include <pybind11/pybind11.h>

#include "qvInterface/qvCore/settings/CoreDefaultDeviceConnectivity.hpp"

namespace vornak::python {

// The Python class qvDiscovery: finds devices on the local network and tells their
// connectivity properties, without a server connection. Every call holds the interpreter lock
// throughout, discovery included, so the object needs no lock of its own.
class PyDiscovery {
public:
  PyDiscovery() = default;
  PyDiscovery(const PyDiscovery&) = delete;
  PyDiscovery& operator=(const PyDiscovery&) = delete;

  pybind11::list findAll();
  pybind11::str find(const std::string& dev);
  pybind11::dict get(const std::string& dev) const;
  void setDebugLevel(std::uint64_t severity);

private:
  CoreDefaultDeviceConnectivity connectivity;
  bool logsInitialized = false;
};

// Registers qvDiscovery on `module`.
void registerDiscovery(pybind11::module_& module);

}  // namespace vornak::python
