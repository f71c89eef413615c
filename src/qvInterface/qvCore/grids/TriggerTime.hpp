#pragma once

#include <cstdint>

namespace vornak {

// One trigger found by a software trigger.
struct TriggerTime {
  std::uint64_t timestamp = 0;
  std::uint32_t trigger = 0;  // the trigger bits of the sample that triggered
};

}  // namespace vornak
