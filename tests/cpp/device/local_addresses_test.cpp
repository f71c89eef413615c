/*
 * Queries the network interfaces of the machine that runs the test, so the checks hold for
 * properties of the list and for the loopback and host name entries, not for a fixed set of
 * addresses.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "device/discovery/local_addresses.hpp"

namespace vornak::ethernet {
namespace {

TEST(LocalAddresses, loopback_only_when_asked_sorted_and_unique) {
  const auto withLoopback = getLocalAddresses(static_cast<InterfaceType>(15),
                                              static_cast<AddressType>(17));
  EXPECT_NE(std::find(withLoopback.begin(), withLoopback.end(),
                      std::make_pair(InterfaceType::loopback, std::string("127.0.0.1"))),
            withLoopback.end());
  EXPECT_TRUE(std::is_sorted(withLoopback.begin(), withLoopback.end()));
  // adjacent_find only sees equal neighbours, so it proves the entries unique because the list was
  // found sorted just before.
  EXPECT_EQ(std::adjacent_find(withLoopback.begin(), withLoopback.end()), withLoopback.end());

  // 14 is the 15 from above without its lowest bit, and no entry of the loopback kind may remain.
  for (const auto& [kind, text] : getLocalAddresses(static_cast<InterfaceType>(14),
                                                    static_cast<AddressType>(1))) {
    EXPECT_NE(kind, InterfaceType::loopback) << text;
  }
  for (const auto& [kind, text] : getLocalAddresses(InterfaceType::loopback,
                                                    AddressType::loopbackInterfaces)) {
    EXPECT_EQ(kind, InterfaceType::loopback);
    EXPECT_FALSE(text.empty());
  }
}

TEST(LocalAddresses, local_host_name_entry_on_request) {
  const auto entries = getLocalAddresses(InterfaceType::network, AddressType::localHostName);
  // The entry is the machine's own host name with .local appended, filed under the requested
  // interface type.
  EXPECT_NE(std::find(entries.begin(), entries.end(),
                      std::make_pair(InterfaceType::network, getHostName() + ".local")),
            entries.end());
  EXPECT_FALSE(getHostName().empty());
}

}  // namespace
}  // namespace vornak::ethernet
