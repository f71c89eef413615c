#include "nodes/paths_and_props/node_help.hpp"

#include <sstream>

#include <boost/json/parse.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "nodes/paths_and_props/node_texts.hpp"
#include "utils/text/nesting_depth.hpp"
#include "utils/text/utf8.hpp"

namespace vornak::detail {

std::string nodeHelpFromJson(const JsonString& json) {
  constexpr std::size_t width = 80;
  // A server's descriptions are meant as UTF-8 but not checked as such; the tree parser refuses
  // a text with one stray byte, so the help shows a replacement character for it instead.
  const std::string text = replaceIllFormedUtf8(json.str());
  // The tree parser descends once per level of a server's reply; measure the nesting first.
  boost::json::parse_options bounded;
  bounded.max_depth = maxJsonDepth;
  boost::system::error_code error;
  boost::json::parse(text, error, {}, bounded);
  if (error == boost::json::error::too_deep) {
    throw boost::property_tree::json_parser::json_parser_error(
        "nested more than " + std::to_string(maxJsonDepth) + " levels deep", "", 0);
  }
  boost::property_tree::ptree nodes;
  std::istringstream stream(text);
  boost::property_tree::read_json(stream, nodes);

  std::string help;
  for (const auto& [path, node] : nodes) {
    help += '\n' + path + '\n';
    help += limitTextWidth(node.get<std::string>("Description"), width, 0, "") + '\n';
    help += "Properties: " + node.get<std::string>("Properties") + '\n';
    help += "Type: " + node.get<std::string>("Type") + '\n';
    help += "Unit: " + node.get<std::string>("Unit") + '\n';
    if (const auto options = node.get_child_optional("Options")) {
      help += "Options:\n";
      for (const auto& [key, option] : *options) {
        help += limitTextWidth(option.data() + '\n', width, 2, key);
      }
    }
  }
  if (help.empty()) {
    return "\nNo corresponding node has been found. \n";
  }
  return help;
}

}  // namespace vornak::detail
