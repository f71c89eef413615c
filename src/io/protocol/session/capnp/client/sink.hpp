#pragma once

namespace vornak {

// Receives streamed items one at a time, on the thread of the event loop that delivers them.
// An item may refer into a message that lives only during `push`: keep a copy of what is kept.
template <typename T>
class Sink {
public:
  virtual void push(T item) = 0;
  virtual ~Sink() = default;
};

}  // namespace vornak
