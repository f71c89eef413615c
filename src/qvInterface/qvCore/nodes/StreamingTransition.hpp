#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qvInterface/qvCore/nodes/FileFormatProperties.hpp"

namespace vornak {

// One switch of streaming on or off during a recording, in the time stamps of every device.
struct StreamingTransition {
  std::vector<std::pair<std::string, std::uint64_t>> deviceTimestamps;
  bool streamingOn = false;  // a piece starts here; otherwise the open piece ends here
  // Read on the last transition only: nodes without time stamps yield no piece.
  bool skipUntimed = false;
  FileFormatProperties fileFormat;

  // The time of the device spelled exactly so, else of the first device, else 0.
  std::uint64_t timestampForDevice(const std::string& device) const;
};

}  // namespace vornak
