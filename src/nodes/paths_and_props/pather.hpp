#pragma once

#include <concepts>
#include <string>
#include <utility>
#include <vector>

namespace vornak {

// Expands node-path templates with markers between dollar signs: bound with device = dev1234,
// "/$device$/sigins/0/on" becomes "/dev1234/sigins/0/on". A marker ends at the first "$" that
// follows at least one character, so "$$" alone is no marker. Unbound markers stay in the
// result as they are, and values are inserted literally (never expanded again).
class Pather {
public:
  Pather() = default;
  Pather(const std::string& name, const std::string& value) { arg(name, value); }
  template <std::integral T>
  Pather(std::string name, T value) {
    arg(name, std::to_string(value));
  }

  // Binds "$name$"; a second binding of the same name replaces the value in place.
  void arg(const std::string& name, const std::string& value);
  void arg(const std::string& name, const char* value) { arg(name, std::string(value)); }

  std::string str(const std::string& pattern) const;
  // Expands the stored pattern, which is empty unless set otherwise.
  std::string str() const { return str(pattern_); }
  std::string expandPartial(const std::string& pattern) const { return str(pattern); }

  // Removes every binding and empties the stored pattern.
  void clear();

private:
  std::vector<std::pair<std::string, std::string>> bindings_;
  std::string pattern_;
};

}  // namespace vornak
