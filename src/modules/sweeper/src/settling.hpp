#pragma once

namespace vornak::detail {

// The inaccuracy that a first-order filter leaves after `tc` time constants, exp(-tc): the
// older settling setting in time constants expressed in the newer one. Logs a deprecation
// warning on every call.
double settlingTcToInaccuracy(double tc);

}  // namespace vornak::detail
