#pragma once

#include <string>

namespace vornak {

// Natural ordering: embedded runs of digits compare by value, so "dev2" sorts before
// "dev10", and leading zeros do not count ("a01" is equivalent to "a1"). Other characters
// compare by signed character code, and a digit sorts before any other character. Negative
// when a sorts before b, 0 when equivalent, positive after. A strict weak ordering for any
// input, also with digit runs too long for any integer type.
int alphanumCompare(const std::string& a, const std::string& b);

}  // namespace vornak
