#pragma once

#include <cstdint>
#include <optional>

#include <kj/memory.h>

#include "io/protocol/capnp/session/session_protocol.capnp.h"
#include "utils/kj/destructor_catcher.hpp"

namespace vornak {

// A received value with the number of its payload bytes already handed out in events, so that
// one large value (a vector above all) can be delivered over several events.
class StreamValue {
public:
  virtual ~StreamValue() = default;

  const vornak_capnp::AnnotatedValue::Reader& value() const { return doValue(); }
  std::uint64_t offset() const noexcept { return offset_; }
  // Unchecked: the offset may pass the payload size.
  void consume(std::uint64_t bytes) noexcept { offset_ += bytes; }
  // Nothing (more) to hand out: no value at all, or the offset at or past the payload size.
  bool consumed() const;
  // Bytes of payload: 8 for int64 and double, 16 for complex, the text length without its
  // NUL, the bytes of vector data, a sample struct's encoded size, 0 for none. Computed once;
  // an unknown union member throws Exception and leaves nothing cached.
  std::uint64_t payloadSize() const;

protected:
  StreamValue() = default;
  StreamValue(StreamValue&&) = default;
  StreamValue& operator=(StreamValue&&) = default;

private:
  virtual const vornak_capnp::AnnotatedValue::Reader& doValue() const = 0;

  std::uint64_t offset_ = 0;
  mutable std::optional<std::uint64_t> payloadSize_;
};

// Keeps a private copy of the value, independent of the message it came in.
class OwnedStreamValue : public StreamValue {
public:
  explicit OwnedStreamValue(vornak_capnp::AnnotatedValue::Reader value);
  OwnedStreamValue(OwnedStreamValue&&) = default;
  OwnedStreamValue& operator=(OwnedStreamValue&&) = default;
  // The copy's holder lets nothing out; said so, since clang takes the handle it holds for one
  // that may throw.
  ~OwnedStreamValue() noexcept override {}

private:
  const vornak_capnp::AnnotatedValue::Reader& doValue() const override { return *copy_.get(); }

  utils::DestructorCatcher<kj::Own<vornak_capnp::AnnotatedValue::Reader>> copy_;
};

// Refers to a value in a message that its holder keeps alive at least as long as the view.
class StreamValueView : public StreamValue {
public:
  explicit StreamValueView(vornak_capnp::AnnotatedValue::Reader value) : value_(value) {}

private:
  const vornak_capnp::AnnotatedValue::Reader& doValue() const override { return value_; }

  vornak_capnp::AnnotatedValue::Reader value_;
};

}  // namespace vornak
