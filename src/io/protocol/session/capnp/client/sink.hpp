#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <kj/async.h>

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

  // A list read but not yet queued.
  struct Read {
    virtual ~Read() = default;
  };
  // Reads the list on a thread of the sink's own, so that the loop goes on receiving
  // meanwhile; the promise settles on the loop once it is read. What it read is queued by
  // `pushRead`, on the loop, while the list still lives. Null for a list the sink reads on the
  // loop: `pushList` takes it then.
  virtual kj::Maybe<kj::Promise<std::unique_ptr<Read>>> readApart(
      List items, std::function<bool(std::string_view)> accepts) = 0;
  virtual Refused pushRead(Read& read) = 0;
  virtual ~ListSink() = default;
};

}  // namespace vornak
