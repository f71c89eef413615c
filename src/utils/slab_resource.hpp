#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory_resource>

namespace vornak::utils {

// Memory for a queue's nodes, taken from mappings of their own (slabs) of nodes of one size each,
// and given back to the system, address space included, as soon as the last node of a slab is
// freed. A queue that grew by millions of nodes behind a caller who did not take them would
// otherwise leave the heap that long: the C library gives back the pages of what lies freed below
// the heap's top, but not the addresses, which an address-space limit counts.
//
// Nodes of a size come from the newest slab of that size, freed ones of it first: a queue frees
// its oldest nodes, which lie in the oldest slabs, so those empty out whole. A few empty slabs of
// a size are kept for the next ones, so that a queue in steady use does not map and unmap all the
// time: a stream's queue swings by several slabs between a read and a poll, and every mapping
// waits for the process's lock of its address space, which the providing of a fresh poll's pages
// holds most of the time.
// Requests larger than a few pages go to `upstream`. Not synchronised: one container's.
class SlabResource final : public std::pmr::memory_resource {
public:
  explicit SlabResource(std::size_t slabBytes = 256 << 10,
                        std::pmr::memory_resource* upstream = std::pmr::new_delete_resource());
  ~SlabResource() override;
  SlabResource(const SlabResource&) = delete;
  SlabResource& operator=(const SlabResource&) = delete;

  // Slabs mapped, the kept empty ones included.
  std::size_t slabCount() const noexcept { return slabs_.size(); }

private:
  struct Slab {
    std::size_t nodeBytes = 0;
    std::size_t used = 0;  // bytes handed out from its start, freed ones included
    std::size_t live = 0;
    void* freed = nullptr;  // freed nodes, each holding the next one's address
  };
  using Slabs = std::map<uint8_t*, Slab>;
  // Empty slabs kept of each size.
  static constexpr std::size_t keptSpares = 4;
  struct Lane {
    Slabs::iterator current;
    std::array<Slabs::iterator, keptSpares> spares;
    std::size_t spareCount = 0;
  };

  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void* memory, std::size_t bytes, std::size_t alignment) override;
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  bool serves(std::size_t bytes, std::size_t alignment) const noexcept;
  Slabs::iterator freshSlab(Lane& lane, std::size_t nodeBytes);

  std::size_t slabBytes_;
  std::pmr::memory_resource* upstream_;
  Slabs slabs_;
  std::map<std::size_t, Lane> lanes_;
};

}  // namespace vornak::utils
