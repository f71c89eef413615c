#pragma once

#include <string>

namespace vornak {

// The JSON text of one object, as node listings return it. The merge works on the text alone
// so that answers of several servers can be joined without parsing them.
class JsonString {
public:
  JsonString() : text_("{\n}\n") {}
  JsonString(const char* text) : text_(text) {}
  explicit JsonString(std::string text) : text_(std::move(text)) {}

  // Appends the members of `other` to this object.
  JsonString& operator+=(const JsonString& other);

  const std::string& str() const noexcept { return text_; }
  operator const std::string&() const noexcept { return text_; }
  friend bool operator==(const JsonString&, const JsonString&) = default;

private:
  std::string text_;
};

}  // namespace vornak
