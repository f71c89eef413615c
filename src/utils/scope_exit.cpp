#include "utils/scope_exit.hpp"

#include "utils/exception_logging.hpp"

namespace vornak::utils {

ScopeExit::~ScopeExit() {
  if (action_) {
    vornak::detail::doTryAndCatch(action_, "ScopeExit dtor");
  }
}

}  // namespace vornak::utils
