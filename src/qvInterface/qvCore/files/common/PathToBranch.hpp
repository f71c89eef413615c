#pragma once

#include <deque>
#include <string>
#include <string_view>

#include "qvInterface/qvCore/files/common/Mattree.hpp"

namespace vornak {

namespace detail {
std::deque<MattreeKeyIndex> pathToBranchSteps(std::string_view path, bool indexNumbers,
                                              bool dotsToUnderscores);
}  // namespace detail

// The steps of a walk through a `mattree<T>` to the place of a node path. The path is split at
// "/" and empty components are dropped; every component is a field name with element index 0.
// With `indexNumbers`, a component of decimal digits is no step of its own but the element
// index of the next named component (a later number replaces an earlier one), and a number
// at the end becomes the index of a final field "value"; a number beyond 64 bits throws
// std::out_of_range. With `dotsToUnderscores`, every "." of a field name becomes "_".
template <class T>
std::deque<typename mattree<T>::keyindex> pathToBranch(const std::string& path, bool indexNumbers,
                                                       bool dotsToUnderscores) {
  return detail::pathToBranchSteps(path, indexNumbers, dotsToUnderscores);
}

}  // namespace vornak
