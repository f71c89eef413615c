#include "utils/text/unit_text.hpp"

#include "foundation/never_destroyed.hpp"
#include <cstring>
#include <utility>

#include <boost/algorithm/string/replace.hpp>
#include <boost/regex.hpp>

namespace vornak {
namespace {

template <std::size_t N>
std::string replaceInOrder(std::string text,
                           const std::pair<const char*, const char*> (&steps)[N]) {
  for (const auto& [from, to] : steps) {
    boost::algorithm::replace_all(text, from, to);
  }
  return text;
}

std::string withoutTrailingIndices(const std::string& label) {
  static const auto& trailingIndices =
      neverDestroyed<boost::regex>(R"((.*?)(?: *\[[0-9]+\])+$)", boost::regex::perl);
  return boost::regex_replace(label, trailingIndices, "$1");
}

// Escapes every character that has a meaning in an expression, so that any unit text is
// matched literally.
std::string literalExpression(const std::string& text) {
  std::string quoted;
  quoted.reserve(text.size() * 2);
  for (const char c : text) {
    if (c != '\0' && std::strchr(R"(\^$.|?*+()[]{}/-)", c) != nullptr) {
      quoted += '\\';
    }
    quoted += c;
  }
  return quoted;
}

}  // namespace

std::string entityNameToNumber(const std::string& text) {
  static constexpr std::pair<const char*, const char*> steps[] = {
      {"&amp;", "&"},         {"&Omega;", "&#937;"}, {"&deg;", "&#176;"}, {"&Theta;", "&#952;"},
      {"&plusmn;", "&#177;"}, {"&lt;", "&#60;"},     {"&gt;", "&#62;"}};
  return replaceInOrder(text, steps);
}

std::string entityNumberToTxt(const std::string& text) {
  static constexpr std::pair<const char*, const char*> steps[] = {
      {"&#8201;", " "}, {"&#178;", "^2"},    {"&#179;", "^3"}, {"&#956;", "u"},
      {"&#60;", "<"},   {"&#62;", ">"},      {"&#38;", "&"},   {"&#8486;", "Ohm"},
      {"&#43;", "+"},   {"&#8722;", "-"},    {"&#215;", "x"}};
  return replaceInOrder(text, steps);
}

std::string toSuperscript(const std::string& text) {
  static constexpr const char* digits[] = {"&#8304;", "&#185;",  "&#178;",  "&#179;",
                                           "&#8308;", "&#8309;", "&#8310;", "&#8311;",
                                           "&#8312;", "&#8313;"};
  std::string result;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      result += digits[c - '0'];
    } else if (c == '+') {
      result += "&#8314;";
    } else if (c == '-') {
      result += "&#8315;";
    } else if (c == '.') {
      result += "&#183;";
    }
  }
  return result;
}

std::string toSubscript(const std::string& text) {
  std::string result;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      result += "&#" + std::to_string(8320 + (c - '0')) + ";";
    }
  }
  return result;
}

std::string toSubscript(long long number) { return toSubscript(std::to_string(number)); }

std::string replaceUnit(const std::string& label, const std::string& oldUnit,
                        const std::string& newUnit) {
  const boost::regex withUnit("(.*?) *\\(" + literalExpression(oldUnit) + "\\)(.*)",
                              boost::regex::perl);
  boost::smatch match;
  if (boost::regex_match(label, match, withUnit)) {
    return withoutTrailingIndices(match[1].str() + " (" + newUnit + ")" + match[2].str());
  }
  return withoutTrailingIndices(label) + " (" + newUnit + ")";
}

}  // namespace vornak
