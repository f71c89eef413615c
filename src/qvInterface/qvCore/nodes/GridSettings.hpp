#pragma once

#include <cstdint>

namespace vornak {

// How a grid of module results is filled; chunk headers and trigger settings carry the same
// numbers. Values outside the named ones are legal and act as the default of each setting:
// nearest, average and forward.

enum class GridMode : std::uint32_t { off = 0, nearest = 1, linear = 2, lanczos = 3, exact = 4 };

enum class GridOperation : std::uint32_t { replace = 0, average = 1, stdev = 2 };

// The order in which the grid points of a row are stored: bidirectional stores the even rows
// forward and the odd rows reversed.
enum class GridDirection : std::uint32_t { forward = 0, reverse = 1, bidirectional = 2 };

}  // namespace vornak
