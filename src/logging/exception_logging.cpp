/*
 * Renders a captured exception as one line and sends it to the log, or to standard error when
 * logging is off. Failures are absorbed at two levels, so callers can use it in destructors.
 */
#include "logging/exception_logging.hpp"

#include <iostream>
#include <string>

#include <boost/exception/diagnostic_information.hpp>
#include <kj/exception.h>

#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"

namespace vornak {
namespace {

// The handler order decides the text: an error that is both a boost::exception and a
// std::exception gives the fuller Boost diagnostics.
std::string describeError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    return e.info();
  } catch (const kj::Exception& e) {
    return std::string(e.getDescription().cStr());
  } catch (const boost::exception& e) {
    return boost::diagnostic_information(e, true);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return {};
  }
}

}  // namespace

void logException(logging::Severity severity, const std::exception_ptr& error, const char* context,
                  bool /*flag*/) noexcept {
  // Rethrowing a null exception_ptr is undefined, so it must not get further.
  if (!error) {
    return;
  }
  try {
    std::string text;
    // Building the description can itself throw; the line is then still written, as an unknown
    // exception.
    try {
      text = describeError(error);
    } catch (...) {
      text.clear();
    }
    std::string line = context ? std::string(context) + ": " : std::string();
    line += text.empty() ? "Caught unknown exception." : "Caught exception: " + text;
    if (logging::isEnabled()) {
      logging::record(severity) << line;
    } else {
      std::cerr << line << std::endl;
    }
  } catch (...) {
  }
}

}  // namespace vornak
