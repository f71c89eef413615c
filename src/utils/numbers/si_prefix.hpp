#pragma once

#include <string>
#include <utility>

// Engineering notation for displays that render HTML character references: a value gets an SI
// prefix ("k", "&#956;", ...) or, for units with an exponent such as "m&#178;", a power-of-ten
// suffix ("e3"), because "km&#178;" would read as square kilometres.
namespace vornak {

// The prefix text for |x| and the factor that scales x for display. The exponent bucket is
// log10(|x|) truncated toward zero, so exact negative powers of 1000 take the next smaller
// prefix (0.001 is shown as 1000 with "&#956;"), and 1e15 up to below 1e21 all use "P".
std::pair<std::string, double> calculatePrefix(double x, std::string unit);
// The power text and the value of a prefix; unknown prefixes give ("", 1).
std::pair<std::string, double> prefix2value(std::string prefix);
// The text that follows a number (standalone false) or labels an axis (standalone true).
std::string renderPrefixUnit(std::string prefix, std::string unit, bool standalone);

}  // namespace vornak
