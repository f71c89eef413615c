#pragma once

#include <cstddef>
#include <memory>
#include <memory_resource>
#include <utility>

#include "qvAWG/qvAWGUtils/CompileThreadState.hpp"

namespace vornak {

// The memory of one parse's syntax-tree nodes and of their owners' reference counts. A program
// of n lines makes a few nodes per line; taken one by one from the heap, a long program's tree
// was 2n small pieces that its release handed back one at a time and the heap then merged again,
// all of it long out of the caches. Here they sit in a few large blocks, side by side in the
// order the parser made them, and go back to the system as blocks when the last node is gone.
class ExpressionArena {
public:
  ExpressionArena() = default;
  ExpressionArena(const ExpressionArena&) = delete;
  ExpressionArena& operator=(const ExpressionArena&) = delete;

  void* allocate(std::size_t bytes, std::size_t alignment) {
    return resource_.allocate(bytes, alignment);
  }

private:
  // The blocks come from the heap and go back with their pages given back a slice at a time,
  // asking for a cancel between slices: the last blocks of a long program's tree are tens of
  // megabytes, which take milliseconds to hand back at once.
  class Blocks : public std::pmr::memory_resource {
    void* do_allocate(std::size_t bytes, std::size_t alignment) override {
      return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    }
    void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override {
      releasePagesGradually(block, bytes);
      std::pmr::new_delete_resource()->deallocate(block, bytes, alignment);
    }
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
      return this == &other;
    }
  };

  // Small programs take a few pages; the blocks grow geometrically from there.
  static constexpr std::size_t FIRST_BLOCK = 16 * 1024;
  Blocks blocks_;
  std::pmr::monotonic_buffer_resource resource_{FIRST_BLOCK, &blocks_};
};

// Allocates from an arena and keeps it alive: a node's reference count holds a copy, so the
// arena lasts as long as any node of the parse, wherever the tree is handed on to.
template <typename T>
class ExpressionArenaAllocator {
public:
  using value_type = T;

  explicit ExpressionArenaAllocator(std::shared_ptr<ExpressionArena> arena)
      : arena_(std::move(arena)) {}
  template <typename U>
  ExpressionArenaAllocator(const ExpressionArenaAllocator<U>& other)  // NOLINT: rebinding
      : arena_(other.arena()) {}

  T* allocate(std::size_t n) {
    return static_cast<T*>(arena_->allocate(n * sizeof(T), alignof(T)));
  }
  // The arena releases its blocks whole.
  void deallocate(T*, std::size_t) noexcept {}

  const std::shared_ptr<ExpressionArena>& arena() const { return arena_; }

  template <typename U>
  bool operator==(const ExpressionArenaAllocator<U>& other) const {
    return arena_ == other.arena();
  }
  template <typename U>
  bool operator!=(const ExpressionArenaAllocator<U>& other) const {
    return !(*this == other);
  }

private:
  std::shared_ptr<ExpressionArena> arena_;
};

}  // namespace vornak
