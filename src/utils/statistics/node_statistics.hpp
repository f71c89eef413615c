#pragma once

#include <variant>

#include "utils/statistics/sample_statistics.hpp"
#include "utils/statistics/statistics.hpp"

namespace vornak::detail {

// The accumulator of one measured node of a sweep point, of the kind that fits its samples.
using NodeStatistics = std::variant<Statistics, DemodStatistics, WqtDemodStatistics,
                                    AuxInStatistics, ImpedanceStatistics>;

}  // namespace vornak::detail
