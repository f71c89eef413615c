#include "io/protocol/session/client-async/stream_value.hpp"

#include <capnp/message.h>

#include "io/protocol/capnp/session/session_protocol.hpp"
#include "utils/exception_or.hpp"

namespace vornak {
namespace {

std::uint64_t calculatePayloadSize(const vornak_capnp::AnnotatedValue::Reader& annotated) {
  return vornak_capnp::detail::doVisit(
      annotated.getValue(),
      utils::ts::overloaded{
          [](std::int64_t) -> std::uint64_t { return sizeof(std::int64_t); },
          [](double) -> std::uint64_t { return sizeof(double); },
          [](vornak_capnp::Complex::Reader) -> std::uint64_t { return 2 * sizeof(double); },
          [](capnp::Text::Reader text) -> std::uint64_t { return text.size(); },
          [](vornak_capnp::VectorData::Reader vector) -> std::uint64_t {
            return vector.getData().size();
          },
          [](vornak_capnp::CntSample::Reader sample) -> std::uint64_t {
            return sample.totalSize().wordCount * sizeof(capnp::word);
          },
          [](vornak_capnp::TriggerSample::Reader sample) -> std::uint64_t {
            return sample.totalSize().wordCount * sizeof(capnp::word);
          },
          [](vornak_capnp::Void::Reader) -> std::uint64_t { return 0; }});
}

}  // namespace

bool StreamValue::consumed() const {
  if (!value().hasValue()) {
    return true;
  }
  return offset_ >= payloadSize();
}

std::uint64_t StreamValue::payloadSize() const {
  if (!payloadSize_) {
    payloadSize_ = calculatePayloadSize(value());
  }
  return *payloadSize_;
}

OwnedStreamValue::OwnedStreamValue(vornak_capnp::AnnotatedValue::Reader value)
    : copy_(capnp::clone(value)) {}

}  // namespace vornak
