#include "nodes/paths_and_props/node_path_regex.hpp"

#include <boost/algorithm/string/replace.hpp>

#include "nodes/paths_and_props/node_path_strings.hpp"

namespace vornak {
namespace {

std::string patternToExpression(const std::string& pattern) {
  if (pattern.empty()) {
    return {};
  }
  std::string text = boost::algorithm::replace_all_copy(pattern, "*/", "[^/]+/");
  boost::algorithm::replace_all(text, "*", "[^/]*");
  if (text.back() == '*') {
    text.back() = '+';
  }
  return text;
}

}  // namespace

NodePathRegex::NodePathRegex(const std::string& pattern)
    : regex_("^(" + patternToExpression(pattern) + ")(/.*)?",
             boost::regex::perl | boost::regex::icase),
      leaf_(extractLast(pattern)) {}

bool NodePathRegex::match(const std::string& path) const {
  return boost::regex_match(path, regex_);
}

bool NodePathRegex::match(const std::string& path, boost::smatch& results) const {
  return boost::regex_match(path, results, regex_);
}

bool NodePathRegex::leavesMatch(const std::string& path) const {
  return extractLast(path) == leaf_;
}

}  // namespace vornak
