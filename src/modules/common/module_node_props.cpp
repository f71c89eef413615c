#include "modules/common/module_node_props.hpp"

#include <algorithm>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "foundation/never_destroyed.hpp"
#include "logging/log_record.hpp"
#include "modules/common/module_param_factory.hpp"
#include "nodes/paths_and_props/node_path_strings.hpp"
#include "nodes/paths_and_props/node_props.hpp"
#include "nodes/paths_and_props/node_props_context.hpp"

namespace vornak {

namespace embedded {
extern const unsigned char moduleNodePropsXml[];
extern const std::size_t moduleNodePropsXml_size;
}  // namespace embedded

namespace {

constexpr std::uint32_t listRecursive = 1;
constexpr std::uint32_t listAbsolute = 2;
constexpr std::uint32_t listLeavesOnly = 4;

// A document in the working directory would change what module nodes mean behind the
// library's back, so only the built-in one is read.
class EmbeddedNodePropsContext final : public GenericNodePropsContext {
public:
  EmbeddedNodePropsContext(std::string name, NodePropsDataSpan document)
      : GenericNodePropsContext(std::move(name), document, nullptr, nullptr), document_(document) {}

  void readNodePTree(boost::property_tree::ptree& tree) const override {
    std::istringstream text(std::string(document_.data(), document_.size()));
    boost::property_tree::read_xml(text, tree,
                                   boost::property_tree::xml_parser::no_comments |
                                       boost::property_tree::xml_parser::trim_whitespace);
  }

private:
  NodePropsDataSpan document_;
};

}  // namespace

namespace detail {

const NodeProps& moduleNodePropsRules() {
  static const auto& rules = neverDestroyed<NodeProps>(std::make_shared<EmbeddedNodePropsContext>(
      "module_node_props.xml", NodePropsDataSpan(reinterpret_cast<const char*>(embedded::moduleNodePropsXml),
                                                 embedded::moduleNodePropsXml_size)));
  return rules;
}

}  // namespace detail

ModuleNodeProps::ModuleNodeProps(std::string moduleName, std::vector<Node> nodes)
    : moduleName_(std::move(moduleName)), nodes_(std::move(nodes)), rules_(detail::moduleNodePropsRules()) {}

std::string ModuleNodeProps::getLocalPath(const std::string& path) const {
  return vornak::getLocalPath(moduleName_, path);
}

const ModuleNodeProps::Node* ModuleNodeProps::find(const std::string& localPath) const {
  const auto it = std::lower_bound(nodes_.begin(), nodes_.end(), localPath,
                                   [](const Node& node, const std::string& path) { return node.path < path; });
  return it != nodes_.end() && it->path == localPath ? &*it : nullptr;
}

std::vector<std::string> ModuleNodeProps::listNodes(const std::string& path, std::uint32_t flags) const {
  std::string local = getLocalPath(path);
  std::string prefix;
  if (path == moduleName_) {
    prefix = moduleName_;
    local.clear();
  } else if (path.rfind(moduleName_ + "/", 0) == 0) {
    prefix = moduleName_;
  }
  if (isWildcardPath(local)) {
    return wildcardListing(local, prefix, flags);
  }
  if (find(local) != nullptr) {
    return {path};
  }
  if ((flags & listRecursive) != 0) {
    return wildcardListing(local + "/*", prefix, flags);
  }
  return {};
}

std::vector<std::string> ModuleNodeProps::wildcardListing(const std::string& expression, const std::string& prefix,
                                                          std::uint32_t flags) const {
  if (!isValidPathExpression(expression)) {
    logging::warning() << "Invalid path expression in listNodes(). Returning empty node list.";
    return {};
  }
  const auto regex = makePathRegex(expression, (flags & listRecursive) != 0);
  std::vector<std::string> paths;
  for (const auto& node : nodes_) {
    if (isBranch(node.path, regex)) {
      paths.push_back(prefix + node.path);
    }
  }
  return paths;
}

std::string ModuleNodeProps::listNodesJson(const std::string& path, std::uint32_t flags) const {
  using boost::property_tree::ptree;
  ptree result;
  for (const auto& listed : listNodes(path, flags | listRecursive | listAbsolute | listLeavesOnly)) {
    const Node* node = find(getLocalPath(listed));
    if (node == nullptr) {
      continue;
    }
    const std::string rulePath = rules_.getFallbackPath(node->path, moduleName_);
    const ptree options = rules_.getOptionsPTree(rulePath, "");
    std::string unit = rules_.getProp(rulePath, "unit");
    if (unit.empty()) {
      unit = rules_.getProp(rulePath, "unitattr") == "input" ? "Dependent" : "None";
    }
    ptree entry;
    entry.push_back({"Node", ptree(listed)});
    entry.push_back({"Description", ptree(rules_.getProp(rulePath, "desc"))});
    entry.push_back({"Properties", ptree(node->readOnly ? "Read" : "Read, Write")});
    entry.push_back({"Unit", ptree(unit)});
    entry.push_back({"Type", ptree(options.empty() ? node->type : "Integer (enumerated)")});
    if (!options.empty()) {
      entry.push_back({"Options", options});
    }
    result.push_back({listed, entry});
  }
  if (result.empty()) {
    return "{\n}\n";
  }
  std::ostringstream text;
  boost::property_tree::write_json(text, result, true);
  return text.str();
}

std::optional<std::int32_t> ModuleNodeProps::resolveKeywordValue(const std::string& path,
                                                                 const std::string& keyword) const {
  return rules_.resolveKeywordValue(getLocalPath(path), "", keyword, moduleName_);
}

}  // namespace vornak
