/*
 * Builds the fixed-length JSON greeting that announces a peer's kind, schema, version and
 * protocol, and decodes such a greeting from raw bytes. The writing path fills a message, encodes
 * it as JSON and pads the text; the reading path hands the bytes to the JSON codec and returns a
 * reader that owns its message.
 */
#include "io/protocol/capnp/common/hello_message.hpp"

#include <capnp/compat/json.h>
#include <capnp/message.h>

#include "foundation/Exception.hpp"
#include "utils/version/version_triple.hpp"

namespace vornak {
namespace {

using vornak_capnp::HelloMsg;

constexpr unsigned firstSegmentWords = 1024;

}  // namespace

kj::String HelloMessage::make(HelloMsg::Kind kind, capnp::Text::Reader schema,
                              HelloMsg::Protocol protocol) {
  capnp::MallocMessageBuilder message(firstSegmentWords);
  auto hello = message.initRoot<HelloMsg>();
  hello.setKind(kind);
  hello.setSchema(schema);
  hello.setL1Ver(vornak::toString(getKestroVersionTriple()));
  hello.setProtocol(protocol);
  return toString(hello);
}

kj::String HelloMessage::toString(const HelloMsg::Builder& hello) {
  capnp::JsonCodec codec;
  const auto json = codec.encode(hello.asReader());
  // JSON of exactly length - 2 bytes still fits: the line feed then lands at length - 2 and the
  // NUL at length - 1, with no spaces between.
  const std::size_t length = HelloMsg::FIXED_LENGTH;
  // The line feed and the final NUL need two of the bytes.
  if (json.size() > length - 2) {
    QV_THROW(QVInternalException("The hello message of " + std::to_string(json.size()) +
                                 " bytes does not fit into " + std::to_string(length) +
                                 " bytes."));
  }
  auto text = kj::heapString(length);
  // Filling comes first, so that only the bytes after the line feed keep their spaces.
  std::fill(text.begin(), text.end(), ' ');
  std::copy(json.begin(), json.end(), text.begin());
  text[json.size()] = '\n';
  text[length - 1] = '\0';
  return text;
}

kj::Own<HelloMsg::Reader> HelloMessage::fromRawBuffer(const kj::ArrayPtr<const kj::byte>& bytes) {
  auto message = kj::heap<capnp::MallocMessageBuilder>(firstSegmentWords);
  auto root = message->initRoot<HelloMsg>();
  capnp::JsonCodec codec;
  codec.decode(kj::ArrayPtr<const char>(reinterpret_cast<const char*>(bytes.begin()),
                                        bytes.size()),
               root);
  // The reader merely points into the builder's memory; attaching the builder keeps that memory
  // alive as long as the returned pointer.
  return kj::heap<HelloMsg::Reader>(root.asReader()).attach(kj::mv(message));
}

const char* toString(HelloMsg::Protocol protocol) {
  switch (protocol) {
    case HelloMsg::Protocol::UNKNOWN: return "unknown";
    case HelloMsg::Protocol::CAPNP: return "capnp";
    case HelloMsg::Protocol::HTTP: return "http";
  }
  QV_THROW(QVInternalException("Unknown protocol in HelloMsg::Protocol"));
}

}  // namespace vornak
