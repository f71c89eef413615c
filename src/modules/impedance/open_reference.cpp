/*
 * Expands the (index, value) rows of a table into a dense list, which is handed out only when
 * every point has been filled exactly once.
 */
#include "modules/impedance/open_reference.hpp"

namespace vornak::detail {

namespace {

// Board revision 1.3. Rows not listed are unknown.
constexpr OpenReferenceRow revision13Rows[] = {
    {0, 27798438.482721, -6172510269.605996},
    {1, 26214154.262683, -5821822426.363943},
    {100, 243390.49966, -17926620.214892},
    {199, 3496.861659, -56466.512887},
    {200, 3408.314895, -53241.559252},
};

// Every later revision (1.4 onwards; 1.5 has none).
constexpr OpenReferenceRow revision16Rows[] = {
    {0, 98096604.616587, -5916279822.517369},
    {1, 74480963.058932, -5582498263.20686},
    {100, 303254.898441, -17228657.970168},
    {199, 2161.076182, -55055.800473},
    {200, 2141.626623, -51916.413982},
};

}  // namespace

// Any value other than revision13 gets the later table. The span points at static data, so it
// stays valid after the call.
std::span<const OpenReferenceRow> jnOpenReferenceRows(OpenReferenceTable table) {
  if (table == OpenReferenceTable::revision13) {
    return revision13Rows;
  }
  return revision16Rows;
}

std::vector<std::complex<double>> jnOpenReference(OpenReferenceTable table) {
  const auto rows = jnOpenReferenceRows(table);
  // Together with the range and duplicate tests below, the exact row count proves that each of the
  // 201 points is set; a table of five rows ends here.
  if (rows.size() != openReferencePoints) {
    return {};
  }
  std::vector<std::complex<double>> reference(openReferencePoints);
  std::vector<bool> seen(openReferencePoints, false);
  for (const auto& row : rows) {
    if (row.index >= openReferencePoints || seen[row.index]) {
      return {};
    }
    seen[row.index] = true;
    reference[row.index] = {row.x, row.y};
  }
  return reference;
}

}  // namespace vornak::detail
