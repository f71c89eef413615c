#include "api/common/exception_barrier.hpp"

#include <new>

#include <boost/exception/diagnostic_information.hpp>

#include "api/common/api_error.hpp"
#include "logging/log_record.hpp"

namespace vornak {
namespace {

void logCaught(const char* prefix) {
  logging::error() << prefix << boost::current_exception_diagnostic_information(true);
}

void store(std::string* message, const char* text) {
  if (message) {
    *message = text;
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
