/*
 * Checks the hello text in both directions: HelloMessage::make writes the 256-byte block, and
 * fromRawBuffer decodes such bytes into a message with defaults for absent members. It also covers
 * the limits of the decoder, the protocol names and the conversion of a UUID to and from 16 bytes
 * of data.
 */
#include <gtest/gtest.h>

#include <string>

#include <boost/uuid/random_generator.hpp>
#include <capnp/message.h>
#include <kj/exception.h>

#include "foundation/Exception.hpp"
#include "io/protocol/capnp/common/hello_message.hpp"
#include "io/protocol/capnp/common/uuid.hpp"
#include "io/protocol/capnp/session/session_protocol.capnp.h"
#include "utils/version/version_triple.hpp"

namespace vornak {
namespace {

using vornak_capnp::HelloMsg;

// Returns a view, so the text must outlive its use. The size comes along, which keeps NUL bytes
// inside the text.
kj::ArrayPtr<const kj::byte> bytesOf(const std::string& text) {
  return kj::ArrayPtr<const kj::byte>(reinterpret_cast<const kj::byte*>(text.data()), text.size());
}

TEST(HelloMessage, make_pads_the_json_to_256_bytes_with_line_feed_spaces_and_nul) {
  const auto text = HelloMessage::make(HelloMsg::Kind::TQM, "1.5.0", HelloMsg::Protocol::CAPNP);
  // Built with an explicit size, because the block ends in a NUL that has to be kept.
  const std::string message(text.begin(), text.size());
  ASSERT_EQ(message.size(), 256u);
  const std::string json = "{\"kind\":\"tqm\",\"protocol\":\"capnp\",\"schema\":\"1.5.0\",\"l1Ver\":\"" +
                           toString(getKestroVersionTriple()) + "\"}";
  EXPECT_EQ(message.substr(0, json.size()), json);
  EXPECT_EQ(message[json.size()], '\n');
  // The first byte after the line feed that is not a space is number 255, so all between them is
  // padding.
  EXPECT_EQ(message.find_first_not_of(' ', json.size() + 1), 255u);
  EXPECT_EQ(message[255], '\0');

  const auto hello = HelloMessage::fromRawBuffer(bytesOf(message));
  EXPECT_EQ(hello->getKind(), HelloMsg::Kind::TQM);
  EXPECT_EQ(hello->getProtocol(), HelloMsg::Protocol::CAPNP);
  EXPECT_EQ(hello->getSchema(), "1.5.0");
  EXPECT_EQ(std::string(hello->getL1Ver().cStr()), toString(getKestroVersionTriple()));
}

TEST(HelloMessage, missing_members_keep_their_defaults_and_unknown_members_are_ignored) {
  // The text is a temporary that is gone after this statement, so the decoded message must not
  // point into it.
  const auto hello = HelloMessage::fromRawBuffer(
      bytesOf(std::string("{\"kind\":\"orchestrator\",\"schema\":\"1.2.0\",\"extra\":[1,2]}\n   ") +
              std::string(1, '\0')));
  EXPECT_EQ(hello->getKind(), HelloMsg::Kind::ORCHESTRATOR);
  EXPECT_EQ(hello->getProtocol(), HelloMsg::Protocol::CAPNP);
  EXPECT_EQ(hello->getSchema(), "1.2.0");
  // An absent member can be told from an empty one, which lets a caller treat the release as
  // unknown.
  EXPECT_FALSE(hello->hasL1Ver());

  const auto empty = HelloMessage::fromRawBuffer(bytesOf("{}"));
  EXPECT_EQ(empty->getKind(), HelloMsg::Kind::UNKNOWN);
  EXPECT_EQ(empty->getProtocol(), HelloMsg::Protocol::CAPNP);
}

TEST(HelloMessage, decoding_stops_at_a_nul_after_the_value_and_refuses_other_left_overs) {
  const std::string afterNul =
      std::string("{\"kind\":\"tqm\"}") + std::string(1, '\0') + "garbage";
  EXPECT_EQ(HelloMessage::fromRawBuffer(bytesOf(afterNul))->getKind(), HelloMsg::Kind::TQM);

  // Spaces and a line feed may follow the value, but other characters may not. An unknown name for
  // kind is an error too, although an unknown member is ignored.
  for (const std::string& bad : {std::string("{\"kind\":\"tqm\"} x"), std::string("not json"),
                                 std::string("{\"kind\":\"nonsense\"}")}) {
    EXPECT_THROW(HelloMessage::fromRawBuffer(bytesOf(bad)), kj::Exception) << bad;
  }
}

TEST(HelloMessage, protocol_names) {
  EXPECT_STREQ(toString(HelloMsg::Protocol::UNKNOWN), "unknown");
  EXPECT_STREQ(toString(HelloMsg::Protocol::CAPNP), "capnp");
  EXPECT_STREQ(toString(HelloMsg::Protocol::HTTP), "http");
  try {
    // A Cap'n Proto enum can hold a number that its schema does not name, for instance from a
    // newer peer, so the conversion has to deal with it.
    toString(static_cast<HelloMsg::Protocol>(3));
    FAIL() << "named protocol 3";
  } catch (const QVInternalException& e) {
    EXPECT_STREQ(e.what(), "Unknown protocol in HelloMsg::Protocol");
    EXPECT_EQ(e.code(), 0x800F);
  }
}

TEST(HelloMessage, a_json_text_too_long_for_the_block_is_refused) {
  capnp::MallocMessageBuilder message;
  auto hello = message.initRoot<HelloMsg>();
  // 300 characters cannot fit in 256 bytes. The text is refused rather than cut, as a cut JSON
  // could not be decoded.
  hello.setSchema(std::string(300, '1'));
  EXPECT_THROW(HelloMessage::toString(hello), QVInternalException);
}

TEST(UuidTrait, round_trip_and_wrong_sizes) {
  const auto uuid = boost::uuids::random_generator()();
  capnp::MallocMessageBuilder message;
  // Any message with a Data field would do; this one has the subscriber id, with room for exactly
  // 16 bytes.
  auto params = message.initRoot<vornak_capnp::Session::UnsubscribeParams>();
  CapnpTrait<boost::uuids::uuid>::toCapnp(uuid, params.initSubscriberId(16));
  boost::uuids::uuid back{};
  CapnpTrait<boost::uuids::uuid>::fromCapnp(params.asReader().getSubscriberId(), back);
  EXPECT_EQ(back, uuid);

  const kj::byte eight[8] = {};
  // Starts with a known value, so that a partial write before the exception would show in the
  // comparison below.
  boost::uuids::uuid untouched = uuid;
  try {
    CapnpTrait<boost::uuids::uuid>::fromCapnp(capnp::Data::Reader(eight, 8), untouched);
    FAIL() << "accepted 8 bytes";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(),
                 "Cannot deserialize UUID from capnp. The capnp data is 8 bytes instead of 16");
    EXPECT_EQ(e.code(), 0x801F);
  }
  EXPECT_EQ(untouched, uuid);
  // An unset Data field reads as zero bytes, so this is what a message without the id would give.
  EXPECT_THROW(CapnpTrait<boost::uuids::uuid>::fromCapnp(capnp::Data::Reader(), untouched),
               Exception);
}

}  // namespace
}  // namespace vornak
