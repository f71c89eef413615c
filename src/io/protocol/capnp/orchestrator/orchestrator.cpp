/*
 * Translates between the program's types and the orchestrator's Cap'n Proto messages: error codes,
 * wire protocols, device interfaces, kernel descriptors and whole answers. The descriptor
 * conversion builds on the uuid and protocol conversions, and the answer conversion builds on the
 * descriptor's. Failures in those lower steps surface as exceptions, which the answer conversion
 * catches and stores as an error result, so its caller inspects the result to learn of a bad
 * message.
 */
#include "io/protocol/capnp/orchestrator/orchestrator.hpp"

#include <string>

#include <kj/exception.h>

#include "foundation/Exception.hpp"
#include "foundation/api_error.hpp"
#include "io/protocol/capnp/common/uuid.hpp"

namespace vornak {

namespace orchestrator {

using ErrorCode = vornak_capnp::Orchestrator::ErrorCode;

// Several codes share one result, so the mapping cannot be inverted exactly: KERNEL_NOT_FOUND and
// DEVICE_NOT_FOUND both give 0x8014. The switch has no default; a number from a newer schema
// matches no case and reaches the final return.
QVResult_enum getQvApiError(ErrorCode code) {
  switch (code) {
    case ErrorCode::OK: return static_cast<QVResult_enum>(0x0000);
    case ErrorCode::UNKNOWN: return static_cast<QVResult_enum>(0x8000);
    case ErrorCode::KERNEL_NOT_FOUND: return static_cast<QVResult_enum>(0x8014);
    case ErrorCode::ILLEGAL_DEVICE_IDENTIFIER: return static_cast<QVResult_enum>(0x801F);
    case ErrorCode::DEVICE_NOT_FOUND: return static_cast<QVResult_enum>(0x8014);
    case ErrorCode::KERNEL_LAUNCH_FAILURE: return static_cast<QVResult_enum>(0x800E);
    case ErrorCode::FIRMWARE_UPDATE_REQUIRED: return static_cast<QVResult_enum>(0x8019);
    case ErrorCode::INTERFACE_MISMATCH: return static_cast<QVResult_enum>(0x8016);
    case ErrorCode::DIFFERENT_INTERFACE_IN_USE: return static_cast<QVResult_enum>(0x8018);
    case ErrorCode::DEVICE_IN_USE: return static_cast<QVResult_enum>(0x8015);
    case ErrorCode::UNSUPPORTED_API_LEVEL: return static_cast<QVResult_enum>(0x801C);
    case ErrorCode::BAD_REQUEST: return static_cast<QVResult_enum>(0x801F);
  }
  return static_cast<QVResult_enum>(0x8000);
}

// Switches on the plain number, so result codes without a case fall to the default. Where several
// error codes share a result, one is picked: KERNEL_NOT_FOUND becomes 0x8014 through getQvApiError
// and comes back from here as DEVICE_NOT_FOUND.
ErrorCode getCapnpError(QVResult_enum code) {
  switch (static_cast<std::uint32_t>(code)) {
    case 0x0000: return ErrorCode::OK;
    case 0x8000: return ErrorCode::UNKNOWN;
    case 0x8014:
    case 0x801B: return ErrorCode::DEVICE_NOT_FOUND;
    case 0x8015: return ErrorCode::DEVICE_IN_USE;
    case 0x8016: return ErrorCode::INTERFACE_MISMATCH;
    case 0x8018: return ErrorCode::DIFFERENT_INTERFACE_IN_USE;
    case 0x8019: return ErrorCode::FIRMWARE_UPDATE_REQUIRED;
    case 0x801F: return ErrorCode::ILLEGAL_DEVICE_IDENTIFIER;
    default: return ErrorCode::KERNEL_LAUNCH_FAILURE;
  }
}

}  // namespace orchestrator

namespace {

[[noreturn]] void throwUnknownProtocol() { QV_THROW(Exception("Unknown client wire protocol")); }

}  // namespace

void CapnpTrait<ClientWireProtocol>::toCapnp(ClientWireProtocol protocol,
                                             vornak_capnp::ClientWireProtocol& out) {
  // Each known protocol returns from inside the switch, so only a value outside the enumerators
  // gets to the throw, and `out` is then not written.
  switch (protocol) {
    case ClientWireProtocol::binmsg: out = vornak_capnp::ClientWireProtocol::BINMSG; return;
    case ClientWireProtocol::capnp: out = vornak_capnp::ClientWireProtocol::CAPNP; return;
  }
  throwUnknownProtocol();
}

void CapnpTrait<ClientWireProtocol>::fromCapnp(vornak_capnp::ClientWireProtocol protocol,
                                               ClientWireProtocol& out) {
  switch (protocol) {
    case vornak_capnp::ClientWireProtocol::BINMSG: out = ClientWireProtocol::binmsg; return;
    case vornak_capnp::ClientWireProtocol::CAPNP: out = ClientWireProtocol::capnp; return;
  }
  throwUnknownProtocol();
}

void CapnpTrait<DeviceInterface>::toCapnp(DeviceInterface interface,
                                          vornak_capnp::DeviceInterface& out) {
  switch (interface) {
    case DeviceInterface::none: out = vornak_capnp::DeviceInterface::NONE; return;
    case DeviceInterface::USB: out = vornak_capnp::DeviceInterface::USB; return;
    case DeviceInterface::GbE1: out = vornak_capnp::DeviceInterface::IP; return;
    case DeviceInterface::PCIe: out = vornak_capnp::DeviceInterface::PCIE; return;
    default: out = vornak_capnp::DeviceInterface::UNKNOWN; return;
  }
}

void CapnpTrait<DeviceInterface>::fromCapnp(vornak_capnp::DeviceInterface interface,
                                            DeviceInterface& out) {
  switch (interface) {
    case vornak_capnp::DeviceInterface::NONE: out = DeviceInterface::none; return;
    case vornak_capnp::DeviceInterface::USB: out = DeviceInterface::USB; return;
    case vornak_capnp::DeviceInterface::IP: out = DeviceInterface::GbE1; return;
    case vornak_capnp::DeviceInterface::PCIE: out = DeviceInterface::PCIe; return;
    default: out = DeviceInterface::unknown; return;
  }
}

void CapnpTrait<KernelDescriptor>::toCapnp(const KernelDescriptor& kernel,
                                           vornak_capnp::KernelDescriptor::Builder out) {
  // Checked before any field is written, because dereferencing begin() of an empty set below would
  // be undefined.
  if (kernel.protocols.empty()) {
    throwUnknownProtocol();
  }
  out.setHost(kernel.host);
  out.setPort(kernel.port);
  // initUid allocates the field at the UUID's own size, which is what the length check in the uuid
  // conversion demands.
  CapnpTrait<boost::uuids::uuid>::toCapnp(kernel.uid.get(),
                                          out.initUid(kernel.uid.get().size()));
  vornak_capnp::ClientWireProtocol protocol;
  // The message has room for a single protocol, so a descriptor with two of them sends the smaller
  // and reads back with a set of one.
  CapnpTrait<ClientWireProtocol>::toCapnp(*kernel.protocols.begin(), protocol);
  out.setProtocol(protocol);
  out.setIsRemote(kernel.isRemote);
  out.setVersion(toString(kernel.version));
  out.setDeprecatedSessionProtocolVersion(0);
}

void CapnpTrait<KernelDescriptor>::fromCapnp(vornak_capnp::KernelDescriptor::Reader in,
                                             KernelDescriptor& kernel) {
  // Everything is read into a local and moved out at the end, so a throw at any step leaves the
  // caller's descriptor as it was.
  KernelDescriptor read;
  read.host = in.getHost().cStr();
  read.port = in.getPort();
  boost::uuids::uuid uid{};
  CapnpTrait<boost::uuids::uuid>::fromCapnp(in.getUid(), uid);
  read.uid = KernelUid(uid);
  // Left uninitialised on purpose of the next call, which either assigns it or throws.
  ClientWireProtocol protocol;
  CapnpTrait<ClientWireProtocol>::fromCapnp(in.getProtocol(), protocol);
  read.protocols = {protocol};
  read.version = VersionTriple(std::string(in.getVersion().cStr()));
  read.isRemote = in.getIsRemote();
  kernel = std::move(read);
}

void CapnpTrait<utils::ts::ExceptionOr<KernelDescriptor>>::fromCapnp(
    Answer::Reader in, utils::ts::ExceptionOr<KernelDescriptor>& out) {
  // Both catch blocks store their failure through this, so a bad message replaces `out` with an
  // error instead of escaping to the caller.
  const auto unreadable = [&out](const std::string& description) {
    out = utils::ts::wrapException(
              ApiInternalException("Failed to parse message from the server. " + description))
              .exception();
  };
  try {
    // The try block covers both branches, since reading the error's code or message can fail on a
    // malformed message just as reading the descriptor can.
    if (in.isOk()) {
      KernelDescriptor kernel;
      CapnpTrait<KernelDescriptor>::fromCapnp(in.getOk(), kernel);
      out = utils::ts::ExceptionOr<KernelDescriptor>(std::move(kernel));
      return;
    }
    // `err`, and every member this client does not know, reads as an error.
    const auto error = in.getErr();
    // A code unknown to this client arrives here as 0x8000, while OK arrives as 0 and is caught by
    // the check that follows.
    QVResult_enum code = orchestrator::getQvApiError(error.getCode());
    if (static_cast<std::uint32_t>(code) == 0) {
      // An error that claims success must not pass as one (a C caller would see success).
      code = static_cast<QVResult_enum>(0x8000);
    }
    out = utils::ts::wrapException(ApiServerException(code, error.getMessage().cStr()))
              .exception();
  } catch (const Exception& e) {
    // A uid of 8 bytes, for instance, makes the uuid conversion throw its Exception, which ends
    // here as an unreadable message rather than as a server error.
    unreadable(e.info());
  } catch (const kj::Exception& e) {
    // A malformed message fails the Cap'n Proto reader itself.
    unreadable(e.getDescription().cStr());
  }
}

}  // namespace vornak
