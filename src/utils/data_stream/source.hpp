#pragma once

// A tiny push-based stream layer: a producer (SourceDefinition) pushes values into the one sink
// connected to it, synchronously, on the pushing thread. Stages of a processing chain are sinks
// that own the producer of their output. No queues, threads or locks.

#include <memory>
#include <type_traits>
#include <utility>

#include "utils/data_stream/attachments_container.hpp"
#include "utils/data_stream/connection.hpp"
#include "utils/data_stream/scoped_connection.hpp"

namespace vornak::data_stream {

namespace detail {

template <class T>
class SourceState {
public:
  SourceState() = default;
  SourceState(const SourceState&) = delete;
  SourceState& operator=(const SourceState&) = delete;
  virtual ~SourceState() = default;

  virtual ScopedConnection connect(const std::shared_ptr<TypedConnection<T>>& connection,
                                   AttachmentsContainer&& attachments) = 0;
};

// The producer side: at most one downstream connection, owned here.
template <class T>
class SourceDefinitionState final : public SourceState<T> {
public:
  // Replaces any earlier connection; the earlier sink goes with its last owner.
  ScopedConnection connect(const std::shared_ptr<TypedConnection<T>>& connection,
                           AttachmentsContainer&& attachments) override {
    connection_ = connection;
    return ScopedConnection(std::weak_ptr<Connection>(connection_), std::move(attachments));
  }

  // Without a connection the value is dropped.
  void push(T value) {
    if (connection_) {
      connection_->push(std::move(value));
    }
  }

private:
  std::shared_ptr<TypedConnection<T>> connection_;
};

}  // namespace detail

template <class T>
class SourceDefinition;

// The consumer's view of a producer, with whatever has to live while the producer feeds a sink.
// It does not own the producer: the producer must outlive the connection made from it, which
// the attachments of a source returned by a stage see to.
template <class T>
class Source {
public:
  explicit Source(detail::SourceState<T>& state) : state_(&state) {}
  Source(detail::SourceState<T>& state, AttachmentsContainer attachments)
      : state_(&state), attachments_(std::move(attachments)) {}
  Source(Source&&) noexcept = default;
  Source& operator=(Source&&) noexcept = default;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  // Connects `sink`, a callable taking T, and hands the attachments over to the returned
  // handle. Keep the handle: the sink is destroyed when the handle goes.
  template <class Sink>
  [[nodiscard]] ScopedConnection connect(Sink sink) && {
    auto connection =
        std::make_shared<detail::ConnectionImpl<T, std::decay_t<Sink>>>(std::move(sink));
    return state_->connect(connection, std::move(attachments_));
  }

private:
  detail::SourceState<T>* state_;
  AttachmentsContainer attachments_;
};

template <class T>
class SourceDefinition {
public:
  SourceDefinition() : state_(std::make_unique<detail::SourceDefinitionState<T>>()) {}
  SourceDefinition(SourceDefinition&&) noexcept = default;
  SourceDefinition& operator=(SourceDefinition&&) noexcept = default;
  SourceDefinition(const SourceDefinition&) = delete;
  SourceDefinition& operator=(const SourceDefinition&) = delete;

  void push(T value) const { state_->push(std::move(value)); }

  // The consumer handle of this producer, with what must live while it feeds a sink (a stage
  // returns its output this way, holding the connection into the stage).
  Source<T> source(AttachmentsContainer attachments = {}) const {
    return Source<T>(*state_, std::move(attachments));
  }

  // Forwards everything `upstream` produces into this producer: merges several sources into
  // one.
  [[nodiscard]] ScopedConnection connectTo(Source<T> upstream) const {
    detail::SourceDefinitionState<T>* state = state_.get();
    return std::move(upstream).connect([state](T value) { state->push(std::move(value)); });
  }

private:
  // Held by pointer so that sources and connections made from it stay valid when it moves.
  std::unique_ptr<detail::SourceDefinitionState<T>> state_;
};

}  // namespace vornak::data_stream
