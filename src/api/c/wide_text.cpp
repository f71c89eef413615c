#include "api/c/wide_text.hpp"

#include <cstdint>
#include <cwchar>
#include <iterator>

#include <boost/locale/utf.hpp>

#include "api/c/copy_rules.hpp"
#include "utils/text/utf8.hpp"

namespace vornak {

namespace utf = boost::locale::utf;

std::string toBoundedUtf8(const wchar_t* text) {
  const std::size_t count = std::wcslen(text);
  std::string utf8;
  utf8.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // wchar_t is signed here; negative elements become large values and are dropped.
    const auto codePoint = static_cast<utf::code_point>(static_cast<std::uint32_t>(text[i]));
    if (utf::is_valid_codepoint(codePoint)) {
      utf::utf_traits<char>::encode(codePoint, std::back_inserter(utf8));
    }
    if (utf8.size() > maxValueTextLength) {
      break;
    }
  }
  truncateUtf8Safe(utf8, maxValueTextLength);
  return utf8;
}

std::wstring toWide(const std::string& utf8) {
  std::wstring wide;
  wide.reserve(utf8.size());
  auto position = utf8.begin();
  while (position != utf8.end()) {
    const utf::code_point codePoint = utf::utf_traits<char>::decode(position, utf8.end());
    if (codePoint != utf::illegal && codePoint != utf::incomplete) {
      wide.push_back(static_cast<wchar_t>(codePoint));
    }
  }
  return wide;
}

}  // namespace vornak
