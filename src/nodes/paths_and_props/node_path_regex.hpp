#pragma once

#include <string>

#include <boost/regex.hpp>

namespace vornak {

// A compiled node-path pattern that matches its node and everything below it, ignoring case.
// "*/" stands for one whole component, any other "*" for characters inside a component (one
// or more when it ends the pattern): "/dev1/demods/*" matches "/DEV1/demods/0" and
// "/dev1/demods/0/sample" but not "/dev1/demods". The empty pattern matches the empty text
// and every text that begins with "/".
class NodePathRegex {
public:
  // Throws the regular-expression library's error when the pattern is no valid expression.
  explicit NodePathRegex(const std::string& pattern);

  bool match(const std::string& path) const;
  // Group 1 is the part matched by the pattern, group 2 the rest below it (from its "/").
  // `path` must outlive `results`.
  bool match(const std::string& path, boost::smatch& results) const;
  // The path's last component equals the pattern's, byte for byte.
  bool leavesMatch(const std::string& path) const;

  const boost::regex& regex() const noexcept { return regex_; }

private:
  boost::regex regex_;
  std::string leaf_;
};

}  // namespace vornak
