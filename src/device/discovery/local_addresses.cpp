#include "device/discovery/local_addresses.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/host_name.hpp>

namespace vornak::ethernet {
namespace {

bool has(std::uint32_t bits, std::uint32_t bit) { return (bits & bit) != 0; }

std::string nameInfo(const sockaddr* address, int flags) {
  const socklen_t length =
      address->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  char host[NI_MAXHOST] = {};
  if (::getnameinfo(address, length, host, sizeof(host), nullptr, 0, flags) != 0) {
    return {};
  }
  return host;
}

bool isNumeric(const std::string& name) {
  boost::system::error_code error;
  boost::asio::ip::make_address(name, error);
  return !error;
}

}  // namespace

std::vector<std::pair<InterfaceType, std::string>> getLocalAddresses(InterfaceType mask,
                                                                     AddressType options) {
  const auto wanted = static_cast<std::uint32_t>(mask);
  const auto opts = static_cast<std::uint32_t>(options);
  std::vector<std::pair<InterfaceType, std::string>> entries;
  auto add = [&](InterfaceType kind, std::string text) {
    if (has(wanted, static_cast<std::uint32_t>(kind)) && !text.empty()) {
      entries.emplace_back(kind, std::move(text));
    }
  };

  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) == 0) {
    std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> guard(list, &::freeifaddrs);
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
      const sockaddr* address = entry->ifa_addr;
      if (!address) {
        continue;
      }
      const int family = address->sa_family;
      if (family != AF_INET && !(family == AF_INET6 && has(opts, 2))) {
        continue;
      }
      const bool loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
      if (loopback && !has(opts, 16)) {
        continue;
      }
      std::string numeric = nameInfo(address, NI_NUMERICHOST);
      if (has(opts, 4)) {
        std::string name = nameInfo(address, NI_NAMEREQD);
        if (!name.empty() && !isNumeric(name) &&
            !boost::algorithm::ends_with(name, ".local")) {
          add(InterfaceType::hostName, std::move(name));
        }
      }
      add(loopback ? InterfaceType::loopback : InterfaceType::network, std::move(numeric));
    }
  }
  if (has(opts, 8)) {
    add(InterfaceType::network, getHostName() + ".local");
  }

  std::sort(entries.begin(), entries.end());
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  return entries;
}

std::string getHostName() {
  boost::system::error_code error;
  return boost::asio::ip::host_name(error);
}

}  // namespace vornak::ethernet
