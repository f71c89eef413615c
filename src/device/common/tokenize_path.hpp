#pragma once

#include <boost/range/iterator_range.hpp>
#include <boost/regex.hpp>

#include "foundation/never_destroyed.hpp"

namespace vornak {

namespace detail {
inline const boost::regex& pathTokenRegex() {
  static const boost::regex& tokenRegex = neverDestroyed<boost::regex>(R"([^\/]+)");
  return tokenRegex;
}
}  // namespace detail

// The components of a node path, in order, as sub-matches into the caller's characters (which
// must outlive the range). Empty components are skipped.
template <typename Text>
auto tokenizePath(const Text& path) {
  using Iterator = boost::regex_token_iterator<typename Text::const_iterator>;
  return boost::make_iterator_range(Iterator(path.begin(), path.end(), detail::pathTokenRegex()),
                                    Iterator());
}

}  // namespace vornak
