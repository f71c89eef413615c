#include "nodes/paths_and_props/tokens_vector.hpp"

namespace vornak {

TokensVector::TokensVector(const TokensVector& parent, PathTokenView token)
    : count_(parent.count_ + 1), last_(std::string(token.get())) {
  const std::string_view component = token.get();
  joined_.reserve(parent.joined_.size() + 1 + component.size());
  joined_.append(parent.joined_).append(1, '/').append(component);
}

}  // namespace vornak
