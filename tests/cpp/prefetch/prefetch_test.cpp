// The prefetch planner's length clamp for single prefetches.
#include <gtest/gtest.h>

#include <vector>

#include "qvAWG/qvAWGCompilerLib/prefetch/Prefetch.hpp"
#include "qvAWG/qvAWGDevice/DeviceConstants.hpp"

namespace vornak::test {
namespace {

// The expected value can exceed the request as well as cut it: under FIFO play 5000 becomes 8192,
// while 4096 stays 4096. Without FIFO play a length below the bound comes back unchanged.
TEST(MivoPrefetch, one_prefetch_carries_at_most_what_the_cache_takes_at_once) {
  struct Case {
    AwgDeviceType type;
    bool directMemoryPlay;
    bool fifoPlay;
    std::uint64_t length;
    std::uint32_t clamped;
  };
  const std::vector<Case> cases{
      {AWG_DEVICE_OSTREL, false, false, 2000000, 1048575},
      {AWG_DEVICE_OSTREL, false, false, 5000, 5000},
      {AWG_DEVICE_MORSK_SG, true, false, 2000000, 425984},
      {AWG_DEVICE_MORSK_QC_SG, true, false, 5000, 5000},
      {AWG_DEVICE_PALLUN, true, true, 2000000, 8192},
      // FIFO play fetches whole granules.
      {AWG_DEVICE_PALLUN, true, true, 5000, 8192},
      {AWG_DEVICE_PALLUN, true, true, 4096, 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    AWGCompilerConfig config;
    config.deviceType = c.type;
    config.directMemoryPlay = c.directMemoryPlay ? 1 : 0;
    config.fifoPlay = c.fifoPlay ? 1 : 0;
    // The constants come from the same device type as the config, so the two agree on the device
    // being planned for.
    const DeviceConstants constants = getDeviceConstants(c.type);
    // The two null pointers and the callback that drops its message leave config and constants as
    // the inputs that vary between cases.
    const Prefetch prefetch(config, constants, nullptr, nullptr, [](const std::string&) {});
    EXPECT_EQ(prefetch.clampToCache(c.length), c.clamped);
  }
}

}  // namespace
}  // namespace vornak::test
