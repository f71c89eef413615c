/*
 * Runs the stored action through doTryAndCatch on destruction, unless it is empty.
 */
#include "utils/scope_exit.hpp"

#include "logging/exception_logging.hpp"

namespace vornak::utils {

ScopeExit::~ScopeExit() {
  if (action_) {
    vornak::detail::doTryAndCatch(action_, "ScopeExit dtor");
  }
}

}  // namespace vornak::utils
