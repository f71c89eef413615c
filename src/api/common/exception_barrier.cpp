#include "api/common/exception_barrier.hpp"

#include <new>

#include <boost/exception/diagnostic_information.hpp>

#include "foundation/api_error.hpp"
#include "logging/log_record.hpp"

namespace vornak {
namespace {

// Both run inside a handler and must not let a second failure (memory exhaustion while
// formatting or copying the text) escape towards a C caller; the code still goes back.
void logCaught(const char* prefix) noexcept {
  try {
    logging::error() << prefix << boost::current_exception_diagnostic_information(true);
  } catch (...) {
  }
}

void store(std::string* message, const char* text) noexcept {
  if (message) {
    try {
      *message = text;
    } catch (...) {
    }
  }
}

}  // namespace

int exceptionBarrier(const std::function<void()>& work, std::string* message) {
  try {
    work();
    return QV_INFO_SUCCESS;
  } catch (const ClientException& e) {
    store(message, e.what());
    return e.code();
  } catch (const Exception& e) {
    logCaught("Caught QVException:\n");
    store(message, e.what());
    return e.code();
  } catch (const std::bad_alloc& e) {
    logCaught("Caught std::bad_alloc exception:\n");
    store(message, e.what());
    return QV_ERROR_MALLOC;
  } catch (const std::exception& e) {
    logCaught("Caught std exception:\n");
    store(message, e.what());
    return QV_ERROR_GENERAL;
  } catch (...) {
    logCaught("Caught unknown exception:\n");
    store(message, "Unknown error");
    return QV_ERROR_GENERAL;
  }
}

}  // namespace vornak
