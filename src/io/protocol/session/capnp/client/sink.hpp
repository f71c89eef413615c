#pragma once

#include <cstdint>
#include <string_view>

namespace vornak {

// Receives streamed items one at a time, on the thread of the event loop that delivers them.
// An item may refer into a message that lives only during `push`: keep a copy of what is kept.
template <typename T>
class Sink {
public:
  virtual void push(T item) = 0;
  virtual ~Sink() = default;
};

// A sink that also takes the items [begin, end) of a received list at once, all of them of
// one path, so that it can keep them together instead of one by one. The list lives only
// during `pushRun`.
template <typename List>
class RunSink {
public:
  virtual void pushRun(std::string_view path, List items, std::uint32_t begin,
                       std::uint32_t end) = 0;
  virtual ~RunSink() = default;
};

}  // namespace vornak
