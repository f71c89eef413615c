#pragma once

#include <cstddef>
#include <set>

namespace vornak {

// The heap blocks handed to C callers as module event records. Only blocks it handed out can
// be enlarged or freed through it; those never given back are freed when it ends.
// Not locked: its module hands it out to one caller thread.
class PointerRepository {
public:
  PointerRepository() = default;
  PointerRepository(const PointerRepository&) = delete;
  PointerRepository& operator=(const PointerRepository&) = delete;
  ~PointerRepository();

  void* allocate(std::size_t size);
  // Throws Exception "Attempt to free untracked memory." for a block it does not hold.
  void deallocate(void* pointer);
  // A new block; the old one's contents are not carried over.
  void* reallocate(void* pointer, std::size_t size);
  bool contains(const void* pointer) const;

private:
  std::set<void*> blocks_;
};

}  // namespace vornak
