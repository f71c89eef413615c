#pragma once

#include <cstdint>
#include <string>

#include <pybind11/pybind11.h>

#include "py_integer_argument.hpp"

#include "qvInterface/qvCore/settings/CoreDefaultDeviceConnectivity.hpp"
#include "threading/fair_mutex.hpp"

namespace vornak::python {

// The Python class qvDiscovery: finds devices on the local network and tells their
// connectivity properties, without a server connection. Discovery waits without the interpreter
// lock, as every blocking call does (Ctrl-C ends it); the object's lock keeps its calls apart.
class PyDiscovery {
public:
  PyDiscovery() = default;
  PyDiscovery(const PyDiscovery&) = delete;
  PyDiscovery& operator=(const PyDiscovery&) = delete;

  pybind11::list findAll();
  pybind11::str find(const std::string& dev);
  pybind11::dict get(const std::string& dev) const;
  void setDebugLevel(SeverityArgument severity);

private:
  template <class Work>
  auto call(Work&& work) const;

  // Locked by get() too: it reads what a discovery of another thread may be writing.
  mutable threading::FairRecursiveMutex mutex;
  CoreDefaultDeviceConnectivity connectivity;
  bool logsInitialized = false;
};

// Registers qvDiscovery on `module`.
void registerDiscovery(pybind11::module_& module);

}  // namespace vornak::python
