/*
 * Copies a UUID to and from a Cap'n Proto Data field byte for byte, comparing the lengths before
 * either copy so that a mismatch throws with the target untouched.
 */
#include "io/protocol/capnp/common/uuid.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "foundation/Exception.hpp"

namespace vornak {

void CapnpTrait<boost::uuids::uuid>::toCapnp(const boost::uuids::uuid& uuid,
                                             capnp::Data::Builder data) {
  // A Data builder cannot grow, so the caller has to allocate the field at the UUID's size
  // beforehand.
  if (data.size() != uuid.size()) {
    QV_THROW(QVInternalException(fmt::format(
        "Cannot serialize UUID to capnp. The capnp data is {} bytes instead of {}", data.size(),
        uuid.size())));
  }
  std::copy(uuid.begin(), uuid.end(), data.begin());
}

void CapnpTrait<boost::uuids::uuid>::fromCapnp(capnp::Data::Reader data,
                                               boost::uuids::uuid& uuid) {
  if (data.size() != uuid.size()) {
    QV_THROW(Exception(fmt::format("Cannot deserialize UUID from capnp. The capnp data is {} "
                                   "bytes instead of {}",
                                   data.size(), uuid.size()),
                       QV_ERROR_INVALID_ARGUMENT));
  }
  std::copy(data.begin(), data.end(), uuid.begin());
}

}  // namespace vornak
