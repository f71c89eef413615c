#include "py_array_memory.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#define NO_IMPORT_ARRAY
#define PY_ARRAY_UNIQUE_SYMBOL qvPyArray
#include <numpy/arrayobject.h>

namespace py = pybind11;

namespace vornak::python {
namespace {

// Ahead of the data of every block, which keeps the data aligned for any element type and for
// vector loads.
constexpr std::size_t headerSize = 64;
// Smaller arrays (headers, scalars, short blocks) come from the C library's own free lists,
// which serve them from memory the process already has.
constexpr std::size_t keptFrom = 64 * 1024;
// A kept block serves an array of at least a sixteenth of its capacity: the blocks of a path are
// sized by its largest arrays (see keptCapacity), which its narrower fields in a shorter poll
// fill by a tenth or less; a much smaller array takes fresh memory instead of a large block.
constexpr std::size_t maxSlack = 15;
// A path that no conversion has used for this many polls gives its memory back.
constexpr std::uint64_t idlePolls = 8;

struct PathMemory;

struct BlockHeader {
  PathMemory* owner;  // null for blocks that are not kept
  std::size_t capacity;
  std::size_t size;
  // The most its arrays have held: the pages up to here are in memory already.
  std::size_t written;
  // How far its pages were provided ahead of its arrays (see `ArrayMemory::provide`): in memory
  // as well, but left out of the choice of blocks, which goes by what the arrays wrote.
  std::size_t provided;
  // Kept blocks are mappings of their own, which grow by moving their pages rather than their
  // contents (see `grow`); the others come from the C library.
  bool mapped;
};
static_assert(sizeof(BlockHeader) <= headerSize);

std::size_t pageSize() {
  static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

// The bytes of a mapping whose data holds at least `capacity`.
std::size_t mappedTotal(std::size_t capacity) {
  return (headerSize + capacity + pageSize() - 1) / pageSize() * pageSize();
}

void* dataOf(void* raw);

// A block with its header written; null when the system has no memory for it. Its mapping stays
// in the system's small pages, asked for nothing else. A stream's first polls write their arrays
// in fresh memory, which two threads provide ahead of them (PagesAhead) at 3.3 to 4 GB/s each in
// small pages. Huge pages are cleared faster where the system has them at hand, but a virtual
// machine that hands its free huge pages back to its host gets each one back page by page from
// the host when first written: 1.2 to 1.6 GB/s a thread, below a fast stream, and the first poll
// and the fresh pages of the steady ones fall behind it.
void* newBlock(PathMemory* owner, std::size_t capacity, std::size_t size) {
  void* raw = MAP_FAILED;
  if (owner != nullptr) {
    const std::size_t total = mappedTotal(capacity);
    raw = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw != MAP_FAILED) {
      capacity = total - headerSize;
    }
  }
  // Past the system's count of mappings a process may hold, a kept block comes from the C
  // library too, and moves when it grows.
  const bool mapped = raw != MAP_FAILED;
  if (!mapped) {
    raw = std::aligned_alloc(headerSize, (headerSize + capacity + headerSize - 1) / headerSize * headerSize);
    if (raw == nullptr) {
      return nullptr;
    }
  }
  new (raw) BlockHeader{owner, capacity, size, 0, 0, mapped};
  return dataOf(raw);
}

void freeBlock(void* raw) noexcept {
  const auto* header = static_cast<const BlockHeader*>(raw);
  if (header->mapped) {
    munmap(raw, mappedTotal(header->capacity));
  } else {
    std::free(raw);
  }
}

struct FreeBlock {
  std::size_t capacity;
  std::size_t written;
  void* raw;
};

struct PathMemory {
  std::vector<FreeBlock> free;
  std::size_t freeBytes = 0;
  std::size_t outstanding = 0;
  // Bytes handed out by the current poll and by each of the last `idlePolls` polls (by poll
  // number modulo `idlePolls`, 0 for a poll that did not use the path): what the path keeps is
  // bounded by twice the largest. Bounded by the last poll alone, a short poll would give back
  // the blocks of the longer ones around it, and the next long poll would map them afresh.
  std::size_t bytesThisPoll = 0;
  std::array<std::size_t, idlePolls> bytesRecentPolls{};
  // Bytes of the blocks that arrays and columns hold now, and the most they held at once in the
  // current poll and in each of the last `idlePolls` polls: what the path keeps may reach that
  // too. A caller who keeps several results holds several polls' blocks at once, and when it
  // lets them all go together, twice a poll's bytes would give back most of them, for the next
  // polls to map afresh.
  std::size_t heldBytes = 0;
  std::size_t heldMostThisPoll = 0;
  std::array<std::size_t, idlePolls> heldMostRecentPolls{};
  // The largest array asked for by the current and by the previous poll.
  std::size_t largestThisPoll = 0;
  std::size_t largestLastPoll = 0;
  std::uint64_t poll = 0;
  bool retired = false;

  // A block of `capacity` bytes handed out, or grown by that much.
  void handOut(std::size_t capacity) {
    bytesThisPoll += capacity;
    heldBytes += capacity;
    heldMostThisPoll = std::max(heldMostThisPoll, heldBytes);
  }

  std::size_t keepLimit() const {
    const auto most = [](const auto& polls) { return *std::max_element(polls.begin(), polls.end()); };
    return std::max(2 * std::max(bytesThisPoll, most(bytesRecentPolls)),
                    std::max(heldMostThisPoll, most(heldMostRecentPolls)));
  }

  void dropFree() noexcept {
    for (const auto& block : free) {
      freeBlock(block.raw);
    }
    free.clear();
    freeBytes = 0;
  }
};

// Room for twice the largest array of the path's recent polls, rounded up by at most an eighth.
// A stream's polls vary in length with the machine's load and grow while its rate climbs, and
// its fields differ in element size: a block sized by the array that asked for it would not hold
// the longest field of a longer poll, which would then map fresh memory every few polls, also
// for a caller who keeps the last polls. Room that no array has reached is address space only:
// the system provides a page when it is first written.
std::size_t keptCapacity(std::size_t largest) {
  const std::size_t wanted = 2 * largest;
  std::size_t step = 1;
  while (step <= wanted / 16) {
    step <<= 1;
  }
  return (wanted + step - 1) / step * step;
}

void* dataOf(void* raw) { return static_cast<uint8_t*>(raw) + headerSize; }

std::size_t inMemory(const BlockHeader& header) { return std::max(header.written, header.provided); }

BlockHeader* headerOf(void* data) {
  return reinterpret_cast<BlockHeader*>(static_cast<uint8_t*>(data) - headerSize);
}

}  // namespace

struct ArrayMemory::State {
  std::mutex mutex;
  std::unordered_map<std::string, std::unique_ptr<PathMemory>> paths;
  // Released paths whose blocks are still held by arrays.
  std::vector<std::unique_ptr<PathMemory>> retired;
  PathMemory* current = nullptr;
  // A filled block that the next array made takes as it is.
  void* adopting = nullptr;
  std::uint64_t poll = 0;
  PyDataMem_Handler handler{};

  ~State() {
    for (auto& [path, memory] : paths) {
      memory->dropFree();
    }
  }

  // Zeroed memory never takes a filled block.
  void* allocate(std::size_t size, bool mayAdopt = true) {
    std::lock_guard lock(mutex);
    void* filled = std::exchange(adopting, nullptr);
    if (mayAdopt && filled != nullptr && headerOf(filled)->capacity >= size) {
      headerOf(filled)->size = size;
      return filled;
    }
    return allocate(size >= keptFrom ? current : nullptr, size);
  }

  // Needs the mutex.
  void* allocate(PathMemory* owner, std::size_t size) { return allocate(owner, {size, size, size}); }

  // Needs the mutex.
  void* allocate(PathMemory* owner, const Request& request) {
    std::size_t capacity = request.bytes;
    if (owner != nullptr) {
      owner->largestThisPoll = std::max(owner->largestThisPoll, request.wanted);
      if (void* data = reuse(*owner, request)) {
        return data;
      }
      // Blocks too small for this array are left from shorter polls: the stream has outgrown
      // them, and kept they would only take the place of blocks it can use.
      std::erase_if(owner->free, [&](const FreeBlock& block) {
        if (block.capacity >= request.bytes) {
          return false;
        }
        owner->freeBytes -= block.capacity;
        freeBlock(block.raw);
        return true;
      });
      capacity = keptCapacity(std::max({request.wanted, owner->largestThisPoll, owner->largestLastPoll}));
    }
    void* data = newBlock(owner, capacity, request.bytes);
    if (data != nullptr && owner != nullptr) {
      ++owner->outstanding;
      owner->handOut(headerOf(data)->capacity);
    }
    return data;
  }

  // `data`, a taken block, with room for at least `bytes` and its first `kept` bytes in place;
  // null when the system has no memory for it, and `data` stays as it was.
  void* grow(const std::string& path, void* data, std::size_t bytes, std::size_t kept) {
    BlockHeader* header = headerOf(data);
    void* moved = nullptr;
    {
      std::lock_guard lock(mutex);
      if (bytes <= header->capacity) {
        return data;
      }
      if (void* grown = growMapping(data, bytes)) {
        return grown;
      }
      moved = allocate(bytes >= keptFrom ? &pathMemory(path) : nullptr, Request{bytes, bytes, bytes});
    }
    if (moved != nullptr) {
      std::memcpy(moved, data, std::min(kept, header->capacity));
      deallocate(data, kept);
    }
    return moved;
  }

  // `data`, a mapped block, grown to hold `bytes`: the pages already written move to the larger
  // mapping as they are, neither copied nor provided again as a fresh block would have them.
  // Null for a block of the C library, or when the system has no room for the larger mapping;
  // `data` then stays as it was. Needs the mutex.
  static void* growMapping(void* data, std::size_t bytes) {
    BlockHeader* header = headerOf(data);
    if (!header->mapped) {
      return nullptr;
    }
    const std::size_t total = mappedTotal(bytes);
    void* raw = mremap(header, mappedTotal(header->capacity), total, MREMAP_MAYMOVE);
    if (raw == MAP_FAILED) {
      return nullptr;
    }
    header = static_cast<BlockHeader*>(raw);
    if (header->owner != nullptr) {
      header->owner->handOut(total - headerSize - header->capacity);
    }
    header->capacity = total - headerSize;
    return dataOf(raw);
  }

  // A kept block of `owner` for `request`, null when none serves it. Needs the mutex.
  //
  // What a block costs is the pages that the array will write beyond how far the block was ever
  // written: those the system must still provide. So of the blocks that hold the array, the one
  // written the least of those already written as far as the array is expected to reach, else
  // the one written the furthest; a block's capacity says nothing of its pages. A block smaller
  // than the room wanted still serves when it holds the array now: a poll shorter than the
  // recent longest, which sized the wish, fills it in pages already written, and one that
  // outgrows it grows the block in place (see `grow`).
  static void* reuse(PathMemory& owner, const Request& request) {
    const std::size_t wanted = std::max(request.wanted, request.bytes);
    auto best = owner.free.end();
    const auto reaches = [&](const FreeBlock& block) { return block.written >= request.writes; };
    for (auto block = owner.free.begin(); block != owner.free.end(); ++block) {
      if (block->capacity < request.bytes ||
          block->capacity - std::min(block->capacity, wanted) > maxSlack * wanted + keptFrom) {
        continue;
      }
      if (best == owner.free.end()) {
        best = block;
      } else if (reaches(*block)) {
        if (!reaches(*best) || block->written < best->written ||
            (block->written == best->written && block->capacity > best->capacity)) {
          best = block;
        }
      } else if (!reaches(*best) && (block->written > best->written ||
                                     (block->written == best->written && block->capacity > best->capacity))) {
        best = block;
      }
    }
    if (best == owner.free.end()) {
      return nullptr;
    }
    void* raw = best->raw;
    owner.freeBytes -= best->capacity;
    owner.handOut(best->capacity);
    owner.free.erase(best);
    ++owner.outstanding;
    headerOf(dataOf(raw))->size = request.bytes;
    return dataOf(raw);
  }

  // The memory of an array, written as far as the array reaches.
  void deallocate(void* data) {
    if (data != nullptr) {
      deallocate(data, headerOf(data)->size);
    }
  }

  // `written`: how far an array wrote the block, or, for a block that no array took, how far
  // its taker says it wrote it.
  void deallocate(void* data, std::size_t written) {
    BlockHeader* header = headerOf(data);
    void* raw = header;
    std::lock_guard lock(mutex);
    PathMemory* owner = header->owner;
    if (owner == nullptr) {
      freeBlock(raw);
      return;
    }
    --owner->outstanding;
    owner->heldBytes -= std::min(owner->heldBytes, header->capacity);
    if (owner->retired) {
      freeBlock(raw);
      if (owner->outstanding == 0) {
        std::erase_if(retired, [owner](const auto& memory) { return memory.get() == owner; });
      }
      return;
    }
    header->written = std::max(header->written, std::min(written, header->capacity));
    owner->free.push_back({header->capacity, header->written, raw});
    owner->freeBytes += header->capacity;
    const std::size_t limit = owner->keepLimit();
    while (owner->freeBytes > limit && !owner->free.empty()) {
      // The oldest block goes first: the newest ones match the current sizes.
      owner->freeBytes -= owner->free.front().capacity;
      freeBlock(owner->free.front().raw);
      owner->free.erase(owner->free.begin());
    }
  }

  void* reallocate(void* data, std::size_t size) {
    if (data == nullptr) {
      return allocate(size);
    }
    BlockHeader* header = headerOf(data);
    {
      std::lock_guard lock(mutex);
      if (size <= header->capacity) {
        header->size = size;
        return data;
      }
      if (void* grown = growMapping(data, size)) {
        headerOf(grown)->size = size;
        return grown;
      }
    }
    void* moved = allocate(size);
    if (moved != nullptr) {
      std::memcpy(moved, data, std::min(size, header->size));
      deallocate(data);
    }
    return moved;
  }

  // The memory of `path`, which starts its counts of a poll anew once per poll. Needs the mutex.
  PathMemory& pathMemory(const std::string& path) {
    auto& memory = paths[path];
    if (!memory) {
      memory = std::make_unique<PathMemory>();
      memory->poll = poll;
    }
    if (memory->poll != poll) {
      auto& recent = memory->bytesRecentPolls;
      auto& held = memory->heldMostRecentPolls;
      recent[memory->poll % idlePolls] = memory->bytesThisPoll;
      held[memory->poll % idlePolls] = memory->heldMostThisPoll;
      for (std::uint64_t skipped = memory->poll + 1;
           skipped <= poll && skipped - memory->poll < idlePolls; ++skipped) {
        recent[skipped % idlePolls] = 0;
        held[skipped % idlePolls] = 0;
      }
      memory->bytesThisPoll = 0;
      memory->heldMostThisPoll = memory->heldBytes;
      memory->largestLastPoll = memory->largestThisPoll;
      memory->largestThisPoll = 0;
      memory->poll = poll;
    }
    return *memory;
  }

  void retire(std::unordered_map<std::string, std::unique_ptr<PathMemory>>::iterator entry) {
    PathMemory& memory = *entry->second;
    memory.dropFree();
    if (memory.outstanding > 0) {
      memory.retired = true;
      retired.push_back(std::move(entry->second));
    }
    if (current == &memory) {
      current = nullptr;
    }
  }
};

namespace {

thread_local ArrayMemory::State* converting = nullptr;

ArrayMemory::State& stateOf(void* context) { return *static_cast<ArrayMemory::State*>(context); }

void* handlerMalloc(void* context, std::size_t size) { return stateOf(context).allocate(size); }

void* handlerCalloc(void* context, std::size_t count, std::size_t elementSize) {
  if (elementSize != 0 && count > SIZE_MAX / elementSize) {
    return nullptr;
  }
  void* data = stateOf(context).allocate(count * elementSize, false);
  if (data != nullptr) {
    std::memset(data, 0, count * elementSize);
  }
  return data;
}

void* handlerRealloc(void* context, void* data, std::size_t size) {
  return stateOf(context).reallocate(data, size);
}

void handlerFree(void* context, void* data, std::size_t) { stateOf(context).deallocate(data); }

// Runs when the last array made through the handler, and the memory object itself, are gone;
// the state lives on while blocks are held elsewhere.
void destroyHandler(PyObject* capsule) {
  delete static_cast<std::shared_ptr<ArrayMemory::State>*>(PyCapsule_GetContext(capsule));
}

}  // namespace

ArrayMemory::ArrayMemory() : state_(std::make_shared<State>()) {
  std::strncpy(state_->handler.name, "vornak_poll_arrays", sizeof(state_->handler.name) - 1);
  state_->handler.version = 1;
  state_->handler.allocator = {state_.get(), handlerMalloc, handlerCalloc, handlerRealloc, handlerFree};
  PyObject* capsule = PyCapsule_New(&state_->handler, "mem_handler", destroyHandler);
  auto* shared = new std::shared_ptr<State>(state_);
  if (capsule == nullptr || PyCapsule_SetContext(capsule, shared) != 0) {
    delete shared;
    Py_XDECREF(capsule);
    throw py::error_already_set();
  }
  handler_ = py::reinterpret_steal<py::capsule>(capsule);
}

ArrayMemory::~ArrayMemory() { release(); }

void ArrayMemory::release() {
  std::lock_guard lock(state_->mutex);
  for (auto entry = state_->paths.begin(); entry != state_->paths.end(); ++entry) {
    state_->retire(entry);
  }
  state_->paths.clear();
}

std::size_t ArrayMemory::keptBytes() const {
  std::lock_guard lock(state_->mutex);
  std::size_t bytes = 0;
  for (const auto& [path, memory] : state_->paths) {
    bytes += memory->freeBytes;
  }
  return bytes;
}

void ArrayMemory::beginPoll() {
  State& state = *state_;
  std::lock_guard lock(state.mutex);
  ++state.poll;
  for (auto entry = state.paths.begin(); entry != state.paths.end();) {
    if (state.poll - entry->second->poll > idlePolls) {
      state.retire(entry);
      entry = state.paths.erase(entry);
    } else {
      ++entry;
    }
  }
}

ArrayMemory::Block ArrayMemory::Blocks::take(const std::string& path, const Request& request) {
  State& state = *state_;
  void* data = nullptr;
  {
    std::lock_guard lock(state.mutex);
    const std::size_t wanted = std::max(request.wanted, request.bytes);
    PathMemory* owner = wanted >= keptFrom ? &state.pathMemory(path) : nullptr;
    data = state.allocate(owner, {request.bytes, wanted, std::min(request.writes, wanted)});
  }
  if (data == nullptr) {
    throw std::bad_alloc();
  }
  return {data, headerOf(data)->capacity, inMemory(*headerOf(data))};
}

ArrayMemory::Block ArrayMemory::Blocks::grow(const std::string& path, void* data, std::size_t bytes,
                                             std::size_t kept) {
  void* grown = state_->grow(path, data, bytes, kept);
  if (grown == nullptr) {
    throw std::bad_alloc();
  }
  return {grown, headerOf(grown)->capacity, inMemory(*headerOf(grown))};
}

void ArrayMemory::Blocks::provided(void* data, std::size_t bytes) {
  std::lock_guard lock(state_->mutex);
  BlockHeader& header = *headerOf(data);
  header.provided = std::max(header.provided, std::min(bytes, header.capacity));
}

void ArrayMemory::Blocks::giveBack(void* data, std::size_t written) { state_->deallocate(data, written); }

void ArrayMemory::adopt(void* data) {
  if (converting != nullptr) {
    std::lock_guard lock(converting->mutex);
    converting->adopting = data;
  }
}

ArrayMemory::Conversion::Conversion(ArrayMemory& memory) {
  State& state = *memory.state_;
  {
    std::lock_guard lock(state.mutex);
    state.current = nullptr;
    state.adopting = nullptr;
  }
  PyObject* previous = PyDataMem_SetHandler(memory.handler_.ptr());
  if (previous == nullptr) {
    throw py::error_already_set();
  }
  previous_ = py::reinterpret_steal<py::object>(previous);
  converting = &state;
}

ArrayMemory::Conversion::~Conversion() {
  if (converting != nullptr) {
    std::lock_guard lock(converting->mutex);
    converting->current = nullptr;
    converting->adopting = nullptr;
  }
  converting = nullptr;
  // The handler set before goes back in place; what it returns is ours.
  Py_XDECREF(PyDataMem_SetHandler(previous_.ptr()));
}

void ArrayMemory::usePath(const std::string& path) {
  State* state = converting;
  if (state == nullptr) {
    return;
  }
  std::lock_guard lock(state->mutex);
  state->current = &state->pathMemory(path);
}

}  // namespace vornak::python
