#include "utils/numbers/alphanum_compare.hpp"

namespace vornak {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Compares the digit runs starting at ia and ib by value and moves both indices past them.
// Comparing the digits themselves instead of converting them keeps the ordering exact for
// runs of any length.
int compareNumbers(const std::string& a, std::size_t& ia, const std::string& b, std::size_t& ib) {
  while (ia < a.size() && a[ia] == '0') {
    ++ia;
  }
  while (ib < b.size() && b[ib] == '0') {
    ++ib;
  }
  std::size_t endA = ia;
  while (endA < a.size() && isDigit(a[endA])) {
    ++endA;
  }
  std::size_t endB = ib;
  while (endB < b.size() && isDigit(b[endB])) {
    ++endB;
  }
  int result = 0;
  if (endA - ia != endB - ib) {
    result = endA - ia < endB - ib ? -1 : 1;
  } else {
    for (std::size_t i = 0; i < endA - ia; ++i) {
      if (a[ia + i] != b[ib + i]) {
        result = a[ia + i] < b[ib + i] ? -1 : 1;
        break;
      }
    }
  }
  ia = endA;
  ib = endB;
  return result;
}

}  // namespace

int alphanumCompare(const std::string& a, const std::string& b) {
  std::size_t ia = 0;
  std::size_t ib = 0;
  while (ia < a.size() && ib < b.size()) {
    const bool digitA = isDigit(a[ia]);
    const bool digitB = isDigit(b[ib]);
    if (digitA && digitB) {
      if (const int byValue = compareNumbers(a, ia, b, ib); byValue != 0) {
        return byValue;
      }
      continue;
    }
    if (digitA) {
      return -1;
    }
    if (digitB) {
      return 1;
    }
    const auto ca = static_cast<signed char>(a[ia]);
    const auto cb = static_cast<signed char>(b[ib]);
    if (ca != cb) {
      return ca - cb;
    }
    ++ia;
    ++ib;
  }
  if (ia < a.size()) {
    return 1;
  }
  return ib < b.size() ? -1 : 0;
}

}  // namespace vornak
