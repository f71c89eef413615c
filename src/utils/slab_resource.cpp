/*
 * Carves nodes of equal size out of mapped slabs and finds a node's slab again by its address.
 * Allocation goes through the lane of the rounded size to that lane's current slab; freeing links
 * the node into its own slab and retires the slab once it is empty. Both paths ask serves, so a
 * node must be freed with the size and alignment it was requested with.
 */
#include "utils/slab_resource.hpp"

#include <cstring>
#include <iterator>
#include <new>

#include <sanitizer/asan_interface.h>

#include "utils/mapped_pages.hpp"

namespace vornak::utils {
namespace {

// Nodes larger than this are no queue's: a slab would hold too few of them.
constexpr std::size_t largestNode = 4096;

}  // namespace

SlabResource::SlabResource(std::size_t slabBytes, std::pmr::memory_resource* upstream)
    : slabBytes_(slabBytes), upstream_(upstream) {}

SlabResource::~SlabResource() {
  for (const auto& [begin, slab] : slabs_) {
    ASAN_UNPOISON_MEMORY_REGION(begin, slabBytes_);
    unmapPages(begin, slabBytes_);
  }
}

bool SlabResource::serves(std::size_t bytes, std::size_t alignment) const noexcept {
  // A freed node stores the link to the next one, so it needs room for a pointer. With slabs of
  // 256 KiB a sixteenth is 16384, so largestNode is the tighter limit.
  return bytes >= sizeof(void*) && bytes <= largestNode && bytes <= slabBytes_ / 16 &&
         alignment <= alignof(std::max_align_t);
}

SlabResource::Slabs::iterator SlabResource::freshSlab(Lane& lane, std::size_t nodeBytes) {
  if (lane.spareCount > 0) {
    return lane.spares[--lane.spareCount];
  }
  auto* begin = static_cast<uint8_t*>(mapPages(slabBytes_));
  try {
    return slabs_.emplace(begin, Slab{nodeBytes, 0, 0, nullptr}).first;
  } catch (...) {
    unmapPages(begin, slabBytes_);
    throw;
  }
}

void* SlabResource::do_allocate(std::size_t bytes, std::size_t alignment) {
  if (!serves(bytes, alignment)) {
    return upstream_->allocate(bytes, alignment);
  }
  // Nodes one after the other keep the alignment of the first, at the slab's page boundary.
  const std::size_t nodeBytes = (bytes + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
                                alignof(std::max_align_t);
  auto [entry, added] = lanes_.try_emplace(nodeBytes, Lane{slabs_.end(), {}, 0});
  Lane& lane = entry->second;
  if (lane.current == slabs_.end() ||
      (lane.current->second.freed == nullptr && lane.current->second.used + nodeBytes > slabBytes_)) {
    // The slab replaced here is full and has no freed nodes, so all its nodes are live and a later
    // free will retire it.
    lane.current = freshSlab(lane, nodeBytes);
  }
  Slab& slab = lane.current->second;
  ++slab.live;
  if (slab.freed != nullptr) {
    auto* node = static_cast<uint8_t*>(slab.freed);
    ASAN_UNPOISON_MEMORY_REGION(node, nodeBytes);
    std::memcpy(&slab.freed, node, sizeof(void*));
    return node;
  }
  void* node = lane.current->first + slab.used;
  slab.used += nodeBytes;
  return node;
}

void SlabResource::do_deallocate(void* memory, std::size_t bytes, std::size_t alignment) {
  if (!serves(bytes, alignment)) {
    upstream_->deallocate(memory, bytes, alignment);
    return;
  }
  auto* node = static_cast<uint8_t*>(memory);
  // Slabs are keyed by their start: upper_bound finds the first one beyond the node, and the one
  // before it holds the node.
  auto slab = std::prev(slabs_.upper_bound(node));
  const std::size_t nodeBytes = slab->second.nodeBytes;
  std::memcpy(node, &slab->second.freed, sizeof(void*));
  slab->second.freed = node;
  // A freed node is poisoned for the address sanitizer but for the link to the next one.
  ASAN_POISON_MEMORY_REGION(node + sizeof(void*), nodeBytes - sizeof(void*));
  Lane& lane = lanes_.find(nodeBytes)->second;
  // An empty current slab stays mapped, because the lane still points at it and its freed nodes
  // serve the next requests.
  if (--slab->second.live != 0 || slab == lane.current) {
    return;
  }
  ASAN_UNPOISON_MEMORY_REGION(slab->first, slabBytes_);
  if (lane.spareCount < keptSpares) {
    // Forgets the freed list, so that the slab is carved from its start again.
    slab->second = Slab{nodeBytes, 0, 0, nullptr};
    lane.spares[lane.spareCount++] = slab;
    return;
  }
  unmapPages(slab->first, slabBytes_);
  slabs_.erase(slab);
}

}  // namespace vornak::utils
