/*
 * Gives every module its own connected session and files both under one fresh handle, in two maps
 * that must be emptied in a fixed order: the module first, then the session it uses. Creation goes
 * through `enter`, which undoes a half-made entry. Removal stops modules while they are still in
 * the map, moves them out under `modulesMutex_` and lets go of them after unlocking.
 */
#include "api/common/module_map.hpp"

#include <atomic>
#include <cstring>
#include <type_traits>
#include <vector>

#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"

namespace vornak::detail {

namespace {

// Atomic because maps of different sessions draw from the same counter. The first handle is 1, so
// 0 is not handed out short of a wrap-around.
ModuleMap::Handle nextHandle() {
  static std::atomic<ModuleMap::Handle> counter{0};
  return ++counter;
}

struct SetVectorDispatcher {
  CoreVectorData* target;
  const void* data;
  std::size_t count;
  uint32_t code;

  template <class T>
  void operator()() const {
    using Element = std::conditional_t<std::is_same_v<T, signed char>, std::uint8_t, T>;
    std::vector<Element> values(count);
    if (count != 0) {
      // Copies the elements as they lie in memory, so three 8-byte elements need 24 readable bytes
      // at `data`. With a count of 0 the pointer is not touched.
      std::memcpy(values.data(), data, count * sizeof(Element));
    }
    *target = CoreVectorData(values);
  }
  [[noreturn]] void empty() const {
    QV_THROW(QVTypeMismatchException("Unknown vector element type " + std::to_string(code)));
  }
};

}  // namespace

CoreVectorData toVectorData(const void* data, uint32_t elementType, std::size_t count) {
  CoreVectorData vector;
  dispatchOnVectorType(elementType, SetVectorDispatcher{&vector, data, count, elementType});
  return vector;
}

ModuleMap::ModuleMap(std::string host, uint16_t port, QVAPIVersion_enum apiLevel, std::string sessionDirectory,
                     threading::ExceptionCarrier& carrier, std::unique_ptr<ClientConnectionFactory> factory,
                     ModuleMakers makers)
    : host_(std::move(host)),
      port_(port),
      apiLevel_(apiLevel),
      sessionDirectory_(std::move(sessionDirectory)),
      carrier_(carrier),
      factory_(std::move(factory)),
      makers_(std::move(makers)) {}

ModuleMap::~ModuleMap() { releaseAll(); }

std::unique_ptr<ClientSession> ModuleMap::makeSession() { return makeModuleSession(host_, port_, apiLevel_); }

std::unique_ptr<ClientSession> ModuleMap::makeModuleSession(const std::string& host, uint16_t port,
                                                            QVAPIVersion_enum level) {
  auto session = std::make_unique<ClientSession>(host, port, factory_->makeClientConnection(DataServerKind::unknown),
                                                 level == QV_API_LEVEL0 ? QV_API_LEVEL1 : level);
  session->connect();
  return session;
}

template <class Make>
ModuleMap::Handle ModuleMap::enter(Make&& make) {
  auto session = makeSession();
  // Nothing is entered yet: if `make` throws, the local `session` is destroyed on the way out and
  // both maps stay as they were.
  std::shared_ptr<CoreModule> module = make(*session);
  const Handle handle = nextHandle();
  try {
    sessions_.emplace(handle, std::move(session));
    std::lock_guard lock(modulesMutex_);
    modules_.emplace(handle, module);
  } catch (...) {
    // The module must end before the session it runs on.
    module->stop();
    module.reset();
    // Erasing a handle that was not entered does nothing, so this cleanup serves a failure of
    // either insertion.
    sessions_.erase(handle);
    throw;
  }
  return handle;
}

ModuleMap::Handle ModuleMap::makeModule(CoreModuleType type) {
  return enter([&](ClientSession& session) { return makers_.module(type, carrier_, session, "", sessionDirectory_); });
}

ModuleMap::Handle ModuleMap::makeDeprecatedRecorderModule(double durationS, uint32_t pollFlags) {
  return enter([&](ClientSession& session) {
    return makers_.recorder(carrier_, session, durationS, toPollFlags(pollFlags), "", sessionDirectory_);
  });
}

void ModuleMap::requestEnd(Handle handle) const {
  // Under the lock: the module is not released meanwhile, which would end it here, after the
  // session it ran on.
  std::lock_guard lock(modulesMutex_);
  if (const auto found = modules_.find(handle); found != modules_.end()) {
    found->second->requestEnd();
  }
}

void ModuleMap::erase(Handle handle) {
  const auto found = modules_.find(handle);
  if (found == modules_.end()) {
    return;
  }
  // Runs without the mutex, so `requestEnd` can still reach the module meanwhile. If it throws,
  // module and session both stay in their maps and the handle remains valid.
  found->second->stop();
  std::shared_ptr<CoreModule> released;
  {
    std::lock_guard lock(modulesMutex_);
    released = std::move(found->second);
    modules_.erase(found);
  }
  // Ends outside the lock, which `requestEnd` takes without the call lock; before its session.
  released.reset();
  sessions_.erase(handle);
}

void ModuleMap::clear() {
  // A `stop` that throws leaves before `dropAll`, so every entry stays, even of modules already
  // stopped. `releaseAll` instead logs a standard exception and goes on to the next module.
  for (auto& [handle, module] : modules_) {
    module->stop();
  }
  dropAll();
}

void ModuleMap::releaseAll() noexcept {
  for (auto& entry : modules_) {
    try {
      entry.second->stop();
    } catch (const std::exception& e) {
      // In the library's words: a program that ends meets no source location of the library.
      logging::warning() << "The " << entry.second->name() << " module kept a thread running as its session ended: "
                         << e.what();
    }
  }
  dropAll();
}

void ModuleMap::dropAll() noexcept {
  Modules dropped;
  {
    std::lock_guard lock(modulesMutex_);
    dropped.swap(modules_);
  }
  // Cleared by hand because `dropped` would otherwise keep the modules until the function returns,
  // after their sessions are gone.
  dropped.clear();
  sessions_.clear();
}

}  // namespace vornak::detail
