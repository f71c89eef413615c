#include "qvAWG/qvAWGUtils/CompileThreadState.hpp"

#include <limits>

namespace vornak {

CompileThreadState& CompileThreadState::current() {
  thread_local CompileThreadState state;
  return state;
}

void CompileThreadState::resetScopeCounters() {
  reg = 1;
  labelIndex = 0;
  random_i.seed(5489u);
  resultPool.reset();
}

const std::shared_ptr<std::pmr::memory_resource>& CompileThreadState::currentResultPool() {
  if (!resultPool) {
    resultPool = std::make_shared<std::pmr::unsynchronized_pool_resource>();
  }
  return resultPool;
}

std::int32_t CompileThreadState::takeWrapping(std::int32_t& counter) {
  const std::int32_t id = counter;
  counter = (counter >= std::numeric_limits<std::int32_t>::max() - 1) ? 1 : counter + 1;
  return id;
}

}  // namespace vornak
