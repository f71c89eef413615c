#pragma once

#include <cstdint>
#include <functional>
#include <string>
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

// A sink that also takes a whole received list at once and keeps the items whose path
// `accepts`, the items of each path together, so that the list is read only once. The list
// lives only during `pushList`.
template <typename List>
class ListSink {
public:
  // What a list left out: how many items, and the path of the first of them.
  struct Refused {
    std::uint64_t count = 0;
    std::string example;
  };

  virtual Refused pushList(List items,
                           const std::function<bool(std::string_view)>& accepts) = 0;
  virtual ~ListSink() = default;
};

}  // namespace vornak
