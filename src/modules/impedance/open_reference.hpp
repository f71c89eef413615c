#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

// The built-in open of the JN family's impedance front end, one complex impedance (ohm) per point
// of a 201-point compensation trace, per board revision. Only a few rows of each table are known;
// an incomplete table yields no reference, and the internal compensation then keeps its measured
// open. Replacing the row lists in open_reference.cpp with full tables switches the derived open on.
namespace vornak::detail {

inline constexpr std::size_t openReferencePoints = 201;

enum class OpenReferenceTable { revision13, revision16 };

// The 201 points of the table, or an empty list while the table is incomplete.
std::vector<std::complex<double>> jnOpenReference(OpenReferenceTable table);

// The rows known so far, (index, value), for tests and for completing the tables.
struct OpenReferenceRow {
  std::size_t index;
  double x;
  double y;
};
std::span<const OpenReferenceRow> jnOpenReferenceRows(OpenReferenceTable table);

}  // namespace vornak::detail
