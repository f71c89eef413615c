/*
 * Translates addresses between boost.asio and kj by way of the platform's socket records, and
 * detaches a descriptor from a kj stream. Going out, an address and port fill a zeroed record that
 * the kj network turns into its own address object. Coming back, the bound or peer address is read
 * into storage large enough for either family, and the family field picks the record to decode.
 */
#include "utils/kj/async.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>

#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"

namespace vornak::kj_asio {
namespace {

// Being noreturn, it can end the converters below without a return value after it.
[[noreturn]] void unsupportedFamily() { QV_THROW(Exception("Unsupported address family")); }

}  // namespace

kj::Own<kj::NetworkAddress> convertAddress(kj::Network& network,
                                           const boost::asio::ip::address& address,
                                           unsigned short port) {
  if (address.is_v4()) {
    sockaddr_in record{};
    record.sin_family = AF_INET;
    record.sin_port = htons(port);
    // to_bytes gives the address in network order already, so it is copied as it is; only the port
    // needs swapping.
    const auto bytes = address.to_v4().to_bytes();
    std::memcpy(&record.sin_addr, bytes.data(), bytes.size());
    return network.getSockaddr(&record, sizeof record);
  }
  if (address.is_v6()) {
    // The scope identifier is not carried over.
    sockaddr_in6 record{};
    record.sin6_family = AF_INET6;
    record.sin6_port = htons(port);
    const auto bytes = address.to_v6().to_bytes();
    std::memcpy(&record.sin6_addr, bytes.data(), bytes.size());
    return network.getSockaddr(&record, sizeof record);
  }
  unsupportedFamily();
}

kj::Own<kj::NetworkAddress> convertAddress(kj::Network& network,
                                           const boost::asio::ip::tcp::endpoint& endpoint) {
  return convertAddress(network, endpoint.address(), endpoint.port());
}

boost::asio::ip::tcp::endpoint convertAddress(const sockaddr* address) {
  switch (address->sa_family) {
    case AF_INET6: {
      // Copied into a typed local rather than read through a cast pointer, so the source needs no
      // particular alignment.
      sockaddr_in6 record;
      std::memcpy(&record, address, sizeof record);
      boost::asio::ip::address_v6::bytes_type bytes;
      std::memcpy(bytes.data(), &record.sin6_addr, bytes.size());
      return {boost::asio::ip::address_v6(bytes), ntohs(record.sin6_port)};
    }
    case AF_INET: {
      sockaddr_in record;
      std::memcpy(&record, address, sizeof record);
      boost::asio::ip::address_v4::bytes_type bytes;
      std::memcpy(bytes.data(), &record.sin_addr, bytes.size());
      // Port 8080 is stored as bytes 1F 90, which a little-endian host would read as 36895 without
      // ntohs.
      return {boost::asio::ip::address_v4(bytes), ntohs(record.sin_port)};
    }
    default:
      unsupportedFamily();
  }
}

boost::asio::ip::tcp::endpoint getBindEndpoint(kj::ConnectionReceiver& receiver) {
  // Zeroed, so a record left without a family reads as AF_UNSPEC and ends in the exception, not in
  // a made-up endpoint.
  sockaddr_storage record{};
  kj::uint length = sizeof record;
  receiver.getsockname(reinterpret_cast<sockaddr*>(&record), &length);
  return convertAddress(reinterpret_cast<const sockaddr*>(&record));
}

boost::asio::ip::tcp::endpoint getPeerEndpoint(kj::AsyncIoStream& stream) {
  sockaddr_storage record{};
  kj::uint length = sizeof record;
  stream.getpeername(reinterpret_cast<sockaddr*>(&record), &length);
  return convertAddress(reinterpret_cast<const sockaddr*>(&record));
}

std::optional<kj::AutoCloseFd> duplicateFdAndCloseOriginal(kj::Own<kj::AsyncIoStream>&& stream) {
  KJ_IF_MAYBE (fd, stream->getFd()) {
    // The copy refers to the same open socket, so closing the stream's own descriptor afterwards
    // does not end the connection.
    const int copy = ::dup(*fd);
    if (copy < 0) {
      logging::warning() << "Creation of duplicated socket failed.";
      return std::nullopt;
    }
    // The copy gets its owner before the stream is destroyed: should that destruction throw, the
    // new descriptor is still closed.
    std::optional<kj::AutoCloseFd> duplicate(std::in_place, copy);
    stream = nullptr;
    return duplicate;
  }
  logging::debug() << "Fd cannot be duplicated. Stream is not backed by a file descriptor.";
  return std::nullopt;
}

}  // namespace vornak::kj_asio
