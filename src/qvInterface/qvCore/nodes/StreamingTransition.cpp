#include "qvInterface/qvCore/nodes/StreamingTransition.hpp"

#include <algorithm>

namespace vornak {

std::uint64_t StreamingTransition::timestampForDevice(const std::string& device) const {
  if (deviceTimestamps.empty()) {
    return 0;
  }
  const auto found = std::find_if(deviceTimestamps.begin(), deviceTimestamps.end(),
                                  [&](const auto& entry) { return entry.first == device; });
  return found != deviceTimestamps.end() ? found->second : deviceTimestamps.front().second;
}

}  // namespace vornak
