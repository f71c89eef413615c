#pragma once

#include <boost/exception/error_info.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception/info.hpp>

namespace vornak {

// Attached to the failure of a connect once the peer's first answer has shown which protocol
// it speaks: the connection's own (a greeting, then perhaps a refusal or a version too old) or
// none of the library's (an HTTP status line, some text). No other protocol is tried then: it
// would only wait for a greeting that never comes. The failure keeps its class and code.
using PeerProtocolKnown = boost::error_info<struct PeerProtocolKnownTag, bool>;

inline bool peerProtocolKnown(const boost::exception& failure) {
  const bool* known = boost::get_error_info<PeerProtocolKnown>(failure);
  return known != nullptr && *known;
}

}  // namespace vornak
