#pragma once

#include <boost/uuid/uuid.hpp>
#include <capnp/blob.h>

#include "io/protocol/capnp/common/capnp_trait.hpp"

namespace vornak {

// Client ids and kernel uids travel as Data fields of exactly 16 bytes, in UUID byte order.
template <>
struct CapnpTrait<boost::uuids::uuid> {
  // `data` must already be 16 bytes long.
  static void toCapnp(const boost::uuids::uuid& uuid, capnp::Data::Builder data);
  // Throws Exception 0x801F unless `data` holds exactly 16 bytes; `uuid` is then unchanged.
  static void fromCapnp(capnp::Data::Reader data, boost::uuids::uuid& uuid);
};

}  // namespace vornak
