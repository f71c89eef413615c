#include "utils/numbers/format_double.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <boost/format.hpp>

#include "utils/numbers/si_prefix.hpp"

namespace vornak {
namespace {

// The texts are limited as the fixed display fields that show them expect.
constexpr std::size_t maxNumberText = 27;

template <typename... Args>
std::string printed(const char* format, Args... args) {
  char buffer[maxNumberText + 1];
  std::snprintf(buffer, sizeof buffer, format, args...);
  return buffer;
}

void removeExponentPlus(std::string& text) {
  const auto e = text.find("e+");
  if (e != std::string::npos) {
    text.erase(e + 1, 1);
  }
}

void removeExponentLeadingZero(std::string& text) {
  const auto e = text.find("e-0");
  if (e != std::string::npos) {
    text.erase(e + 2, 1);
  }
}

}  // namespace

std::pair<std::string, std::string> formatDouble(double x, bool usePrefix, std::string unit,
                                                 int precision) {
  if (unit == "Hz") {
    precision = 12;
  }
  if (std::isnan(x)) {
    return {printed("%14s", "NaN"), ""};
  }
  if (usePrefix) {
    auto [prefix, factor] = calculatePrefix(x, unit);
    return {printed("% 14.*f", precision, x * factor), std::move(prefix)};
  }
  const double magnitude = std::fabs(x);
  std::string text;
  if (magnitude == 0.0 || (magnitude >= 1e-8 && magnitude < 1e11)) {
    text = printed("% 14.*f", precision, x);
  } else if (magnitude >= 1e11 && magnitude < 1e100) {
    text = printed("% 14.8e", x);
    removeExponentPlus(text);
  } else if (magnitude >= 1e100) {
    text = printed("% 14.7e", x);
    removeExponentPlus(text);
  } else if (magnitude >= 1e-9) {
    text = printed("% 14.8e", x);
    removeExponentLeadingZero(text);
  } else if (magnitude >= 1e-99) {
    text = printed("% 14.7e", x);
  } else {
    text = printed("% 14.6e", x);
  }
  return {text, ""};
}

void double2String(const std::vector<std::pair<double, double>>& points, std::ostream& out,
                   std::string format, std::locale locale) {
  boost::format line(format, locale);
  for (const auto& [x, y] : points) {
    out << (line % x % y);
  }
}

void double2String(const std::vector<std::vector<std::pair<double, double>>>& columns,
                   std::ostream& out, std::string xFormat, std::string yFormat,
                   std::string separator, std::string lineEnd, std::locale locale) {
  if (columns.empty()) {
    return;
  }
  if (columns.size() == 1) {
    double2String(columns.front(), out, xFormat + separator + yFormat + lineEnd, locale);
    return;
  }
  const auto& longest = *std::max_element(
      columns.begin(), columns.end(),
      [](const auto& a, const auto& b) { return a.size() < b.size(); });
  boost::format xText(xFormat, locale);
  boost::format yText(yFormat, locale);
  for (std::size_t row = 0; row < longest.size(); ++row) {
    out << (xText % longest[row].first);
    for (const auto& column : columns) {
      out << separator;
      if (row < column.size()) {
        out << (yText % column[row].second);
      }
    }
    out << lineEnd;
  }
}

}  // namespace vornak
