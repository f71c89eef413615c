#pragma once

#include <cstdint>
#include <string>

#include <boost/variant.hpp>

namespace vornak {

// A compile-time scalar of the sequencer language. The kind is kept as a tag next to the
// data so that an empty value stays distinguishable from the int 0 it holds.
class Value {
public:
  enum Tag : std::int32_t {
    EMPTY = 0,
    INT = 1,
    UNSIGNED = 2,
    BOOL = 3,
    DOUBLE = 4,
    STRING = 5,
  };

  Value() = default;
  Value(int v) : tag_(INT), data_(v) {}
  Value(unsigned v) : tag_(UNSIGNED), data_(v) {}
  Value(bool v) : tag_(BOOL), data_(v) {}
  Value(double v) : tag_(DOUBLE), data_(v) {}
  Value(std::string v) : tag_(STRING), data_(std::move(v)) {}
  // Without this a string literal would become a bool.
  Value(const char* v) : Value(std::string(v)) {}

  Tag tag() const { return tag_; }
  bool empty() const { return tag_ == EMPTY; }

  // Conversions follow the language's rules. Range failures throw
  // boost::numeric::positive_overflow / negative_overflow, string parse failures the standard
  // library's std::invalid_argument / std::out_of_range, and an empty value ValueException.
  std::int32_t toInt() const;
  std::uint32_t toUint() const;
  double toDouble() const;
  bool toBool() const;
  std::string toString() const;

  // Values of different kinds never compare equal; doubles within the machine epsilon do.
  bool operator==(const Value& other) const;

private:
  Tag tag_ = EMPTY;
  boost::variant<int, unsigned, bool, double, std::string> data_{0};
};

}  // namespace vornak
