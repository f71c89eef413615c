/*
 * Lets a time base through unchanged when ticks can be counted with it, and otherwise throws.
 */
#include "modules/common/module_time.hpp"

#include <cmath>
#include <sstream>

#include "foundation/Exception.hpp"

namespace vornak {

double usableTimeBase(double timeBase, const std::string& device, const std::string& moduleName) {
  // The isfinite test is what stops positive infinity, which would pass the comparison; NaN fails
  // both.
  if (std::isfinite(timeBase) && timeBase >= shortestTimeBase) {
    return timeBase;
  }
  std::ostringstream message;
  message << "The data server reports a time base of " << timeBase << " s per tick for " << device << ", which the "
          << moduleName << " module cannot count its times with: it needs a finite time base of at least "
          << shortestTimeBase << " s per tick.";
  QV_THROW(QVOutOfRangeException(message.str()));
}

}  // namespace vornak
