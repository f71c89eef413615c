#pragma once

#include <string>

namespace vornak {

// Percent-encodes the characters that carry meaning in links and queries (white space,
// quotes, "%", "&", "/", ":", brackets, ...); every other byte is copied.
std::string linkToQuery(const std::string& text);
// Decodes "%" and two hexadecimal digits; any other "%" stays. Inverse of linkToQuery.
std::string queryToLink(const std::string& text);

}  // namespace vornak
