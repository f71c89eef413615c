#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "foundation/Exception.hpp"
#include "modules/common/module_time.hpp"
#include "support/message_of.hpp"

namespace vornak {
namespace {

// Modules count times in 64-bit ticks: a time base that cannot count the longest module time
// in them is refused with the device and the value, whatever module asks.
TEST(ModuleTimeBase, one_that_cannot_count_the_longest_module_time_is_refused_naming_device_and_value) {
  const struct {
    double timeBase;
    std::string shown;
  } refused[] = {
      {0.0, "0"},
      {-1.0, "-1"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {1e-30, "1e-30"},
      {1e-300, "1e-300"},
      {std::nextafter(shortestTimeBase, 0.0), "1.0842e-13"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(test::messageOf<QVOutOfRangeException>([&] { usableTimeBase(c.timeBase, "dev1234", "sweep"); }),
              "The data server reports a time base of " + c.shown +
                  " s per tick for dev1234, which the sweep module cannot count its times with: it needs a finite "
                  "time base of at least 1.0842e-13 s per tick.")
        << c.timeBase;
  }
  for (const double timeBase : {1 / 60e6, 1 / 1.8e9, shortestTimeBase, 1.0}) {
    EXPECT_EQ(usableTimeBase(timeBase, "dev1234", "sweep"), timeBase);
  }
  // The longest time a module takes still fits a signed tick count at the shortest time base.
  EXPECT_LE(longestModuleTime / shortestTimeBase, 9223372036854775807.0);
}

}  // namespace
}  // namespace vornak
