#include "utils/numbers/si_prefix.hpp"

#include "foundation/never_destroyed.hpp"
#include <cmath>
#include <limits>

#include <boost/regex.hpp>

namespace vornak {
namespace {

struct PrefixRow {
  int minExponent;  // the row holds exponents from here up to the next row's minimum
  const char* letter;
  const char* power;
  double factor;
};

// Ordered from large to small; the first row whose minimum the exponent reaches applies.
constexpr PrefixRow prefixRows[] = {
    {24, "Y", "e24", 1e-24},        {21, "Z", "e21", 1e-21},     {15, "P", "e15", 1e-15},
    {12, "T", "e12", 1e-12},        {9, "G", "e9", 1e-9},        {6, "M", "e6", 1e-6},
    {3, "k", "e3", 1e-3},           {-2, "m", "e-3", 1e3},       {-5, "&#956;", "e-6", 1e6},
    {-8, "n", "e-9", 1e9},          {-11, "p", "e-12", 1e12},    {-14, "f", "e-15", 1e15},
    {-17, "a", "e-18", 1e18},       {-20, "z", "e-21", 1e21},
};

// Whether a unit text carries an exponent ("&#178;", "&#179;" or "^").
bool unitHasExponent(const std::string& unit) {
  static const auto& unitExponent =
      neverDestroyed<boost::regex>("(&#178;|&#179;|\\^)", boost::regex::perl);
  return boost::regex_search(unit, unitExponent);
}

}  // namespace

std::pair<std::string, double> calculatePrefix(double x, std::string unit) {
  const double magnitude = std::fabs(x);
  if (!(magnitude >= std::numeric_limits<double>::min()) || std::isinf(magnitude)) {
    return {"", 1.0};
  }
  const int exponent = static_cast<int>(std::trunc(std::log10(magnitude)));
  if (exponent >= 0 && exponent < 3 && magnitude >= 1.0) {
    return {"", 1.0};
  }
  const bool usePower = unitHasExponent(unit);
  for (const auto& row : prefixRows) {
    if (exponent >= row.minExponent) {
      return {usePower ? row.power : row.letter, row.factor};
    }
  }
  return {usePower ? "e-24" : "y", 1e24};
}

std::pair<std::string, double> prefix2value(std::string prefix) {
  static const std::pair<const char*, std::pair<const char*, double>> table[] = {
      {"G", {"e9", 1e9}},       {"M", {"e6", 1e6}},       {"k", {"e3", 1e3}},
      {"m", {"e-3", 1e-3}},     {"&#956;", {"e-6", 1e-6}}, {"u", {"e-6", 1e-6}},
      {"n", {"e-9", 1e-9}},     {"p", {"e-12", 1e-12}},   {"f", {"e-15", 1e-15}},
      {"a", {"e-18", 1e-18}},   {"z", {"e-21", 1e-21}},
  };
  for (const auto& [text, value] : table) {
    if (prefix == text) {
      return {value.first, value.second};
    }
  }
  return {"", 1.0};
}

std::string renderPrefixUnit(std::string prefix, std::string unit, bool standalone) {
  if (unit.empty() && !prefix.empty()) {
    const std::string power = prefix2value(prefix).first;
    if (power.empty()) {
      return {};
    }
    return (standalone ? "&#215;&#8201;1" : "&#8201;&#215;&#8201;1") + power;
  }
  if (unitHasExponent(unit)) {
    if (!prefix.empty()) {
      return (standalone ? "1" : "") + prefix + "&#8201;" + unit;
    }
    return standalone ? unit : "&#8201;" + unit;
  }
  if (!standalone && !unit.empty()) {
    return "&#8201;" + prefix + unit;
  }
  return prefix + unit;
}

}  // namespace vornak
