/*
 * Turns kernel uids, descriptors and protocol sets into text for streams; a set prints in its
 * sorted order, and an empty one gives "[]".
 */
#include "io/protocol/capnp/orchestrator/kernel_descriptor.hpp"

#include <boost/uuid/uuid_io.hpp>

namespace vornak {

std::string toString(const KernelUid& uid) { return boost::uuids::to_string(uid.get()); }

std::ostream& operator<<(std::ostream& os, const KernelUid& uid) { return os << toString(uid); }

std::ostream& operator<<(std::ostream& os, const KernelDescriptor& kernel) {
  return os << kernel.host << ":" << kernel.port;
}

std::ostream& operator<<(std::ostream& os, const std::set<ClientWireProtocol>& protocols) {
  os << "[";
  for (const auto protocol : protocols) {
    os << toString(protocol) << ", ";
  }
  return os << "]";
}

}  // namespace vornak
