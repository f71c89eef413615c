/*
 * Builds Cap'n Proto answers in memory and checks what CapnpApiDeserializer makes of them: typed
 * values, acknowledged values, listings or exceptions. Get answers are read in two steps: one
 * parseResponse turns the finished message into a GenericGetResponse, and a second one, given a
 * type, converts it. A missing result list already fails in the first step, whereas an empty list,
 * an error element or an unknown alternative fails in the second. Set answers take a single step
 * that returns the acknowledged value or throws.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <capnp/any.h>

#include "capnp_test_support.hpp"
#include "foundation/api_error.hpp"
#include "io/protocol/session/capnp/client/api_deserialization.hpp"
#include "support/log_records.hpp"

namespace vornak {
namespace {

using vornak_capnp::Session;
using Decoder = CapnpApiDeserializer;

// Selects the ok alternative and fills its metadata and value. The fill parameter is a function
// pointer, so the generic lambdas passed in must capture nothing; their auto parameter is deduced
// as the Value builder.
void fillOk(vornak_capnp::AnnotatedResult::Builder result, const std::string& path,
            std::uint64_t timestamp, void (*fill)(vornak_capnp::Value::Builder)) {
  auto ok = result.initOk();
  auto metadata = ok.initMetadata();
  metadata.setPath(path);
  metadata.setTimestamp(timestamp);
  fill(ok.initValue());
}

void fillErr(vornak_capnp::AnnotatedResult::Builder result, std::uint32_t code,
             const std::string& message) {
  auto err = result.initErr();
  err.setCode(code);
  err.setMessage(message);
}

// A getValue answer whose single element holds `fill`'s value at /dev1/x.
vornak_capnp::GenericGetResponse getAnswer(void (*fill)(vornak_capnp::Value::Builder)) {
  test::AnswerBuilder<Session::GetValueResults> answer;
  fillOk(answer.root.initResult(1)[0], "/dev1/x", 42, fill);
  return Decoder::parseResponse(std::move(answer).finish());
}

// Returns the message of an E or of a class derived from it. Another std::exception gives its
// message behind a "wrong class: " prefix, and a call that returns normally gives a fixed text.
// Anything not derived from std::exception passes through to the test framework.
template <typename E, typename F>
std::string messageOf(F&& call) {
  try {
    // The handler for E has to come first, since the std::exception handler below would otherwise
    // catch it too.
    call();
  } catch (const E& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("wrong class: ") + e.what();
  }
  return "nothing thrown";
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(GetAnswers, typed_values_from_either_get_generation) {
  const auto integer = Decoder::parseResponse<QVIntegerDataTS>(
      getAnswer([](auto v) { v.setInt64(-12); }));
  EXPECT_EQ(integer.timestamp, 42u);
  EXPECT_EQ(integer.value, -12);
  // An integer member may be read as a double: 3 becomes 3.0. The opposite direction can lose
  // precision and is covered by the conversion test below.
  EXPECT_EQ(Decoder::parseResponse<QVDoubleDataTS>(getAnswer([](auto v) { v.setInt64(3); })).value,
            3.0);
  const auto complex = Decoder::parseResponse<std::complex<double>>(getAnswer([](auto v) {
    auto c = v.initComplex();
    c.setReal(1.5);
    c.setImag(-2);
  }));
  EXPECT_EQ(complex, std::complex<double>(1.5, -2));
  // The text becomes its bare bytes, two for "hi", without a terminating zero.
  EXPECT_EQ(Decoder::parseResponse<std::vector<unsigned char>>(
                getAnswer([](auto v) { v.setString("hi"); })),
            (std::vector<unsigned char>{'h', 'i'}));

  // The older generation answers with a list too. Only its first element counts here: the error in
  // the second one must not surface.
  test::AnswerBuilder<Session::DeprecatedGetValuesResults> old;
  auto list = old.root.initResult(2);
  fillOk(list[0], "/dev1234/raw/stats/sync", 1000, [](auto v) { v.setInt64(0); });
  fillErr(list[1], 0x8001, "not looked at");
  const auto sync =
      Decoder::parseResponse<SyncTimestamp>(Decoder::parseResponse(std::move(old).finish()));
  // The serial comes from the path, /dev1234 giving 1234, and the time from the metadata, 1000.
  // The element's value of 0 plays no part.
  EXPECT_EQ(sync.device, DeviceSerial(1234u));
  EXPECT_EQ(sync.timestamp, 1000u);
}

TEST(GetAnswers, server_errors_become_client_exceptions) {
  const auto errAnswer = [](std::uint32_t code, const char* message) {
    test::AnswerBuilder<Session::GetValueResults> answer;
    fillErr(answer.root.initResult(1)[0], code, message);
    return Decoder::parseResponse(std::move(answer).finish());
  };
  // For this code the server's message is taken as a path and worked into the client's own
  // wording, so the test looks for "Path '/dev1/foo'." and not for the bare text.
  const auto notFound = errAnswer(0x4003, "/dev1/foo");
  // An explicit try is used instead of messageOf because code() is checked as well. An exception
  // of another class leaves the test body and is reported as a failure.
  try {
    Decoder::parseResponse<QVDoubleDataTS>(notFound);
    FAIL() << "no exception";
  } catch (const ApiNotFoundException& e) {
    EXPECT_EQ(e.code(), 0x4003);
    EXPECT_TRUE(contains(e.what(), "Path '/dev1/foo'.")) << e.what();
  }
  // A code from the server's side keeps both its number and its message.
  const auto server = errAnswer(0x8001, "device busy");
  try {
    Decoder::parseResponse<QVIntegerDataTS>(server);
    FAIL() << "no exception";
  } catch (const ApiServerException& e) {
    EXPECT_EQ(e.code(), 0x8001);
    EXPECT_TRUE(contains(e.what(), "device busy")) << e.what();
  }
}

TEST(GetAnswers, missing_and_empty_results_are_non_conformant) {
  test::LogRecords logs;
  // The root is left untouched, so the result list is absent, which is not the same as a list of
  // length zero.
  test::AnswerBuilder<Session::GetValueResults> missing;
  EXPECT_TRUE(contains(messageOf<ApiInternalException>([&] {
                         Decoder::parseResponse(std::move(missing).finish());
                       }),
                       "Received non-conformant response from server."));
  EXPECT_EQ(logs.count(logging::Severity::warning,
                       "Server returned an empty response, which is not allowed"),
            1u);

  test::AnswerBuilder<Session::GetValueResults> empty;
  // A list that exists but has no elements gets through the first step and is refused only when a
  // value is asked for.
  empty.root.initResult(0);
  const auto response = Decoder::parseResponse(std::move(empty).finish());
  EXPECT_TRUE(contains(messageOf<ApiInternalException>([&] {
                         Decoder::parseResponse<QVIntegerDataTS>(response);
                       }),
                       "Received non-conformant response from server."));

  test::AnswerBuilder<Session::GetValueResults> strange;
  auto element = strange.root.initResult(1)[0];
  // The builder can only select alternatives the schema knows, so the union tag is overwritten in
  // the raw data section. With 2 it selects neither ok nor err.
  capnp::toAny(element).getDataSection()[0] = 2;
  const auto strangeResponse = Decoder::parseResponse(std::move(strange).finish());
  EXPECT_EQ(messageOf<Exception>([&] { Decoder::parseResponse<QVIntegerDataTS>(strangeResponse); }),
            "Result::Reader contains an unknown union alternative");
}

TEST(Conversions, doubles_read_as_integers_round_and_saturate) {
  test::LogRecords logs;
  struct Case {
    double value;
    std::int64_t expected;
    bool warned;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. NaN becomes 0, and values out
  // of range, infinity included, stop at the nearest int64 limit. A warning is due exactly when
  // the result differs from the input, so 2.0 gives none.
  const Case cases[] = {
      {2.5, 3, true},
      {-2.5, -3, true},
      {2.0, 2, false},
      {std::nan(""), 0, true},
      {1e300, std::numeric_limits<std::int64_t>::max(), true},
      {-inf, std::numeric_limits<std::int64_t>::min(), true},
  };
  for (const auto& c : cases) {
    test::ValueMessage message("/dev1/x", 0);
    message.value().setDouble(c.value);
    // The records pile up over the loop, so each case is judged by the increase and not by the
    // total.
    const auto before = logs.countContaining("as an integer loses precision.");
    EXPECT_EQ(Decoder::convertTo<std::int64_t>(message.reader()), c.expected) << c.value;
    EXPECT_EQ(logs.countContaining("as an integer loses precision.") - before, c.warned ? 1u : 0u)
        << c.value;
  }
  // The value is printed with six decimals, and -2.5 gives a different text, so this exact message
  // appears once.
  EXPECT_EQ(logs.count(logging::Severity::warning,
                       "Getting the double value 2.500000 from path '/dev1/x' as an integer "
                       "loses precision."),
            1u);
}

TEST(Conversions, incompatible_members_are_refused_with_both_type_names) {
  // The first argument serves only to carry a type: its value is never read, and decltype turns it
  // into the T asked of convertTo.
  const auto refusal = [](auto requested, void (*fill)(vornak_capnp::Value::Builder)) {
    test::ValueMessage message("/dev1/x", 0);
    fill(message.value());
    using T = decltype(requested);
    return messageOf<ApiInternalException>(
        [&] { Decoder::convertTo<T>(message.reader()); });
  };
  const std::string prefix = "Cannot get the value at path '/dev1/x' as a ";
  EXPECT_TRUE(contains(refusal(std::complex<double>(), [](auto v) { v.setInt64(1); }),
                       prefix + "std::complex<double> because it is of type int64_t and the two "
                                "types are incompatible"));
  // The refusal names the requested double as QVDoubleDataTS, not as double, while the other
  // requests appear under their plain C++ type.
  EXPECT_TRUE(contains(refusal(double(), [](auto v) { v.setString("x"); }),
                       prefix + "QVDoubleDataTS because it is of type capnp::Text::Reader"));
  // A string can be read as bytes, as shown above, but vector data cannot be.
  EXPECT_TRUE(contains(refusal(std::vector<unsigned char>(), [](auto v) { v.initVectorData(); }),
                       prefix + "std::vector<unsigned char> because it is of type "
                                "vornak_capnp::VectorData::Reader"));
  // A value set to none is refused as well, not read as 0.
  EXPECT_TRUE(contains(refusal(std::int64_t(), [](auto v) { v.initNone(); }),
                       prefix + "int64_t because it is of type vornak_capnp::Void::Reader"));
  EXPECT_TRUE(contains(refusal(std::int64_t(), [](auto v) { v.initComplex(); }),
                       "vornak_capnp::Complex::Reader"));
}

TEST(SetAnswers, acknowledged_values_by_member) {
  // This result is one struct and not a list, so initResult takes no length.
  const auto ack = [](void (*fill)(vornak_capnp::Value::Builder)) {
    test::AnswerBuilder<Session::DeprecatedSetValue2Results> answer;
    fillOk(answer.root.initResult(), "/dev1/x", 1, fill);
    return Decoder::parseResponse(std::move(answer).finish());
  };
  EXPECT_EQ(ack([](auto v) { v.setInt64(7); }), AcknowledgedValue(std::int64_t{7}));
  EXPECT_EQ(ack([](auto v) { v.setDouble(0.25); }), AcknowledgedValue(0.25));
  EXPECT_EQ(ack([](auto v) {
              auto c = v.initComplex();
              c.setReal(1);
              c.setImag(2);
            }),
            AcknowledgedValue(std::complex<double>(1, 2)));
  // Integers, doubles and complex numbers are handed back, while a string or none is acknowledged
  // by an empty value. The set still counts as successful: nothing is thrown.
  EXPECT_EQ(ack([](auto v) { v.setString("text"); }), AcknowledgedValue());
  EXPECT_EQ(ack([](auto v) { v.initNone(); }), AcknowledgedValue());
}

TEST(SetAnswers, set_value_logs_all_errors_but_the_last_and_raises_that) {
  test::LogRecords logs;
  test::AnswerBuilder<Session::SetValueResults> answer;
  // Errors at 0, 2 and 3 with a success between them. The first two are logged, and the one at 3
  // is thrown as the last error, so the caller gets one exception and the log holds the rest.
  auto list = answer.root.initResult(4);
  fillErr(list[0], 0x8001, "first");
  fillOk(list[1], "/dev1/x", 1, [](auto v) { v.setInt64(1); });
  fillErr(list[2], 0x8002, "second");
  fillErr(list[3], 0x4003, "/dev1/third");
  EXPECT_TRUE(contains(messageOf<ApiNotFoundException>(
                           [&] { Decoder::parseResponse(std::move(answer).finish()); }),
                       "Path '/dev1/third'."));
  EXPECT_EQ(logs.count(logging::Severity::error, "first"), 1u);
  EXPECT_EQ(logs.count(logging::Severity::error, "second"), 1u);
  // The error that is raised must not be logged as well, or it would be reported twice.
  EXPECT_EQ(logs.countContaining("third"), 0u);

  test::AnswerBuilder<Session::SetValueResults> fine;
  auto oks = fine.root.initResult(2);
  fillOk(oks[0], "/dev1/a", 1, [](auto v) { v.setDouble(1); });
  fillOk(oks[1], "/dev1/b", 1, [](auto v) { v.setDouble(2); });
  // When every element is ok, the last one gives the result: 2.0 from /dev1/b, not 1.0 from
  // /dev1/a.
  EXPECT_EQ(Decoder::parseResponse(std::move(fine).finish()), AcknowledgedValue(2.0));

  test::AnswerBuilder<Session::SetValueResults> empty;
  // Without elements there is neither a value to return nor an error to raise, so the answer
  // itself is rejected.
  empty.root.initResult(0);
  EXPECT_TRUE(contains(
      messageOf<ApiInternalException>([&] { Decoder::parseResponse(std::move(empty).finish()); }),
      "Received non-conformant response from server."));
}

TEST(OtherAnswers, listings_and_void_results) {
  test::AnswerBuilder<Session::ListNodesResults> listing;
  auto paths = listing.root.initPaths(2);
  paths.set(0, "/dev1/a");
  paths.set(1, "/dev1/b");
  EXPECT_EQ(Decoder::parseResponse(std::move(listing).finish()),
            (std::vector<std::string>{"/dev1/a", "/dev1/b"}));
  test::AnswerBuilder<Session::ListNodesResults> emptyListing;
  // No matching nodes is a valid outcome and gives an empty vector. Only a listing whose paths
  // were never set, as in the next case, is an error.
  emptyListing.root.initPaths(0);
  EXPECT_TRUE(Decoder::parseResponse(std::move(emptyListing).finish()).empty());
  test::AnswerBuilder<Session::ListNodesResults> noListing;
  EXPECT_THROW(Decoder::parseResponse(std::move(noListing).finish()), ApiInternalException);

  test::AnswerBuilder<Session::ListNodesJsonResults> json;
  json.root.setNodeProps("{\"a\":1}");
  // The JSON text comes back unchanged.
  EXPECT_EQ(Decoder::parseResponse(std::move(json).finish()).str(), "{\"a\":1}");

  test::AnswerBuilder<Session::SubscribeResults> bareErr;
  // err chosen, but no Error struct: nothing to report.
  capnp::toAny(bareErr.root.initResult()).getDataSection()[0] = 1;
  EXPECT_NO_THROW(Decoder::parseResponse(std::move(bareErr).finish()));
  test::AnswerBuilder<Session::SubscribeResults> refused;
  // With a real Error struct the same alternative does raise, unlike the bare one above.
  auto err = refused.root.initResult().initErr();
  err.setCode(0x8001);
  err.setMessage("no");
  EXPECT_THROW(Decoder::parseResponse(std::move(refused).finish()), ApiServerException);
  // Here the result itself was never set, so not even an alternative was chosen, and that is
  // refused although a bare err is tolerated.
  test::AnswerBuilder<Session::DeprecatedSetValueResults> missing;
  EXPECT_THROW(Decoder::parseResponse(std::move(missing).finish()), ApiInternalException);
}

}  // namespace
}  // namespace vornak
