#pragma once

#include <functional>
#include <optional>
#include <utility>

namespace vornak::data_stream::detail {

// One link from a producer to its sink. The producer owns it; a ScopedConnection observes it
// and cuts it with disconnect().
class Connection {
public:
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  virtual ~Connection() = default;

  // Destroys the sink at once; values pushed afterwards are dropped.
  virtual void disconnect() = 0;
};

template <class T>
class TypedConnection : public Connection {
public:
  virtual void push(T value) = 0;
};

// The sink is kept in place: a lambda, a std::reference_wrapper to a stage object owned
// elsewhere, or a stage object held by value.
template <class T, class Sink>
class ConnectionImpl final : public TypedConnection<T> {
public:
  explicit ConnectionImpl(Sink sink) : sink_(std::in_place, std::move(sink)) {}

  void push(T value) override {
    if (sink_) {
      std::invoke(*sink_, std::move(value));
    }
  }

  void disconnect() override { sink_.reset(); }

  bool connected() const noexcept { return sink_.has_value(); }

private:
  std::optional<Sink> sink_;  // empty once disconnected
};

}  // namespace vornak::data_stream::detail
