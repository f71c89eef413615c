#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <capnp/any.h>
#include <capnp/message.h>

#include "io/protocol/capnp/session/session_protocol.capnp.h"
#include "qvTypes.h"

namespace vornak::test {

// Streamed values as a kernel connection receives them, each in its own message.
class StreamMessage {
public:
  using AnnotatedValue = vornak_capnp::AnnotatedValue;

  StreamMessage(const std::string& path, std::uint64_t timestamp) {
    root_ = message_->initRoot<AnnotatedValue>();
    auto metadata = root_.initMetadata();
    metadata.setPath(path);
    metadata.setTimestamp(timestamp);
  }

  static StreamMessage int64(const std::string& path, std::int64_t value,
                             std::uint64_t timestamp = 0) {
    StreamMessage message(path, timestamp);
    message.root_.initValue().setInt64(value);
    return message;
  }
  static StreamMessage text(const std::string& path, std::size_t length) {
    StreamMessage message(path, 0);
    message.root_.initValue().setString(std::string(length, 'x'));
    return message;
  }
  static StreamMessage none(const std::string& path) {
    StreamMessage message(path, 0);
    message.root_.initValue().initNone();
    return message;
  }
  // A value member that this client does not know, as a newer server might send.
  static StreamMessage unknownMember(const std::string& path) {
    StreamMessage message(path, 0);
    auto value = message.root_.initValue();
    value.setInt64(5);
    auto data = capnp::AnyStruct::Builder(kj::mv(value)).getDataSection();
    const std::uint16_t discriminant = 99;
    std::memcpy(data.begin() + 8, &discriminant, sizeof discriminant);  // the union's tag
    return message;
  }
  static StreamMessage vector(const std::string& path, std::uint8_t elementType,
                              std::size_t bytes) {
    StreamMessage message(path, 0);
    auto vector = message.root_.initValue().initVectorData();
    vector.setValueType(QV_VALUE_TYPE_VECTOR_DATA);
    vector.setVectorElementType(elementType);
    auto data = vector.initData(static_cast<unsigned>(bytes));
    for (std::size_t i = 0; i < bytes; ++i) {
      data[i] = static_cast<std::uint8_t>(i * 7);
    }
    return message;
  }

  AnnotatedValue::Reader reader() { return root_.asReader(); }
  std::uint64_t bytes() { return reader().totalSize().wordCount * 8; }

  StreamMessage(StreamMessage&&) = default;

private:
  std::unique_ptr<capnp::MallocMessageBuilder> message_ =
      std::make_unique<capnp::MallocMessageBuilder>();
  AnnotatedValue::Builder root_{nullptr};
};

// A list of streamed values as one `sendValues` call carries it, each element a int64 value or
// a vector of bytes under its own path.
class StreamList {
public:
  using AnnotatedValue = vornak_capnp::AnnotatedValue;

  struct Entry {
    std::string path;
    std::int64_t value = 0;
    std::uint64_t timestamp = 0;
    std::size_t vectorBytes = 0;  // a vector of this many bytes instead of the integer
    bool asDouble = false;        // the value as a double instead of an integer
  };

  explicit StreamList(const std::vector<Entry>& entries) {
    auto list = message_->initRoot<capnp::AnyPointer>().initAs<capnp::List<AnnotatedValue>>(
        static_cast<unsigned>(entries.size()));
    for (unsigned i = 0; i < entries.size(); ++i) {
      auto metadata = list[i].initMetadata();
      metadata.setPath(entries[i].path);
      metadata.setTimestamp(entries[i].timestamp);
      if (entries[i].asDouble) {
        list[i].initValue().setDouble(static_cast<double>(entries[i].value) + 0.5);
      } else if (entries[i].vectorBytes == 0) {
        list[i].initValue().setInt64(entries[i].value);
      } else {
        auto vector = list[i].initValue().initVectorData();
        vector.setValueType(QV_VALUE_TYPE_VECTOR_DATA);
        vector.setVectorElementType(QV_VECTOR_ELEMENT_TYPE_UINT8);
        vector.initData(static_cast<unsigned>(entries[i].vectorBytes));
      }
    }
  }

  // `count` integers of one path, value i at time stamp `firstTimestamp` + i.
  static StreamList integers(const std::string& path, std::int64_t first, std::size_t count,
                             std::uint64_t firstTimestamp = 0) {
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < count; ++i) {
      entries.push_back({path, first + static_cast<std::int64_t>(i), firstTimestamp + i});
    }
    return StreamList(entries);
  }

  capnp::List<AnnotatedValue>::Reader reader() {
    return message_->getRoot<capnp::AnyPointer>().getAs<capnp::List<AnnotatedValue>>().asReader();
  }
  std::uint32_t size() { return reader().size(); }

private:
  std::unique_ptr<capnp::MallocMessageBuilder> message_ =
      std::make_unique<capnp::MallocMessageBuilder>();
};

// A received list that claims `count` values on a few bytes: elements without data or
// pointers, as a list of Void read as values gives them.
class ClaimedList {
public:
  explicit ClaimedList(std::uint32_t count) {
    message_.initRoot<capnp::AnyPointer>().initAs<capnp::List<capnp::Void>>(count);
  }

  // Read as a kernel's message is read: a builder would widen the elements to the schema's.
  capnp::List<vornak_capnp::AnnotatedValue>::Reader reader() {
    return message_.getRoot<capnp::AnyPointer>()
        .asReader()
        .getAs<capnp::List<vornak_capnp::AnnotatedValue>>();
  }

private:
  capnp::MallocMessageBuilder message_;
};

// An event record on the heap (its data area is 4 MiB), filled with a sentinel byte so that an
// untouched record can be told apart.
inline std::unique_ptr<QVEvent> sentinelEvent() {
  auto event = std::make_unique<QVEvent>();
  std::memset(event.get(), 0xA5, sizeof(QVEvent));
  return event;
}

inline bool untouched(const QVEvent& event) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&event);
  for (std::size_t i = 0; i < sizeof(QVEvent); ++i) {
    if (bytes[i] != 0xA5) {
      return false;
    }
  }
  return true;
}

}  // namespace vornak::test
