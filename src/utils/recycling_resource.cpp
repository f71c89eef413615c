/*
 * Serves allocations from a bounded list of freed blocks before asking upstream: do_deallocate
 * fills the list, do_allocate takes from it, and the destructor hands the rest upstream.
 */
#include "utils/recycling_resource.hpp"

#include <sanitizer/asan_interface.h>

namespace vornak::utils {

RecyclingResource::RecyclingResource(std::size_t kept, std::pmr::memory_resource* upstream)
    : upstream_(upstream), kept_(kept) {
  free_.reserve(kept);
}

RecyclingResource::~RecyclingResource() {
  for (const Block& block : free_) {
    ASAN_UNPOISON_MEMORY_REGION(block.memory, block.bytes);
    upstream_->deallocate(block.memory, block.bytes, block.alignment);
  }
}

void* RecyclingResource::do_allocate(std::size_t bytes, std::size_t alignment) {
  // The newest blocks first: they are the likeliest to be in the cache.
  for (auto block = free_.rbegin(); block != free_.rend(); ++block) {
    // Both must match exactly, because the block may later go upstream with the size and alignment
    // of this request.
    if (block->bytes == bytes && block->alignment == alignment) {
      // Read before the last entry overwrites this one; filling the gap that way shifts no other
      // entries.
      void* memory = block->memory;
      *block = free_.back();
      free_.pop_back();
      ASAN_UNPOISON_MEMORY_REGION(memory, bytes);
      return memory;
    }
  }
  return upstream_->allocate(bytes, alignment);
}

void RecyclingResource::do_deallocate(void* memory, std::size_t bytes, std::size_t alignment) {
  if (free_.size() < kept_) {
    ASAN_POISON_MEMORY_REGION(memory, bytes);
    free_.push_back({memory, bytes, alignment});
    return;
  }
  upstream_->deallocate(memory, bytes, alignment);
}

}  // namespace vornak::utils
