#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vornak::ethernet {

// Kind of a local address entry; a mask of these selects which kinds a caller wants.
enum class InterfaceType : std::uint32_t {
  loopback = 1,
  hostName = 4,  // a name resolved for an address, neither numeric nor ending in ".local"
  network = 8,   // an address of any other interface, and the local host name + ".local"
};

// Options of getLocalAddresses; IPv4 addresses are always included. Bit 1 changes nothing.
enum class AddressType : std::uint32_t {
  ipv6 = 2,
  resolvedNames = 4,
  localHostName = 8,
  loopbackInterfaces = 16,
};

constexpr InterfaceType operator|(InterfaceType a, InterfaceType b) noexcept {
  return static_cast<InterfaceType>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
constexpr AddressType operator|(AddressType a, AddressType b) noexcept {
  return static_cast<AddressType>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}

// The local interface addresses as numeric texts, with their kind; without duplicates, sorted
// by (kind, text). Empty (apart from the ".local" entry when asked for) when the system's
// interface list cannot be read.
std::vector<std::pair<InterfaceType, std::string>> getLocalAddresses(InterfaceType mask,
                                                                     AddressType options);

std::string getHostName();

}  // namespace vornak::ethernet
