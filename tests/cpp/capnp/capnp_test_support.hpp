#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include <capnp/capability.h>
#include <capnp/message.h>
#include <kj/memory.h>

#include "io/protocol/capnp/session/session_protocol.capnp.h"
#include "io/protocol/session/client-async/stream_value.hpp"
#include "qvTypes.h"

namespace vornak::test {

// A received answer without an RPC connection: the hook keeps the message alive as the RPC
// system's would.
class MessageHook final : public capnp::ResponseHook {
public:
  capnp::MallocMessageBuilder message;
};

template <typename Results>
struct AnswerBuilder {
  kj::Own<MessageHook> hook = kj::heap<MessageHook>();
  typename Results::Builder root = hook->message.initRoot<Results>();

  capnp::Response<Results> finish() && {
    auto reader = root.asReader();
    return capnp::Response<Results>(reader, kj::mv(hook));
  }
};

// One AnnotatedValue in a message of its own.
struct ValueMessage {
  std::unique_ptr<capnp::MallocMessageBuilder> message =
      std::make_unique<capnp::MallocMessageBuilder>();
  vornak_capnp::AnnotatedValue::Builder root =
      message->initRoot<vornak_capnp::AnnotatedValue>();

  ValueMessage(const std::string& path, std::uint64_t timestamp) {
    auto metadata = root.initMetadata();
    metadata.setPath(path);
    metadata.setTimestamp(timestamp);
  }
  vornak_capnp::Value::Builder value() { return root.initValue(); }
  vornak_capnp::AnnotatedValue::Reader reader() const { return root.asReader(); }
};

// Events are 4 MiB: never on the stack.
inline std::unique_ptr<QVEvent> makeEvent() {
  auto event = std::make_unique<QVEvent>();
  event->valueType = 0xffffffff;
  event->count = 0xffffffff;
  return event;
}

}  // namespace vornak::test
