/*
 * Pins the wire format of the compiled Cap'n Proto schemas by asking their reflection data for
 * type ids, section sizes, field offsets and defaults, and comparing these with literal numbers.
 * Peers built from another copy of the schema rely on the same numbers, so a mismatch means that
 * messages would be misread or calls not recognised. The small helpers fetch the values; the tests
 * go through the session, hello and orchestrator schemas in turn. New fields may enlarge a struct,
 * in which case its expected size has to follow.
 */
#include <gtest/gtest.h>

#include <capnp/message.h>
#include <capnp/schema.h>

#include "io/protocol/capnp/common/hello_msg.capnp.h"
#include "io/protocol/capnp/common/result.capnp.h"
#include "io/protocol/capnp/orchestrator/orchestrator.capnp.h"
#include "io/protocol/capnp/session/session_protocol.capnp.h"

namespace vornak_capnp {
namespace {

// Sizes of the two sections of a struct: data in words of 64 bits, pointers as a count.
struct Layout {
  std::uint16_t dataWords;
  std::uint16_t pointers;
};

// T has to be a struct type, since getStruct() does not apply to enum or interface nodes.
template <typename T>
Layout layoutOf() {
  const auto proto = capnp::Schema::from<T>().getProto().getStruct();
  return {proto.getDataWordCount(), proto.getPointerCount()};
}

template <typename T>
void expectStruct(std::uint64_t id, std::uint16_t dataWords, std::uint16_t pointers,
                  const char* name) {
  // The checks below sit on the same lines for every type, so the trace supplies the name in a
  // failure message.
  SCOPED_TRACE(name);
  EXPECT_EQ(capnp::typeId<T>(), id);
  const auto layout = layoutOf<T>();
  EXPECT_EQ(layout.dataWords, dataWords);
  EXPECT_EQ(layout.pointers, pointers);
}

// The unit depends on the field: a data field is counted in multiples of its own size, a pointer
// field by its index in the pointer section. Does not apply to groups, which have no slot.
std::uint32_t slotOffset(capnp::StructSchema schema, const char* field) {
  return schema.getFieldByName(field).getProto().getSlot().getOffset();
}

// Looks a constant up by name among the declarations nested in parent, because typeId needs a type
// and a constant is not one.
std::uint64_t constantId(capnp::Schema parent, const char* name) {
  for (const auto nested : parent.getProto().getNestedNodes()) {
    if (nested.getName() == name) {
      return nested.getId();
    }
  }
  // 0 equals none of the ids expected in the tests, so a missing or renamed constant fails the
  // comparison.
  return 0;
}

// The ids identify the types independently of their names, and the sizes show where data and
// pointers begin. TriggerSample, for example, has 5 data words, 40 bytes, and no pointers.
TEST(SessionSchema, named_structs_have_the_wire_ids_and_layouts) {
  expectStruct<Value>(0xb1838b4771be75ac, 2, 1, "Value");
  expectStruct<Complex>(0xaaf1afaf97b4b157, 2, 0, "Complex");
  expectStruct<VectorData>(0x994c65b80df38978, 1, 1, "VectorData");
  expectStruct<CntSample>(0xe9370bd8287d6065, 2, 0, "CntSample");
  expectStruct<TriggerSample>(0xdeb72097c27d0d95, 5, 0, "TriggerSample");
  expectStruct<AnnotatedValue>(0xf408ee376e837cdc, 0, 2, "AnnotatedValue");
  expectStruct<AnnotatedValue::Metadata>(0xad53d8ca57af3018, 1, 1, "Metadata");
  expectStruct<Error>(0xc4e34e4c517d11d9, 1, 1, "Error");
  expectStruct<Subscription>(0xedac21a53de1b1d4, 0, 3, "Subscription");
  expectStruct<Void>(0xf8a8024230d6af2d, 0, 0, "Void");
  expectStruct<Result<AnnotatedValue, Error>>(0xbab0f33e1934323d, 1, 1, "Result");
  EXPECT_EQ(capnp::typeId<LookupMode>(), 0xda5049b5e072f425);
  EXPECT_EQ(capnp::typeId<ReturnFromSetWhen>(), 0xdd2da53aac55edf9);
  EXPECT_EQ(capnp::typeId<Session>(), 0xb9d445582da4a55c);
  EXPECT_EQ(capnp::typeId<StreamingHandle>(), 0xf51e28a7f5b41574);

  // The scope of a top-level declaration is its file, so this yields the id of the schema file.
  const auto file = capnp::Schema::from<Value>().getProto().getScopeId();
  EXPECT_EQ(file, 0xb6c21289d5437347);
  using VoidResult = Result<Void, Error>;
  // Result has another file id than Value. The alias keeps the comma between the template
  // arguments away from the macro, which would take it for a separator of its own.
  EXPECT_EQ(capnp::Schema::from<VoidResult>().getProto().getScopeId(), 0xf7e8e31fdca4abd5);
}

// The position of the discriminant and the number of each member decide how a union is read. If
// either moved, a peer would take one kind of value for another.
TEST(SessionSchema, value_union_positions_and_none_in_pointer_zero) {
  const auto value = capnp::Schema::from<Value>();
  // In 16-bit units: byte 8.
  EXPECT_EQ(value.getProto().getStruct().getDiscriminantOffset(), 4u);
  EXPECT_EQ(value.getFieldByName("none").getProto().getSlot().getOffset(), 0u);
  EXPECT_EQ(value.getFieldByName("none").getProto().getSlot().getType().which(),
            capnp::schema::Type::STRUCT);
  // The number that marks none on the wire. It must stay the same even if members are added or
  // listed in another order.
  EXPECT_EQ(value.getFieldByName("none").getProto().getDiscriminantValue(), 7u);

  using AnnotatedResult = Result<AnnotatedValue, Error>;
  const auto result = capnp::Schema::from<AnnotatedResult>();
  // The discriminant of a result lies in the first 16 bits of its data.
  EXPECT_EQ(result.getProto().getStruct().getDiscriminantOffset(), 0u);

  // Byte 2 of VectorData, bytes 4-7 of the getValue parameters.
  EXPECT_EQ(slotOffset(capnp::Schema::from<VectorData>(), "vectorElementType"), 2u);
  EXPECT_EQ(slotOffset(capnp::Schema::from<Session::GetValueParams>(), "flags"), 1u);
  // An enum takes 16 bits, so offset 1 means bytes 2 and 3.
  EXPECT_EQ(slotOffset(capnp::Schema::from<Session::SetValueParams>(), "completeWhen"), 1u);
}

// Parameter and result structs written inline in a method get their ids from the interface's id
// and the method's number, and a constant gets its id from its parent and its name. Renumbering a
// method or renaming the constant would therefore change the ids listed here.
TEST(SessionSchema, derived_ids_of_methods_and_constants) {
  struct Expected {
    std::uint64_t actual;
    std::uint64_t id;
    const char* name;
  };
  const Expected cases[] = {
      {capnp::typeId<Session::ListNodesParams>(), 0x92035429255ef5a8, "listNodes params"},
      {capnp::typeId<Session::ListNodesResults>(), 0xebd34bdb74c961b0, "listNodes results"},
      {capnp::typeId<Session::DeprecatedGetValuesParams>(), 0xcd242e1bb990dfe7, "dgv params"},
      {capnp::typeId<Session::DeprecatedGetValuesResults>(), 0xe948518c129575bb, "dgv results"},
      {capnp::typeId<Session::DeprecatedSetValueParams>(), 0xa8f6fded40f38065, "dsv params"},
      {capnp::typeId<Session::DeprecatedSetValueResults>(), 0x8aef0146a9595df9, "dsv results"},
      {capnp::typeId<Session::SubscribeParams>(), 0xb9b18be9afb1b3e4, "subscribe params"},
      {capnp::typeId<Session::SubscribeResults>(), 0xa0ca6692df48c93f, "subscribe results"},
      {capnp::typeId<Session::DisconnectDeviceParams>(), 0xe682e60b2cd90782, "disconnect"},
      {capnp::typeId<Session::ListNodesJsonParams>(), 0xcd837fe86531f6c1, "json params"},
      {capnp::typeId<Session::ListNodesJsonResults>(), 0xa8151642645bfa32, "json results"},
      {capnp::typeId<Session::UnsubscribeParams>(), 0xb16a1640db91e61c, "unsubscribe"},
      {capnp::typeId<Session::GetCapabilityVersionParams>(), 0xd77d14cf14b3405a, "gcv params"},
      {capnp::typeId<Session::GetCapabilityVersionResults>(), 0xcc68434da57cf6b3, "gcv results"},
      {capnp::typeId<Session::DeprecatedSetValue2Params>(), 0xdae05cd32680aba1, "dsv2 params"},
      {capnp::typeId<Session::DeprecatedSetValue2Results>(), 0xfd47648e56c0e689, "dsv2 results"},
      {capnp::typeId<Session::SetValueParams>(), 0x9fe29a10493e27c7, "setValue params"},
      {capnp::typeId<Session::SetValueResults>(), 0x9474d85f26f63900, "setValue results"},
      {capnp::typeId<Session::GetValueParams>(), 0xc5e872236cc4917b, "getValue params"},
      {capnp::typeId<Session::GetValueResults>(), 0xce98719dbad0a401, "getValue results"},
      {capnp::typeId<StreamingHandle::SendValuesParams>(), 0xa30bad0f967c47b6, "sendValues"},
      {constantId(capnp::Schema::from<Session>(), "capabilityVersion"), 0xb750ae1c962f02d0,
       "capabilityVersion"},
  };
  for (const auto& c : cases) {
    // The name is there for the failure message and takes no part in the comparison.
    EXPECT_EQ(c.actual, c.id) << c.name;
  }
  EXPECT_EQ(Session::CAPABILITY_VERSION.get(), "1.5.0");
  EXPECT_EQ(DEFAULT_CLIENT_ID.get().size(), 0u);
}

// Inline parameter lists are laid out as structs, so a changed parameter can shift them like any
// other struct.
TEST(SessionSchema, implicit_parameter_layouts_and_defaults) {
  EXPECT_EQ(layoutOf<Session::ListNodesParams>().pointers, 2);
  EXPECT_EQ(layoutOf<Session::DeprecatedGetValuesParams>().dataWords, 0);
  EXPECT_EQ(layoutOf<Session::DeprecatedSetValue2Params>().pointers, 3);
  EXPECT_EQ(layoutOf<Session::SetValueParams>().dataWords, 1);
  EXPECT_EQ(layoutOf<Session::SetValueParams>().pointers, 3);
  EXPECT_EQ(layoutOf<Session::SubscribeParams>().pointers, 1);
  EXPECT_EQ(layoutOf<Session::GetValueResults>().pointers, 1);
  EXPECT_EQ(layoutOf<Session::GetValueResults>().dataWords, 0);

  // A request that sets only the path asks for one node, flags 0, and an empty client id.
  capnp::MallocMessageBuilder message;
  auto params = message.initRoot<Session::GetValueParams>();
  params.setPathExpression("/dev1/x");
  const auto reader = params.asReader();
  EXPECT_EQ(reader.getLookupMode(), LookupMode::DIRECT_LOOKUP);
  EXPECT_EQ(reader.getFlags(), 0u);
  EXPECT_EQ(reader.getClient().size(), 0u);
  // A second initRoot replaces the root of the message, so params and reader must not be used from
  // here on.
  EXPECT_EQ(message.initRoot<Session::SetValueParams>().asReader().getCompleteWhen(),
            ReturnFromSetWhen::DEVICE_ACK);
}

// One data word holds both enums, kind in bytes 0 and 1 and protocol in bytes 2 and 3. The two
// pointers serve the texts, schema and l1Ver.
TEST(HelloSchema, ids_and_layout) {
  expectStruct<HelloMsg>(0xd62994dbff882318, 1, 2, "HelloMsg");
  EXPECT_EQ(capnp::typeId<HelloMsg::Kind>(), 0x8dc0ce66c2de04e2);
  EXPECT_EQ(capnp::typeId<HelloMsg::Protocol>(), 0xe737d5f7b51820cf);
  EXPECT_EQ(constantId(capnp::Schema::from<HelloMsg>(), "fixedLength"), 0x9e6be575b808b8a5);
  // Equal to the length of the block that HelloMessage::make writes, so the two have to change
  // together.
  EXPECT_EQ(HelloMsg::FIXED_LENGTH, 256);
  EXPECT_EQ(capnp::Schema::from<HelloMsg>().getProto().getScopeId(), 0xef99a05432b7c2c9);
  const auto hello = capnp::Schema::from<HelloMsg>();
  EXPECT_EQ(slotOffset(hello, "kind"), 0u);
  EXPECT_EQ(slotOffset(hello, "protocol"), 1u);

  capnp::MallocMessageBuilder message;
  const auto empty = message.initRoot<HelloMsg>().asReader();
  EXPECT_EQ(empty.getKind(), HelloMsg::Kind::UNKNOWN);
  // The default is capnp although the enum also has an unknown member, so a hello without a
  // protocol is still taken for an RPC peer.
  EXPECT_EQ(empty.getProtocol(), HelloMsg::Protocol::CAPNP);
}

TEST(OrchestratorSchema, ids_and_layouts) {
  EXPECT_EQ(capnp::typeId<Orchestrator>(), 0xc4f8eb57ff6a6601);
  EXPECT_EQ(capnp::Schema::from<KernelDescriptor>().getProto().getScopeId(), 0x9c2e0a9bb9b48f32);
  expectStruct<KernelDescriptor>(0xb16d65575faa88ac, 1, 3, "KernelDescriptor");
  expectStruct<DeviceIdentifier>(0xad910ed0a4f023e7, 0, 1, "DeviceIdentifier");
  expectStruct<DeviceConnectionSettings>(0x9e93174950a60922, 1, 0, "DeviceConnectionSettings");
  // A type apart from the Error of the session schema: the sizes are the same, 1 and 1, but the id
  // differs.
  expectStruct<Orchestrator::Error>(0x8e3d8f0587488365, 1, 1, "Orchestrator.Error");
  EXPECT_EQ(capnp::typeId<Orchestrator::ErrorCode>(), 0xfbae13420614145a);
  EXPECT_EQ(capnp::typeId<ClientWireProtocol>(), 0xe1f874dc54525678);
  EXPECT_EQ(capnp::typeId<DeviceInterface>(), 0xb2cb5725fb3efecc);
  EXPECT_EQ(constantId(capnp::Schema::from<Orchestrator>(), "capabilityVersion"),
            0xec935c8e365f8155);
  // Separate from the session's capability version, which is 1.5.0, so the two can advance
  // independently.
  EXPECT_EQ(Orchestrator::CAPABILITY_VERSION.get(), "1.6.0");

  // Bits for Bool, 16-bit units for the 16-bit fields, 8-bit units for apiLevel.
  const auto descriptor = capnp::Schema::from<KernelDescriptor>();
  // Bit 48 is the first bit of byte 6, right after the three 16-bit fields at bytes 0, 2 and 4.
  // uid and version are counted in the pointer section instead.
  EXPECT_EQ(slotOffset(descriptor, "isRemote"), 48u);
  EXPECT_EQ(slotOffset(descriptor, "port"), 0u);
  EXPECT_EQ(slotOffset(descriptor, "protocol"), 1u);
  EXPECT_EQ(slotOffset(descriptor, "deprecatedSessionProtocolVersion"), 2u);
  EXPECT_EQ(slotOffset(descriptor, "uid"), 1u);
  EXPECT_EQ(slotOffset(descriptor, "version"), 2u);
  const auto settings = capnp::Schema::from<DeviceConnectionSettings>();
  // Bit 16 is the first bit of byte 2, and apiLevel takes byte 3, so both share the single data
  // word with other settings.
  EXPECT_EQ(slotOffset(settings, "disableKernelAutoLaunch"), 16u);
  EXPECT_EQ(slotOffset(settings, "apiLevel"), 3u);

  struct Expected {
    std::uint64_t actual;
    std::uint64_t id;
  };
  // Four methods with two ids each, parameters first and results second.
  const Expected methods[] = {
      {capnp::typeId<Orchestrator::GetKernelInfoParams>(), 0xcbd1693fc328df64},
      {capnp::typeId<Orchestrator::GetKernelInfoResults>(), 0xcb4a5fc6ade29f58},
      {capnp::typeId<Orchestrator::GetSelfKernelInfoParams>(), 0xab64c1f13848254b},
      {capnp::typeId<Orchestrator::GetSelfKernelInfoResults>(), 0xecf8b39ed4af8d7a},
      {capnp::typeId<Orchestrator::GetMdkKernelInfoParams>(), 0xff568f8e2818705f},
      {capnp::typeId<Orchestrator::GetMdkKernelInfoResults>(), 0x8dc8e251a374095e},
      {capnp::typeId<Orchestrator::GetCapabilityVersionParams>(), 0x953829e6032f0e2a},
      {capnp::typeId<Orchestrator::GetCapabilityVersionResults>(), 0xa93cc9ba0f271aec},
  };
  for (const auto& m : methods) {
    EXPECT_EQ(m.actual, m.id);
  }
  capnp::MallocMessageBuilder message;
  // An untouched struct is all zero bits and still reads as 6, because Cap'n Proto stores a data
  // field XORed with its default. Another default would change the meaning of bytes already in
  // use.
  EXPECT_EQ(message.initRoot<DeviceConnectionSettings>().asReader().getApiLevel(), 6);
}

}  // namespace
}  // namespace vornak_capnp
