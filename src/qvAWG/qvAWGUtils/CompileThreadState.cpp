#include "qvAWG/qvAWGUtils/CompileThreadState.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <limits>

namespace vornak {

namespace {

// Blocks from this size on are given back a slice at a time; a smaller one frees within a
// tenth of a millisecond, a slice of 2 MiB in about a fifth (more on a machine short of
// memory), and a program's many blocks of a few megabytes add up.
constexpr std::size_t kSlicedReleaseBytes = std::size_t{1} << 20;
constexpr std::size_t kReleaseSliceBytes = std::size_t{2} << 20;

}  // namespace

void mergeFreedBlocks() noexcept {
  // Volatile: a block freed unused would otherwise never be asked for.
  void* volatile block = std::malloc(4096);
  std::free(block);
}

void releasePagesGradually(const void* data, std::size_t bytes) noexcept {
  if (bytes < kSlicedReleaseBytes || !CompileThreadState::current().cancel) {
    return;
  }
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pageSize <= 0) {
    return;
  }
  const auto page = static_cast<std::uintptr_t>(pageSize);
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  std::uintptr_t first = (start + page - 1) / page * page;
  const std::uintptr_t end = (start + bytes) / page * page;
  while (first < end) {
    const std::uintptr_t length = std::min<std::uintptr_t>(kReleaseSliceBytes, end - first);
    ::madvise(reinterpret_cast<void*>(first), length, MADV_DONTNEED);
    first += length;
    askCancelQuietly();
  }
}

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
