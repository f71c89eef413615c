#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "io/protocol/session/client/client_connection_factory.hpp"
#include "modules/factory/core_module_factory.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "threading/exception_carrier.hpp"

namespace vornak::detail {

// How a module map constructs modules; the library's module factory unless a caller brings
// its own.
struct ModuleMakers {
  std::function<std::shared_ptr<CoreModule>(CoreModuleType, threading::ExceptionCarrier&, ClientSession&,
                                            const std::string&, const std::string&)>
      module = vornak::makeModule;
  std::function<std::shared_ptr<CoreModule>(threading::ExceptionCarrier&, ClientSession&, double, PollFlags,
                                            const std::string&, const std::string&)>
      recorder = vornak::makeDeprecatedRecorderModule;
};

// The modules of one server connection, each with a client session and connection of its
// own, by handle. Handles are ids drawn from a process-wide counter, so a handle that was
// cleared never reaches a later module. Used under the API session's call lock, but for
// `lookup`.
class ModuleMap {
public:
  using Handle = std::uint64_t;
  using Modules = std::unordered_map<Handle, std::shared_ptr<CoreModule>>;

  ModuleMap(std::string host, uint16_t port, QVAPIVersion_enum apiLevel, std::string sessionDirectory,
            threading::ExceptionCarrier& carrier, std::unique_ptr<ClientConnectionFactory> factory,
            ModuleMakers makers = {});
  ModuleMap(const ModuleMap&) = delete;
  ModuleMap& operator=(const ModuleMap&) = delete;
  // Every module is stopped and released before the sessions they run on.
  ~ModuleMap();

  Modules::iterator begin() { return modules_.begin(); }
  Modules::iterator end() { return modules_.end(); }
  Modules::iterator find(Handle handle) { return modules_.find(handle); }
  // Asks the module of the handle to end (`CoreModule::requestEnd`); an unknown handle is
  // ignored. For callers that do not hold the call lock.
  void requestEnd(Handle handle) const;

  Handle makeModule(CoreModuleType type);
  Handle makeDeprecatedRecorderModule(double durationS, uint32_t pollFlags);
  // A connected session to the same server, not entered in the map.
  std::unique_ptr<ClientSession> makeSession();
  // Level 0 is raised to 1: module sessions never use level 0.
  std::unique_ptr<ClientSession> makeModuleSession(const std::string& host, uint16_t port, QVAPIVersion_enum level);

  // Stops the module and removes it with its session; an unknown handle is ignored.
  void erase(Handle handle);
  void clear();

private:
  template <class Make>
  Handle enter(Make&& make);
  void releaseAll() noexcept;
  // Releases the modules, which were stopped, then their sessions.
  void dropAll() noexcept;

  Modules modules_;
  // Held where `modules_` changes, and by `requestEnd`; readers under the call lock need not take
  // it, as nothing changes the map without the call lock.
  mutable std::mutex modulesMutex_;
  std::unordered_map<Handle, std::unique_ptr<ClientSession>> sessions_;
  std::string host_;
  uint16_t port_;
  QVAPIVersion_enum apiLevel_;
  std::string sessionDirectory_;
  threading::ExceptionCarrier& carrier_;
  std::unique_ptr<ClientConnectionFactory> factory_;
  ModuleMakers makers_;
};

// Packs a caller's elements into a vector value; element code 6 (text) becomes bytes.
// An unknown code throws QVTypeMismatchException "Unknown vector element type <code>".
CoreVectorData toVectorData(const void* data, uint32_t elementType, std::size_t count);

}  // namespace vornak::detail
