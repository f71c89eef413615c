#pragma once

#include <complex>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include <capnp/capability.h>

#include "foundation/Exception.hpp"
#include "io/protocol/capnp/common/capnp_trait.hpp"
#include "io/protocol/capnp/session/session_protocol.capnp.h"
#include "io/protocol/device/qvcom/vector_data.hpp"
#include "io/protocol/session/client/set_value_mode.hpp"
#include "qvTypes.h"

namespace vornak_capnp {

using AnnotatedResult = Result<AnnotatedValue, Error>;
using VoidResult = Result<Void, Error>;

namespace detail {

[[noreturn]] void throwUnknownValueAlternative();
[[noreturn]] void throwUnknownResultAlternative();

// Calls `visitor` with the reader of the active member of a Value union; a discriminant the
// schema does not know throws Exception "Value::Reader contains an unknown union alternative".
template <typename Visitor>
decltype(auto) doVisit(const Value::Reader& value, Visitor&& visitor) {
  switch (value.which()) {
    case Value::INT64: return visitor(value.getInt64());
    case Value::DOUBLE: return visitor(value.getDouble());
    case Value::COMPLEX: return visitor(value.getComplex());
    case Value::STRING: return visitor(value.getString());
    case Value::VECTOR_DATA: return visitor(value.getVectorData());
    case Value::CNT_SAMPLE: return visitor(value.getCntSample());
    case Value::TRIGGER_SAMPLE: return visitor(value.getTriggerSample());
    case Value::NONE: return visitor(value.getNone());
  }
  throwUnknownValueAlternative();
}

// The same over the ok/err union of a Result.
template <typename Type, typename Failure, typename Visitor>
decltype(auto) doVisit(const typename Result<Type, Failure>::Reader& result, Visitor&& visitor) {
  if (result.isOk()) {
    return visitor(result.getOk());
  }
  if (result.isErr()) {
    return visitor(result.getErr());
  }
  throwUnknownResultAlternative();
}

template <typename Visitor>
decltype(auto) doVisit(const AnnotatedResult::Reader& result, Visitor&& visitor) {
  return doVisit<AnnotatedValue, Error>(result, std::forward<Visitor>(visitor));
}

template <typename Visitor>
decltype(auto) doVisit(const VoidResult::Reader& result, Visitor&& visitor) {
  return doVisit<Void, Error>(result, std::forward<Visitor>(visitor));
}

}  // namespace detail

// The undecoded answer of either get generation; both carry their values in the same list.
class GenericGetResponse {
public:
  using Outcome = capnp::List<AnnotatedResult>::Reader;

  explicit GenericGetResponse(capnp::Response<Session::GetValueResults>&& response)
      : response_(std::in_place_index<0>, std::move(response)) {}
  explicit GenericGetResponse(capnp::Response<Session::DeprecatedGetValuesResults>&& response)
      : response_(std::in_place_index<1>, std::move(response)) {}
  GenericGetResponse(GenericGetResponse&&) = default;
  GenericGetResponse& operator=(GenericGetResponse&&) = default;

  Outcome outcome() const {
    return std::visit([](const auto& response) { return response.getResult(); }, response_);
  }

private:
  std::variant<capnp::Response<Session::GetValueResults>,
               capnp::Response<Session::DeprecatedGetValuesResults>>
      response_;
};

// A whole subscription in one call, for a caller with a receiver of its own: subscribes
// `path` under a fresh random subscriber id. Fails with a kj FAILED exception "Something went
// wrong when subscribing to <path>" when the answer carries no result, and "Failed to
// subscribe to <path>: <message>" when the server refuses.
kj::Promise<void> simpleSubscribe(Session::Client& session, const std::string& path,
                                  StreamingHandle::Client&& handle);

}  // namespace vornak_capnp

namespace vornak {

template <>
struct CapnpTrait<QVCntSample> {
  static void toCapnp(const QVCntSample& sample, vornak_capnp::CntSample::Builder builder);
  static void fromCapnp(const vornak_capnp::CntSample::Reader& reader, QVCntSample& sample);
};

template <>
struct CapnpTrait<QVTrigSample> {
  static void toCapnp(const QVTrigSample& sample, vornak_capnp::TriggerSample::Builder builder);
  static void fromCapnp(const vornak_capnp::TriggerSample::Reader& reader, QVTrigSample& sample);
};

template <>
struct CapnpTrait<std::complex<double>> {
  static void fromCapnp(const vornak_capnp::Complex::Reader& reader, std::complex<double>& value);
};

// The schema's VectorData carries one whole vector; the program's VectorData is one frame of it.
template <>
struct CapnpTrait<VectorData> {
  static void fromCapnp(const vornak_capnp::VectorData::Reader& reader, VectorData& vector);
  // A single frame with `data` as payload, padded with zero bytes to a multiple of 4.
  static VectorData fromCapnp(std::uint8_t elementType, capnp::Data::Reader data);
};

template <>
struct CapnpTrait<SetValueMode> {
  // Only a plain set returns as soon as the server has the value.
  static void toCapnp(const SetValueMode& mode, vornak_capnp::ReturnFromSetWhen& when) {
    when = mode == SetValueMode::plain ? vornak_capnp::ReturnFromSetWhen::ASAP
                                       : vornak_capnp::ReturnFromSetWhen::DEVICE_ACK;
  }
};

}  // namespace vornak
