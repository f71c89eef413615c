#pragma once

#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <pybind11/pybind11.h>

#include "modules/common/core_module_type.hpp"
#include "py_daq_server.hpp"
#include "api/common/ApiSession.hpp"

namespace vornak::python {

// The Python face of one module of a server object's session, reached by handle. Copies share
// the handle: the module ends when the last of them goes while the server lives. A module
// object keeps no reference to its server, so every call first checks the server's token.
class PyModuleBase {
public:
  PyModuleBase(ApiSession& session, uint64_t handle, std::shared_ptr<PyDaqServerAlive> alive);
  PyModuleBase(const PyModuleBase&) = default;
  PyModuleBase(PyModuleBase&&) noexcept = default;
  PyModuleBase& operator=(const PyModuleBase&) = delete;
  PyModuleBase& operator=(PyModuleBase&&) = delete;
  virtual ~PyModuleBase();

  void execute();
  void trigger();
  bool finished();
  void finish();
  pybind11::object progress();
  void clear();
  pybind11::object read(bool flat);
  pybind11::object get(const std::string& path, bool flat);
  int64_t getInt(const std::string& path);
  double getDouble(const std::string& path);
  pybind11::str getString(const std::string& path);
  void set(const std::string& path, const pybind11::object& value);
  void setItems(const pybind11::object& items);
  void subscribe(const std::string& path);
  void unsubscribe(const std::string& path);
  void save(const std::string& fileName);
  void help(const std::string& path);
  pybind11::list listNodes(const std::string& path, const pybind11::args& args, const pybind11::kwargs& kwargs);
  pybind11::str listNodesJson(const std::string& path, const pybind11::args& args, const pybind11::kwargs& kwargs);

private:
  void checkIsAlive() const;
  uint64_t getHandle() const;
  void setString(const std::string& path, const std::string& utf8);
  // A call of the session for this module: see moduleCall.
  template <class Work>
  auto call(Work&& work) const;

  ApiSession& session;
  std::shared_ptr<uint64_t> handle;
  std::shared_ptr<PyDaqServerAlive> alive;
};

// One Python class per module type, so that a factory's result has the type's class.
template <CoreModuleType Type>
class PyModule : public PyModuleBase {
public:
  using PyModuleBase::PyModuleBase;
};

// What setModuleSingle calls for each kind of value.
struct ModuleSetters {
  std::function<void()> checkAlive;
  std::function<void(const std::string&, int64_t)> setInt;
  std::function<void(const std::string&, double)> setDouble;
  std::function<void(const std::string&, std::complex<double>)> setComplex;
  std::function<void(const std::string&, const std::string&)> setString;
  std::function<void(const std::string&, const void*, uint32_t, std::size_t)> setVector;
};

// Module parameters of a list of pairs: converted with the interpreter lock, applied without it
// while the server's token is held.
void setModuleMultiple(const pybind11::object& items, ApiSession& session, PyDaqServerAlive& alive,
                       const std::function<uint64_t()>& handle);
// One module parameter: an integral value, then a double, a complex, a text, else a vector.
void setModuleSingle(const std::string& path, const pybind11::object& value, const ModuleSetters& setters);

// Registers ModuleBase, the module classes and the module factories of qvDAQServer; after
// registerDaqServer.
void registerModules(pybind11::module_& module);

}  // namespace vornak::python
