#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "utils/typed_value.hpp"

namespace vornak {

struct PathTokenTag {};
struct PathTokenViewTag {};

using PathToken = utils::TypedValue<std::string, PathTokenTag>;
using PathTokenView = utils::TypedValue<std::string_view, PathTokenViewTag>;

// A node path held as the last link of a chain of components, as the path index keeps it in
// each of its tree nodes: the number of components, the last one, and the whole path. The
// default value is the root: no components and an empty text.
class TokensVector {
public:
  TokensVector() = default;
  TokensVector(const TokensVector& parent, PathTokenView token);

  std::size_t size() const noexcept { return count_; }
  const std::string& asString() const noexcept { return joined_; }
  const PathToken& lastToken() const noexcept { return last_; }

private:
  std::size_t count_ = 0;
  PathToken last_;
  std::string joined_;
};

}  // namespace vornak
