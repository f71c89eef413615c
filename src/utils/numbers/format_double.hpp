#pragma once

#include <locale>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace vornak {

// The number text (right-aligned in at least 14 characters, at most 27) and the prefix text
// of a value for display. Frequencies ("Hz") always get 12 decimals. Without prefixes, very
// large and very small magnitudes switch to exponent notation with a compact exponent
// ("1.50000000e11", "2.50000000e-9").
std::pair<std::string, std::string> formatDouble(double x, bool usePrefix, std::string unit,
                                                 int precision);

// Writes `format` (a boost.format text with two arguments, including any separators and line
// ends) applied to each point.
void double2String(const std::vector<std::pair<double, double>>& points, std::ostream& out,
                   std::string format, std::locale locale);
// Writes curves side by side: the x value of the longest curve, then for every curve the
// separator and its y value (only the separator where a curve is shorter), then `lineEnd`.
void double2String(const std::vector<std::vector<std::pair<double, double>>>& columns,
                   std::ostream& out, std::string xFormat, std::string yFormat,
                   std::string separator, std::string lineEnd, std::locale locale);

}  // namespace vornak
