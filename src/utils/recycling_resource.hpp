#pragma once

#include <cstddef>
#include <memory_resource>
#include <vector>

namespace vornak::utils {

// Memory for containers that allocate and free blocks of the same few sizes over and over, as a
// queue does with its nodes while items pass through it: up to `kept` freed blocks wait for
// the next allocation of their size and alignment, so that a queue in steady use no longer
// calls the allocator at all, and what it keeps stays bounded. Everything else goes to and
// from `upstream`. While kept, a block is poisoned for the address sanitizer, which so still
// reports a use of freed memory. Not synchronised: one container's, or one thread's.
class RecyclingResource final : public std::pmr::memory_resource {
public:
  explicit RecyclingResource(std::size_t kept,
                             std::pmr::memory_resource* upstream = std::pmr::new_delete_resource());
  ~RecyclingResource() override;
  RecyclingResource(const RecyclingResource&) = delete;
  RecyclingResource& operator=(const RecyclingResource&) = delete;

  std::size_t keptBlocks() const noexcept { return free_.size(); }

private:
  struct Block {
    void* memory;
    std::size_t bytes;
    std::size_t alignment;
  };

  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void* memory, std::size_t bytes, std::size_t alignment) override;
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  std::pmr::memory_resource* upstream_;
  std::size_t kept_;
  std::vector<Block> free_;  // room for `kept` from the start: keeping a block never allocates
};

}  // namespace vornak::utils
