#pragma once

#include <cstddef>
#include <memory>
#include <string>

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
// What a path keeps is bounded by what its last two polls used; a path that no poll has
// converted for a while gives its memory back, and `release` gives all of it back at once (an
// unsubscribe). Arrays still held by the caller stay valid however long they live, also after
// this object is gone. All members need the interpreter lock.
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

  // Arrays made from now on belong to the memory of `path`; called for each node converted.
  static void usePath(const std::string& path);
  // Gives back the memory kept for every path.
  void release();

  // Bytes kept for reuse, in all paths (for tests and benchmarks).
  std::size_t keptBytes() const;

  struct State;

private:
  State* state_;  // owned by the handler capsule, which arrays keep alive
  pybind11::capsule handler_;
};

}  // namespace vornak::python
