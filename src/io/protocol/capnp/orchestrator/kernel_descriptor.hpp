#pragma once

#include <cstdint>
#include <ostream>
#include <set>
#include <string>

#include <boost/uuid/uuid.hpp>

#include "io/protocol/session/client/client_wire_protocol.hpp"
#include "utils/typed_value.hpp"
#include "utils/version/version_triple.hpp"

namespace vornak {

struct KernelUidTag {};
// The identity of one server kernel.
using KernelUid = utils::TypedValue<boost::uuids::uuid, KernelUidTag>;

// Where a server kernel can be reached, as its server describes it.
struct KernelDescriptor {
  // Used only when `isRemote` is set; otherwise the kernel runs where its server was reached.
  std::string host;
  std::uint16_t port = 0;
  KernelUid uid;
  // A connection uses the first (smallest) member; a descriptor that is connected to holds
  // at least one.
  std::set<ClientWireProtocol> protocols;
  bool isRemote = false;
  VersionTriple version;
};

// The uid in its 36-character form.
std::string toString(const KernelUid& uid);
std::ostream& operator<<(std::ostream& os, const KernelUid& uid);
// Host, ":" and port.
std::ostream& operator<<(std::ostream& os, const KernelDescriptor& kernel);
// "[", each protocol's name followed by ", ", "]": "[binmsg, capnp, ]".
std::ostream& operator<<(std::ostream& os, const std::set<ClientWireProtocol>& protocols);

}  // namespace vornak
