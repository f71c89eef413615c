#include "utils/text/json_escape.hpp"

#include <boost/algorithm/string/replace.hpp>
#include <boost/regex.hpp>

#include "foundation/never_destroyed.hpp"

namespace vornak {

void escapeStringForJson(std::string& text) {
  using boost::algorithm::replace_all;
  replace_all(text, "\\", "\\\\");
  replace_all(text, "\"", "\\\"");
  replace_all(text, "\n", "\\n");
  replace_all(text, "\b", "\\b");
  replace_all(text, "\f", "\\f");
  replace_all(text, "\r", "\\r");
  replace_all(text, "\t", "\\t");
  // A quote already written as a character reference becomes a quote once the XML parser has
  // read it, so it needs its JSON backslash as well.
  static const auto& quoteReference = neverDestroyed<boost::regex>("&((#0*34)|(#x0*22)|(quot));",
                                                                   boost::regex::perl | boost::regex::icase);
  text = boost::regex_replace(text, quoteReference, "\\\\$&");
  replace_all(text, "\"", "&#0034;");
}

}  // namespace vornak
