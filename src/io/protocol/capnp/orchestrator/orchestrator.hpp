#pragma once

#include <cstdint>

#include "device/common/device_interface.hpp"
#include "io/protocol/capnp/common/capnp_trait.hpp"
#include "io/protocol/capnp/orchestrator/orchestrator.capnp.h"
#include "io/protocol/capnp/orchestrator/kernel_descriptor.hpp"
#include "io/protocol/session/client/client_wire_protocol.hpp"
#include "qvTypes.h"
#include "utils/exception_or.hpp"
#include "utils/typed_value.hpp"

namespace vornak {

namespace orchestrator {

struct AutoLaunchTag {};

// How the orchestrator is to find, and perhaps start, the kernel of a device.
struct DeviceConnectionSettings {
  DeviceInterface interface = DeviceInterface::none;
  // The orchestrator may start a kernel for the device when none runs.
  utils::TypedValue<bool, AutoLaunchTag> autolaunch{false};
  QVAPIVersion_enum apiLevel = QV_API_LEVEL6;
};

// The result code of an orchestrator's error code; 0x8000 for codes this client does not know.
QVResult_enum getQvApiError(vornak_capnp::Orchestrator::ErrorCode code);
// The other way round, for the codes a kernel lookup can fail with; kernelLaunchFailure for
// every code without a counterpart.
vornak_capnp::Orchestrator::ErrorCode getCapnpError(QVResult_enum code);

}  // namespace orchestrator

// 0 <-> binmsg, 1 <-> capnp; anything else throws Exception "Unknown client wire protocol".
template <>
struct CapnpTrait<ClientWireProtocol> {
  static void toCapnp(ClientWireProtocol protocol, vornak_capnp::ClientWireProtocol& out);
  static void fromCapnp(vornak_capnp::ClientWireProtocol protocol, ClientWireProtocol& out);
};

// The single interfaces none, USB, 1GbE and PCIe map one to one; any other value (combinations
// included) travels as `unknown`, which reads back as 16.
template <>
struct CapnpTrait<DeviceInterface> {
  static void toCapnp(DeviceInterface interface, vornak_capnp::DeviceInterface& out);
  static void fromCapnp(vornak_capnp::DeviceInterface interface, DeviceInterface& out);
};

template <>
struct CapnpTrait<KernelDescriptor> {
  // Writes the first of the descriptor's protocols, which must not be empty.
  static void toCapnp(const KernelDescriptor& kernel, vornak_capnp::KernelDescriptor::Builder out);
  // Overwrites every field; throws when the uid is not 16 bytes or the protocol is unknown.
  static void fromCapnp(vornak_capnp::KernelDescriptor::Reader in, KernelDescriptor& kernel);
};

// An orchestrator's answer: the descriptor, ApiServerException for `err`, or
// ApiInternalException "Failed to parse message from the server. ..." for a descriptor that
// cannot be read. Never throws an Exception of the system's own.
template <>
struct CapnpTrait<utils::ts::ExceptionOr<KernelDescriptor>> {
  using Answer = vornak_capnp::Result<vornak_capnp::KernelDescriptor,
                                      vornak_capnp::Orchestrator::Error>;
  static void fromCapnp(Answer::Reader in, utils::ts::ExceptionOr<KernelDescriptor>& out);
};

}  // namespace vornak
