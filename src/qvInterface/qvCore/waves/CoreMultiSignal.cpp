/*
 * Fills the two scratch vectors that stand in for missing signals; each call refills the same
 * vector, so a reference from an earlier call shows the new contents.
 */
#include "qvInterface/qvCore/waves/CoreMultiSignal.hpp"

#include <limits>

#include "logging/log_record.hpp"

namespace vornak {

std::vector<double>& CoreMultiSignal::nullDoubleSignal(std::size_t n) const {
  nullDouble_.assign(n, std::numeric_limits<double>::quiet_NaN());
  return nullDouble_;
}

std::vector<std::uint64_t>& CoreMultiSignal::nullUint64Signal(std::size_t n) const {
  nullUint64_.assign(n, 0);
  return nullUint64_;
}

namespace detail {
void logSignalNotFound(const std::string& name) {
  logging::error() << "Signal '" << name << "' not found.";
}
}  // namespace detail

}  // namespace vornak
