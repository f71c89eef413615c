/*
 * Tracks raw heap blocks in a set, so that a pointer is looked up there before it is freed or
 * replaced.
 */
#include "modules/common/pointer_repository.hpp"

#include <new>

#include "foundation/Exception.hpp"
#include "logging/logger.hpp"

namespace vornak {

PointerRepository::~PointerRepository() {
  if (!blocks_.empty()) {
    // Logging may throw, and an exception leaving a destructor would end the program.
    try {
      logging::info() << "Memory leak detected: " << blocks_.size()
                      << " pointers are still in repository on lifecycle end. They will be forcibly freed.";
    } catch (...) {
    }
  }
  for (void* block : blocks_) {
    ::operator delete(block);
  }
}

void* PointerRepository::allocate(std::size_t size) {
  void* block = ::operator new(size);
  // If the set cannot grow, the block is freed here, as nothing else would know of it.
  try {
    blocks_.insert(block);
  } catch (...) {
    ::operator delete(block);
    throw;
  }
  return block;
}

void PointerRepository::deallocate(void* pointer) {
  // A null pointer is refused too, since allocate never records one.
  const auto found = blocks_.find(pointer);
  if (found == blocks_.end()) {
    QV_THROW(Exception("Attempt to free untracked memory.", QV_ERROR_GENERAL));
  }
  blocks_.erase(found);
  ::operator delete(pointer);
}

void* PointerRepository::reallocate(void* pointer, std::size_t size) {
  // Checked before allocating, so a refused pointer leaves no new block behind.
  if (!contains(pointer)) {
    QV_THROW(Exception("Attempt to free untracked memory.", QV_ERROR_GENERAL));
  }
  // The new block first: when it cannot be had, the caller still holds a valid old one.
  void* block = allocate(size);
  deallocate(pointer);
  return block;
}

bool PointerRepository::contains(const void* pointer) const {
  return blocks_.count(const_cast<void*>(pointer)) != 0;
}

}  // namespace vornak
