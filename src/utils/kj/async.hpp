#pragma once

#include <sys/socket.h>

#include <optional>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <kj/async-io.h>
#include <kj/io.h>

namespace vornak::kj_asio {

// Endpoints are resolved and kept with boost.asio types; sockets are opened through kj. These
// convert between the two and the platform's socket-address records. Other families than IPv4
// and IPv6 throw Exception "Unsupported address family".
kj::Own<kj::NetworkAddress> convertAddress(kj::Network& network,
                                           const boost::asio::ip::address& address,
                                           unsigned short port);
kj::Own<kj::NetworkAddress> convertAddress(kj::Network& network,
                                           const boost::asio::ip::tcp::endpoint& endpoint);
// `address` must point to a complete record of its family.
boost::asio::ip::tcp::endpoint convertAddress(const sockaddr* address);

boost::asio::ip::tcp::endpoint getBindEndpoint(kj::ConnectionReceiver& receiver);
boost::asio::ip::tcp::endpoint getPeerEndpoint(kj::AsyncIoStream& stream);

// Hands the socket under `stream` over as a descriptor of its own and closes the stream. When
// that is not possible (no descriptor, dup failed) it returns nothing and leaves the stream
// with the caller, untouched.
std::optional<kj::AutoCloseFd> duplicateFdAndCloseOriginal(kj::Own<kj::AsyncIoStream>&& stream);

}  // namespace vornak::kj_asio
