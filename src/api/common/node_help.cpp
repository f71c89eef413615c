/*
 * Parses a JSON object of node descriptions and lays it out as plain help text, one block for each
 * top-level key.
 */
#include "api/common/node_help.hpp"

#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "nodes/common/node_texts.hpp"

namespace vornak::detail {

std::string nodeHelpFromJson(const JsonString& json) {
  constexpr std::size_t width = 80;
  boost::property_tree::ptree nodes;
  std::istringstream text(json.str());
  boost::property_tree::read_json(text, nodes);

  std::string help;
  for (const auto& [path, node] : nodes) {
    help += '\n' + path + '\n';
    // `get` throws when a member is missing, so these four texts are required of each node, while
    // "Options" may be absent.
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
  // An empty object gets here; malformed JSON does not, as `read_json` throws.
  if (help.empty()) {
    return "\nNo corresponding node has been found. \n";
  }
  return help;
}

}  // namespace vornak::detail
