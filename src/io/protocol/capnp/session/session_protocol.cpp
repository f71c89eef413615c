/*
 * Converts samples, complex numbers and vectors between the session schema and the program's
 * types, and performs a complete subscription request. The sample conversions copy field by field,
 * while vectors also get a checked element type, a single-frame header and padding. The functions
 * that throw for unknown union members serve the visitor templates in the header.
 */
#include "io/protocol/capnp/session/session_protocol.hpp"

#include <algorithm>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>

#include "foundation/enum_range.hpp"

namespace vornak_capnp::detail {

void throwUnknownValueAlternative() {
  QV_THROW(vornak::Exception("Value::Reader contains an unknown union alternative"));
}

void throwUnknownResultAlternative() {
  QV_THROW(vornak::Exception("Result::Reader contains an unknown union alternative"));
}

}  // namespace vornak_capnp::detail

namespace vornak_capnp {

// Sends the request and returns a promise that resolves once the server has accepted it. As with
// any kj promise, dropping it cancels the pending work, so the caller has to hold it or hand it
// on.
kj::Promise<void> simpleSubscribe(Session::Client& session, const std::string& path,
                                  StreamingHandle::Client&& handle) {
  auto request = session.subscribeRequest();
  auto subscription = request.initSubscription();
  subscription.setPath(path);
  const boost::uuids::uuid id = boost::uuids::random_generator()();
  // The Data field is allocated at the size of the id, 16 bytes, before the copy fills it.
  auto bytes = subscription.initSubscriberId(id.size());
  std::copy(id.begin(), id.end(), bytes.begin());
  subscription.setStreamingHandle(kj::mv(handle));
  // `path` is captured by value because the continuation runs after this function has returned,
  // when the caller's string may be gone. An exception thrown inside it rejects the returned
  // promise.
  return request.send().then([path](capnp::Response<Session::SubscribeResults>&& response) {
    // Tested before getResult, which would otherwise yield a default value for an absent result
    // and hide that the server sent none.
    if (!response.hasResult()) {
      kj::throwFatalException(kj::Exception(
          kj::Exception::Type::FAILED, __FILE__, __LINE__,
          kj::str("Something went wrong when subscribing to ", path.c_str())));
    }
    const auto result = response.getResult();
    if (result.isErr()) {
      const auto message = result.getErr().getMessage();
      kj::throwFatalException(kj::Exception(
          kj::Exception::Type::FAILED, __FILE__, __LINE__,
          kj::str("Failed to subscribe to ", path.c_str(), ": ", message)));
    }
  });
}

}  // namespace vornak_capnp

namespace vornak {

void CapnpTrait<QVCntSample>::toCapnp(const QVCntSample& sample,
                                      vornak_capnp::CntSample::Builder builder) {
  builder.setTimestamp(sample.timestamp);
  builder.setCounter(sample.counter);
  builder.setTrigger(sample.trigger);
}

void CapnpTrait<QVCntSample>::fromCapnp(const vornak_capnp::CntSample::Reader& reader,
                                        QVCntSample& sample) {
  sample.timestamp = reader.getTimestamp();
  sample.counter = reader.getCounter();
  sample.trigger = reader.getTrigger();
}

void CapnpTrait<QVTrigSample>::toCapnp(const QVTrigSample& sample,
                                       vornak_capnp::TriggerSample::Builder builder) {
  builder.setTimestamp(sample.timestamp);
  builder.setSampleTick(sample.sampletick);
  builder.setTrigger(sample.trigger);
  builder.setMissedTriggers(sample.missedtriggers);
  builder.setAwgTrigger(sample.awgtrigger);
  builder.setDio(sample.dio);
  builder.setSequenceIndex(sample.sequenceindex);
}

void CapnpTrait<QVTrigSample>::fromCapnp(const vornak_capnp::TriggerSample::Reader& reader,
                                         QVTrigSample& sample) {
  sample.timestamp = reader.getTimestamp();
  sample.sampletick = reader.getSampleTick();
  sample.trigger = reader.getTrigger();
  sample.missedtriggers = reader.getMissedTriggers();
  sample.awgtrigger = reader.getAwgTrigger();
  sample.dio = reader.getDio();
  sample.sequenceindex = reader.getSequenceIndex();
}

void CapnpTrait<std::complex<double>>::fromCapnp(const vornak_capnp::Complex::Reader& reader,
                                                 std::complex<double>& value) {
  value = {reader.getReal(), reader.getImag()};
}

void CapnpTrait<VectorData>::fromCapnp(const vornak_capnp::VectorData::Reader& reader,
                                       VectorData& vector) {
  vector = fromCapnp(reader.getVectorElementType(), reader.getData());
}

VectorData CapnpTrait<VectorData>::fromCapnp(std::uint8_t elementType, capnp::Data::Reader data) {
  // toEnum accepts what fits the bits of the largest enumerator: with 8 as the largest, 0 to 15
  // pass and 16 throws. A value from 9 to 15 therefore gets through without naming an element
  // type, and getElementSize gives 0 for it.
  VectorData vector(vornak::toEnum<QVVectorElementType_enum>(elementType, "Vector element type"));
  vector.header.frameCount = 1;
  vector.header.index = 0;
  // Taken from the unpadded data, so readers can tell payload from padding. The narrowing loses
  // nothing, as a Cap'n Proto list holds fewer than 2^29 elements.
  vector.header.totalByteLength = static_cast<std::uint32_t>(data.size());
  // Payloads are kept in whole 32-bit words; the header keeps the true length.
  vector.data.assign(data.begin(), data.end());
  // Rounds up to the next multiple of 4: 5 bytes become (5 + 3) / 4 * 4 = 8 with three zero bytes
  // added, while 8 stays 8 and an empty payload stays empty.
  vector.data.resize((data.size() + 3) / 4 * 4, 0);
  return vector;
}

}  // namespace vornak
