#include "threading/thread_name.hpp"

#include <pthread.h>

#include <exception>

#include "logging/logger.hpp"
#include "logging/severity.hpp"
#include "logging/exception_logging.hpp"

namespace vornak::threading {
namespace {

// Linux keeps at most 15 characters (plus the terminator) as a thread's name.
constexpr std::size_t maxOsThreadNameLength = 15;

}  // namespace

void nameCurrentThread(const std::string& name) {
  try {
    logging::setThreadName(name);
    pthread_setname_np(pthread_self(), name.substr(0, maxOsThreadNameLength).c_str());
  } catch (...) {
    logException(logging::Severity::debug, std::current_exception(), "Runner::setThreadName()");
  }
}

}  // namespace vornak::threading
