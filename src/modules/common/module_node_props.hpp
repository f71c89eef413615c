#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vornak {

class NodeProps;

// The node listings of one module: its parameters' paths with the descriptions, units and
// options of the module node document built into the library. Built once per module; the
// document's rule set is built once per process.
class ModuleNodeProps {
public:
  struct Node {
    std::string path;  // local path, "/grid/cols"
    std::string type;  // the parameter's type string
    bool readOnly = false;
  };

  // `nodes` must be sorted by path.
  ModuleNodeProps(std::string moduleName, std::vector<Node> nodes);

  // Only the recursive flag (1) has an effect.
  std::vector<std::string> listNodes(const std::string& path, std::uint32_t flags) const;
  // Pretty-printed JSON (four-space indents) describing what listNodes would give with the
  // recursive, absolute and leaves-only flags added; "{\n}\n" when it gives nothing.
  std::string listNodesJson(const std::string& path, std::uint32_t flags) const;
  std::string getLocalPath(const std::string& path) const;
  // The value of the option of the node whose keywords include `keyword` exactly.
  std::optional<std::int32_t> resolveKeywordValue(const std::string& path, const std::string& keyword) const;

private:
  std::vector<std::string> wildcardListing(const std::string& expression, const std::string& prefix,
                                           std::uint32_t flags) const;
  const Node* find(const std::string& localPath) const;

  std::string moduleName_;
  std::vector<Node> nodes_;
  const NodeProps& rules_;
};

namespace detail {
// The rule set of the built-in module node document, built on first use.
const NodeProps& moduleNodePropsRules();
}  // namespace detail

}  // namespace vornak
