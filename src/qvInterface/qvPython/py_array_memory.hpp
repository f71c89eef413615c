#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include <pybind11/pybind11.h>

namespace vornak::python {

// Where the arrays of a poll's result get their memory. A stream polled again and again makes
// arrays of about the same sizes every time, and a caller that polls in a loop drops the last
// result while the next one is made. Fresh memory for every result would come from the system
// page by page (a fault and a cleared page for every 4 KiB); instead the memory of the arrays
// that Python has let go of is kept per node path and handed out again. The arrays themselves
// are ordinary numpy arrays that own their data: numpy's memory handler, set for the time of
// one conversion, routes their allocation here and their release back.
//
// What a path keeps is bounded by what its recent polls used; a path that no poll has
// converted for a while gives its memory back, and `release` gives all of it back at once (an
// unsubscribe). Arrays still held by the caller stay valid however long they live, also after
// this object is gone. All members need the interpreter lock, except those of `Blocks`.
class ArrayMemory {
public:
  ArrayMemory();
  ~ArrayMemory();
  ArrayMemory(const ArrayMemory&) = delete;
  ArrayMemory& operator=(const ArrayMemory&) = delete;

  // Routes the allocations of numpy to this memory until it is destroyed, under the path that
  // `usePath` names last. One conversion at a time.
  class Conversion {
  public:
    explicit Conversion(ArrayMemory& memory);
    ~Conversion();
    Conversion(const Conversion&) = delete;
    Conversion& operator=(const Conversion&) = delete;

  private:
    pybind11::object previous_;
  };

  // A new poll: a path that no poll has used for a while gives its memory back.
  void beginPoll();

  // Arrays made from now on belong to the memory of `path`; called for each node converted.
  static void usePath(const std::string& path);

  struct Block {
    void* data = nullptr;
    std::size_t capacity = 0;
    std::size_t inMemory = 0;  // how far its pages are in memory already
  };
  struct Request {
    std::size_t bytes = 0;   // at least this much
    std::size_t wanted = 0;  // room that the array is expected to need, at least `bytes`
    std::size_t writes = 0;  // how far the array is expected to be written, at most `wanted`
  };
  struct State;

  // The blocks of this memory that a poll fills before arrays are made of them (see `adopt`).
  // They need no interpreter lock (a poll fills its arrays while it receives), and a handle
  // stays valid, with the blocks it took, however long it is kept: also after this object is
  // gone, when a block given back is freed.
  class Blocks {
  public:
    explicit Blocks(std::shared_ptr<State> state) : state_(std::move(state)) {}

    // Memory of `path` for an array filled before it is made.
    Block take(const std::string& path, const Request& request);
    // `data`, a block of `path` taken and not adopted, with room for at least `bytes` and its
    // first `kept` bytes as they were; it may have moved.
    Block grow(const std::string& path, void* data, std::size_t bytes, std::size_t kept);
    // The pages of `data`, a block taken and not adopted, are in memory up to `bytes`: they were
    // provided ahead of its arrays (utils::PagesAhead), so that a later taker need not.
    void provided(void* data, std::size_t bytes);
    // A block that no array adopted, whose first `written` bytes were written.
    void giveBack(void* data, std::size_t written);

  private:
    std::shared_ptr<State> state_;
  };
  Blocks blocks() const { return Blocks(state_); }

  // The next array made on this thread during a conversion gets `data`, a taken block large
  // enough for it, as its memory, with what it holds; whether it did shows its data pointer.
  static void adopt(void* data);
  // Gives back the memory kept for every path.
  void release();

  // Bytes kept for reuse, in all paths (for tests and benchmarks).
  std::size_t keptBytes() const;

private:
  // Shared with the handler capsule, which arrays keep alive, and with the holders of blocks.
  std::shared_ptr<State> state_;
  pybind11::capsule handler_;
};

}  // namespace vornak::python
