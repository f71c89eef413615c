#pragma once

#include <cstdint>
#include <string>

// Parts of node paths: the device, a numeric index, the feature branch and the source of a
// math node. Components are the non-empty texts between "/".
namespace vornak {

// A component of at least four characters that begins with "dev" in any case and has a digit
// fourth: dev0, DEV1234, dev12abc; not dev, devices or device0.
bool isDeviceId(const std::string& component);

// The first component that is a device id, lower-cased ("/qv/devices/dev123/x" gives
// "dev123"); empty when there is none.
std::string extractDeviceFromPath(const std::string& path);

// The component at `level` (0 is the first) read as a number: level 2 of
// "/dev1/demods/3/sample" is 3. Throws QVAPIException when the path is too short or the
// component holds anything but the digits 0-9, and boost::bad_lexical_cast when the number
// does not fit 64 bits.
std::uint64_t extractIndexFromPathLevel(const std::string& path, std::uint64_t level);

// The second component when the first is a device id ("demods" for "/dev1/demods/0/sample"),
// else empty.
std::string extractFeatureFromSignalPath(const std::string& path);

// The source path with its signal encoded in a math node's path: the first component under
// "/local/math/" (any case) that begins with "_", with "_" turned into "/" and ":" into "."
// ("_dev1_demods_0_sample:x" gives "/dev1/demods/0/sample.x"). Empty for any other path.
std::string extractMathSourceFromPath(const std::string& path);

}  // namespace vornak
