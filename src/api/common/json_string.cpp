#include "api/common/json_string.hpp"

namespace vornak {

JsonString& JsonString::operator+=(const JsonString& other) {
  // The closing brace before the object's own closing brace ends its last member; an object
  // without one has no members to keep.
  auto last = text_.rfind('}');
  auto endOfLastMember = last == std::string::npos || last == 0 ? std::string::npos
                                                                 : text_.rfind('}', last - 1);
  if (endOfLastMember == std::string::npos) {
    text_ = other.text_;
    return *this;
  }
  text_.erase(endOfLastMember + 1);
  text_ += ',';
  auto open = other.text_.find('{');
  text_.append(other.text_, open == std::string::npos ? 0 : open + 1, std::string::npos);
  return *this;
}

}  // namespace vornak
