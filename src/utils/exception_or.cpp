/*
 * Turns the failures that collapse sets aside into one debug message, a line per exception.
 */
#include "utils/exception_or.hpp"

#include <exception>
#include <string>
#include <vector>

#include "logging/log_record.hpp"

namespace vornak::utils::ts::detail {

void logMessage(const std::string& text) { logging::debug() << text; }

// `failed` also counts the exception that collapse keeps, so three failures arrive as failed = 3
// with two entries in `dropped`.
void logCollapsedExceptions(const std::vector<std::exception_ptr>& dropped, std::size_t failed) {
  std::string text = "Collapsing " + std::to_string(failed) +
                     " ExceptionOr<void> objects into one. The dropped exceptions are:";
  for (const auto& error : dropped) {
    text += "\n";
    // An exception_ptr can't be inspected directly; rethrowing it gives access to what().
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      text += e.what();
    } catch (...) {
      text += "<unknown exception type>";
    }
  }
  logMessage(text);
}

}  // namespace vornak::utils::ts::detail
