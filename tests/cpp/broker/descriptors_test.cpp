/*
 * Checks how the client's types translate to and from Cap'n Proto, in memory and without a server:
 * kernel descriptors, wire protocols, device interfaces, error codes and the orchestrator's
 * answers. Most tests build a message, pass it through CapnpTrait and compare what comes out. The
 * two levels fail differently: decoding a bare descriptor throws, while decoding an answer stores
 * the failure in the ExceptionOr, from which failureOf() unwraps it. The error code tables are
 * checked in each direction separately, because they are not inverses of each other.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <boost/uuid/uuid.hpp>
#include <capnp/message.h>
#include <capnp/serialize.h>

#include "foundation/api_error.hpp"
#include "io/protocol/capnp/orchestrator/orchestrator.hpp"
#include "io/protocol/session/broker/client/destination_params.hpp"

namespace vornak {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using ErrorCode = vornak_capnp::Orchestrator::ErrorCode;
using Answer = CapnpTrait<utils::ts::ExceptionOr<KernelDescriptor>>::Answer;

// Sixteen consecutive bytes, so that a lost or swapped byte shows: uidOf(0xa0) is a0, a1 and so on
// up to af. The cast wraps the sum to one byte when first is above 0xf0.
KernelUid uidOf(std::uint8_t first) {
  boost::uuids::uuid raw{};
  for (std::size_t i = 0; i < raw.size(); ++i) {
    raw.data[i] = static_cast<std::uint8_t>(first + i);
  }
  return KernelUid(raw);
}

// Port, protocol and isRemote differ from what an empty struct decodes to (0, binmsg, false), so a
// field that is not carried over is noticed.
KernelDescriptor sampleKernel() {
  KernelDescriptor kernel;
  kernel.host = "kernel.example";
  kernel.port = 8004;
  kernel.uid = uidOf(0xa0);
  kernel.protocols = {ClientWireProtocol::capnp};
  kernel.isRemote = true;
  kernel.version = VersionTriple(1, 5, 3);
  return kernel;
}

// Gives the text and code of the failure held in r, which must be an E or derived from it. Another
// exception, or none, is recorded as a test failure and gives an empty text and code 0.
template <typename E>
std::pair<std::string, std::uint32_t> failureOf(const utils::ts::ExceptionOr<KernelDescriptor>& r) {
  try {
    r.unwrap();
  } catch (const E& e) {
    return {e.what(), static_cast<std::uint32_t>(e.code())};
  } catch (...) {
    ADD_FAILURE() << "another exception";
    return {};
  }
  ADD_FAILURE() << "no failure";
  return {};
}

TEST(KernelDescriptors, EncodeAndDecodeRoundTrip) {
  capnp::MallocMessageBuilder message;
  auto builder = message.initRoot<vornak_capnp::KernelDescriptor>();
  CapnpTrait<KernelDescriptor>::toCapnp(sampleKernel(), builder);
  EXPECT_EQ(builder.getUid().size(), 16u);
  EXPECT_EQ(builder.getDeprecatedSessionProtocolVersion(), 0u);
  // The version travels as text and is parsed again on the way back.
  EXPECT_EQ(std::string(builder.getVersion().cStr()), "1.5.3");

  KernelDescriptor read;
  CapnpTrait<KernelDescriptor>::fromCapnp(builder.asReader(), read);
  const auto expected = sampleKernel();
  EXPECT_EQ(read.host, expected.host);
  EXPECT_EQ(read.port, expected.port);
  EXPECT_EQ(read.uid, expected.uid);
  EXPECT_EQ(read.protocols, expected.protocols);
  EXPECT_EQ(read.isRemote, expected.isRemote);
  EXPECT_EQ(read.version, expected.version);
}

TEST(KernelDescriptors, AnEmptyStructReadsAsDefaultsButItsMissingUidFails) {
  capnp::MallocMessageBuilder message;
  auto builder = message.initRoot<vornak_capnp::KernelDescriptor>();
  KernelDescriptor read;
  // An absent data field reads as zero bytes, and a uid of that length is refused.
  EXPECT_THROW(CapnpTrait<KernelDescriptor>::fromCapnp(builder.asReader(), read), Exception);
  // Sixteen bytes are enough for the decode to pass, whatever they hold; the other fields keep
  // their defaults.
  builder.initUid(16);
  CapnpTrait<KernelDescriptor>::fromCapnp(builder.asReader(), read);
  EXPECT_EQ(read.port, 0u);
  EXPECT_EQ(read.protocols, std::set<ClientWireProtocol>{ClientWireProtocol::binmsg});
  EXPECT_FALSE(read.isRemote);
}

TEST(KernelDescriptors, AUidOfAnotherLengthFailsTheDecode) {
  // One byte too few and one too many: the length must match exactly, not just suffice.
  for (const unsigned size : {15u, 17u}) {
    SCOPED_TRACE(size);
    capnp::MallocMessageBuilder message;
    auto builder = message.initRoot<vornak_capnp::KernelDescriptor>();
    builder.initUid(size);
    KernelDescriptor read;
    try {
      CapnpTrait<KernelDescriptor>::fromCapnp(builder.asReader(), read);
      ADD_FAILURE() << "decoded";
    } catch (const Exception& e) {
      EXPECT_EQ(static_cast<std::uint32_t>(e.code()), 0x801Fu);
      EXPECT_EQ(std::string(e.what()), "Cannot deserialize UUID from capnp. The capnp data is " +
                                           std::to_string(size) + " bytes instead of 16");
    }
  }
}

TEST(KernelDescriptors, SeveralProtocolsEncodeTheFirstAndPrintAsAList) {
  auto kernel = sampleKernel();
  // The set sorts its members, and binmsg comes before capnp. The message has room for one
  // protocol, so BINMSG is sent although capnp is written first here.
  kernel.protocols = {ClientWireProtocol::capnp, ClientWireProtocol::binmsg};
  capnp::MallocMessageBuilder message;
  auto builder = message.initRoot<vornak_capnp::KernelDescriptor>();
  CapnpTrait<KernelDescriptor>::toCapnp(kernel, builder);
  EXPECT_EQ(builder.getProtocol(), vornak_capnp::ClientWireProtocol::BINMSG);
  std::ostringstream text;
  text << kernel.protocols << " " << kernel;
  // Each protocol is followed by a comma and a space, the last one too.
  EXPECT_EQ(text.str(), "[binmsg, capnp, ] kernel.example:8004");
}

TEST(KernelDescriptors, AnUnknownWireProtocolIsRefusedBothWays) {
  ClientWireProtocol protocol;
  // A Cap'n Proto enum keeps a number its schema does not name, so a value such as 7 can arrive
  // from a peer with another schema.
  EXPECT_THROW(CapnpTrait<ClientWireProtocol>::fromCapnp(
                   static_cast<vornak_capnp::ClientWireProtocol>(7), protocol),
               Exception);
  vornak_capnp::ClientWireProtocol wire;
  EXPECT_THROW(CapnpTrait<ClientWireProtocol>::toCapnp(static_cast<ClientWireProtocol>(2), wire),
               Exception);
}

TEST(KernelDescriptors, DeviceInterfacesTravelAsSingleInterfacesOrUnknown) {
  // The client's values are bits that can be combined: 3 is USB (1) and IP (2) together. The
  // message can name one interface, so a combination is sent as UNKNOWN, as is 16, the value of
  // unknown itself.
  const std::vector<std::pair<std::uint32_t, vornak_capnp::DeviceInterface>> outgoing{
      {0, vornak_capnp::DeviceInterface::NONE},    {1, vornak_capnp::DeviceInterface::USB},
      {2, vornak_capnp::DeviceInterface::IP},      {8, vornak_capnp::DeviceInterface::PCIE},
      {3, vornak_capnp::DeviceInterface::UNKNOWN}, {16, vornak_capnp::DeviceInterface::UNKNOWN}};
  for (const auto& [value, wire] : outgoing) {
    vornak_capnp::DeviceInterface out;
    CapnpTrait<DeviceInterface>::toCapnp(static_cast<DeviceInterface>(value), out);
    EXPECT_EQ(out, wire) << value;
  }
  // The way back is not an inverse: 3 goes out as UNKNOWN and would return as 16.
  const std::vector<std::pair<vornak_capnp::DeviceInterface, std::uint32_t>> incoming{
      {vornak_capnp::DeviceInterface::NONE, 0}, {vornak_capnp::DeviceInterface::USB, 1},
      {vornak_capnp::DeviceInterface::IP, 2},   {vornak_capnp::DeviceInterface::PCIE, 8},
      {vornak_capnp::DeviceInterface::UNKNOWN, 16}};
  for (const auto& [wire, value] : incoming) {
    DeviceInterface in;
    CapnpTrait<DeviceInterface>::fromCapnp(wire, in);
    EXPECT_EQ(static_cast<std::uint32_t>(in), value);
  }
}

TEST(OrchestratorErrors, CodesMapByTheirTablesBothWays) {
  // Several codes share a result: 2 and 4 give 0x8014, 3 and 11 give 0x801F. The codes 12, 42 and
  // 65535 come out as 0x8000, like code 1.
  const std::vector<std::pair<std::uint16_t, std::uint32_t>> toResult{
      {0, 0x0000},  {1, 0x8000},  {2, 0x8014},  {3, 0x801F},  {4, 0x8014},  {5, 0x800E},
      {6, 0x8019},  {7, 0x8016},  {8, 0x8018},  {9, 0x8015},  {10, 0x801C}, {11, 0x801F},
      {12, 0x8000}, {42, 0x8000}, {65535, 0x8000}};
  for (const auto& [code, result] : toResult) {
    EXPECT_EQ(static_cast<std::uint32_t>(orchestrator::getQvApiError(static_cast<ErrorCode>(code))),
              result)
        << code;
  }
  // Here 0x8014 and 0x801B share one code, and 0x8001, 0x801C and 0x9000 all become
  // KERNEL_LAUNCH_FAILURE, so a result need not survive being sent and read back.
  const std::vector<std::pair<std::uint32_t, ErrorCode>> toCapnp{
      {0x0000, ErrorCode::OK},
      {0x8000, ErrorCode::UNKNOWN},
      {0x8014, ErrorCode::DEVICE_NOT_FOUND},
      {0x801B, ErrorCode::DEVICE_NOT_FOUND},
      {0x8015, ErrorCode::DEVICE_IN_USE},
      {0x8016, ErrorCode::INTERFACE_MISMATCH},
      {0x8018, ErrorCode::DIFFERENT_INTERFACE_IN_USE},
      {0x8019, ErrorCode::FIRMWARE_UPDATE_REQUIRED},
      {0x801F, ErrorCode::ILLEGAL_DEVICE_IDENTIFIER},
      {0x8001, ErrorCode::KERNEL_LAUNCH_FAILURE},
      {0x801C, ErrorCode::KERNEL_LAUNCH_FAILURE},
      {0x9000, ErrorCode::KERNEL_LAUNCH_FAILURE}};
  for (const auto& [result, code] : toCapnp) {
    EXPECT_EQ(orchestrator::getCapnpError(static_cast<QVResult_enum>(result)), code) << result;
  }
}

TEST(OrchestratorAnswers, AnOkAnswerIsTheDescriptorAndAnErrIsAServerException) {
  capnp::MallocMessageBuilder message;
  auto answer = message.initRoot<Answer>();
  CapnpTrait<KernelDescriptor>::toCapnp(sampleKernel(), answer.initOk());
  // An ExceptionOr needs a value or an exception from the start; the decode replaces this
  // placeholder.
  utils::ts::ExceptionOr<KernelDescriptor> read{KernelDescriptor{}};
  CapnpTrait<utils::ts::ExceptionOr<KernelDescriptor>>::fromCapnp(answer.asReader(), read);
  EXPECT_EQ(read.unwrap().uid, sampleKernel().uid);

  // The last row is the odd one: an err that carries code 0 is still a failure and gives 0x8000,
  // though the table above maps 0 to 0x0000.
  for (const auto& [code, result] : std::vector<std::pair<std::uint16_t, std::uint32_t>>{
           {2, 0x8014}, {10, 0x801C}, {42, 0x8000}, {0, 0x8000}}) {
    SCOPED_TRACE(code);
    // Switches the union from ok, or from the previous round's error, to a new error. read is
    // reused as well, so each decode must replace what the last one stored.
    auto error = answer.initErr();
    error.setCode(static_cast<ErrorCode>(code));
    error.setMessage("refused by the orchestrator");
    CapnpTrait<utils::ts::ExceptionOr<KernelDescriptor>>::fromCapnp(answer.asReader(), read);
    const auto [text, got] = failureOf<ApiServerException>(read);
    EXPECT_EQ(got, result);
    EXPECT_THAT(text, HasSubstr("refused by the orchestrator"));
  }
}

TEST(OrchestratorAnswers, AMemberThisClientDoesNotKnowReadsAsAnError) {
#ifndef NDEBUG
  // Cap'n Proto's debug checks refuse to read a union member that the discriminant does not
  // name, which is how an optimised reader reads a member it does not know.
  GTEST_SKIP() << "needs the reader of an optimised build";
#endif
  capnp::MallocMessageBuilder message;
  auto answer = message.initRoot<Answer>();
  auto error = answer.initErr();
  // The message is first written as a proper err; patching its discriminant below leaves these
  // fields in place for the decoder to find.
  error.setCode(ErrorCode::DEVICE_IN_USE);
  error.setMessage("taken");
  // Discriminant 2, as a newer orchestrator could send: the first data word's low 16 bits.
  auto words = capnp::messageToFlatArray(message);
  auto bytes = words.asBytes();
  // For a message of one segment the table is two 32-bit numbers: the segment count less one and
  // the segment's size in words.
  const auto segmentTable = 8u;
  const auto rootPointer = bytes.begin() + segmentTable;
  // The two lowest bits of a struct pointer are its kind, and the offset in words starts above
  // them. Two bytes give 14 bits of it, plenty for a message this small: bytes 04 01 would mean 1
  // + 64 = 65 words.
  const auto offsetWords = (static_cast<std::uint32_t>(rootPointer[0]) >> 2) |
                           (static_cast<std::uint32_t>(rootPointer[1]) << 6);
  // The offset counts from the end of the pointer, hence the 8 for the pointer itself.
  auto* discriminant = rootPointer + 8 + offsetWords * 8;
  // Confirms that the arithmetic found the discriminant, 1 for err. With another layout the test
  // stops here instead of changing some other byte.
  ASSERT_EQ(discriminant[0], 1u);
  // The number is little-endian, so its low byte comes first and the high byte stays 0.
  discriminant[0] = 2;
  // Reads the patched words in place, so they must outlive the reader.
  capnp::FlatArrayMessageReader reader(words);
  utils::ts::ExceptionOr<KernelDescriptor> read{KernelDescriptor{}};
  CapnpTrait<utils::ts::ExceptionOr<KernelDescriptor>>::fromCapnp(reader.getRoot<Answer>(), read);
  const auto [text, code] = failureOf<ApiServerException>(read);
  EXPECT_EQ(code, 0x8015u);
  EXPECT_THAT(text, HasSubstr("taken"));
}

TEST(OrchestratorAnswers, AnUnreadableDescriptorIsAnInternalFailure) {
  capnp::MallocMessageBuilder message;
  auto answer = message.initRoot<Answer>();
  // The answer is ok, but its uid is one byte short, so the decode fails inside the descriptor.
  answer.initOk().initUid(15);
  utils::ts::ExceptionOr<KernelDescriptor> read{KernelDescriptor{}};
  CapnpTrait<utils::ts::ExceptionOr<KernelDescriptor>>::fromCapnp(answer.asReader(), read);
  const auto [text, code] = failureOf<ApiInternalException>(read);
  // The code is that of the wrapping exception, not the 0x801F a bare descriptor throws; the inner
  // text is kept in the message.
  EXPECT_EQ(code, 0x800Fu);
  EXPECT_THAT(text, HasSubstr("Failed to parse message from the server. Exception: Cannot "
                              "deserialize UUID from capnp. The capnp data is 15 bytes"));
}

TEST(DestinationParams, TheApiLevelComesFromEitherAlternative) {
  // The settings start at level 6, so 5 here and 4 below cannot pass by way of the default.
  orchestrator::DeviceConnectionSettings settings;
  settings.apiLevel = QV_API_LEVEL5;
  EXPECT_EQ(DestinationParams::deviceConnection(DeviceSerial(8123), settings).apiLevel(),
            QV_API_LEVEL5);
  EXPECT_EQ(DestinationParams::qvConnection(QV_API_LEVEL4).apiLevel(), QV_API_LEVEL4);
}

}  // namespace
}  // namespace vornak
