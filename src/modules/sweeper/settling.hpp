#pragma once

namespace vornak::detail {

// The inaccuracy that a first-order filter leaves after `tc` time constants, exp(-tc): the
// older settling setting in time constants expressed in the newer one. Logs a deprecation
// warning on every call.
// The warning that opens the conversion's log line; the text is the system's own, kept as it is.
inline constexpr const char* deprecatedSettlingTcWarning = "Sweeper: Deprecated usage of tc settling time specification.";

double settlingTcToInaccuracy(double tc);

}  // namespace vornak::detail
