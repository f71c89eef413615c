#include "modules/sweeper/settling.hpp"

#include <cmath>

#include "logging/log_record.hpp"

namespace vornak::detail {

double settlingTcToInaccuracy(double tc) {
  const double inaccuracy = std::exp(-tc);
  logging::warning() << deprecatedSettlingTcWarning << " "
                     << "Use settling/inaccuracy instead. "
                     << "Will use first order settling behavior to convert " << tc << " tc to " << inaccuracy
                     << " inaccuracy setting.";
  return inaccuracy;
}

}  // namespace vornak::detail
