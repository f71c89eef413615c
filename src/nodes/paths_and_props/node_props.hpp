#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>
#include <boost/regex.hpp>

#include "foundation/never_destroyed.hpp"
#include "nodes/paths_and_props/node_props_context.hpp"
#include "nodes/paths_and_props/value_preprocessor.hpp"

namespace vornak {

namespace NodePropName {
// The property that names a node's value preprocessor.
inline const std::string& preprocessor = neverDestroyed<std::string>("preprocessor");
}  // namespace NodePropName

// One rule of the node-property tree: tests one path component and holds the properties of the
// paths it answers. Copies share the compiled expressions and the extension.
class NodeRule {
public:
  // A rule that matches nothing.
  NodeRule();
  NodeRule(const std::shared_ptr<NodePropsContextBase>& context, std::size_t depth,
           const boost::property_tree::ptree& element);

  // Finds the deepest rule for the path's components; a branch answers a path ending at it.
  bool match(const std::vector<std::string>& components, const NodeRule*& found) const;
  // Matches the rule's whole pattern against `path` (into `match`, whose results refer to
  // `path`) and evaluates the rule's formulas with it.
  std::map<std::string, std::string> calculateProperties(const std::string& path,
                                                         boost::smatch& match) const;
  const std::map<std::string, std::string>& getEntries() const { return entries_; }
  const std::shared_ptr<NodeRuleExtrasBase>& getNodeRuleExtras() const { return extras_; }

private:
  std::size_t depth_ = 0;
  boost::regex component_;
  boost::regex fullPath_;
  std::map<std::string, std::string> formulas_;
  std::map<std::string, std::string> entries_;
  std::shared_ptr<NodeRuleExtrasBase> extras_;
  std::vector<NodeRule> children_;
};

// The answer for one path; never changes once built.
class NodePropsItem {
public:
  NodePropsItem(const NodeRule& rule, std::string path, const NodePropsContextBase& context);
  NodePropsItem(const NodePropsItem&) = delete;
  NodePropsItem& operator=(const NodePropsItem&) = delete;

  const std::string& path() const { return path_; }
  const std::map<std::string, std::string>& getNodeProps() const { return properties_; }
  const std::shared_ptr<NodePropsItemExtrasBase>& getNodePropsItemExtras() const { return extras_; }

private:
  std::string path_;
  boost::smatch match_;  // refers to path_
  std::map<std::string, std::string> properties_;
  std::shared_ptr<NodePropsItemExtrasBase> extras_;
};

// The node-property rule engine: description, unit, options, keywords and value preprocessor of
// every node path, from the rules of its context's document. Lookups expect lower-case paths
// and may come from several threads; each path's answer is built once and cached.
class NodeProps {
public:
  using OptionCallback = std::function<bool(const std::string& value,
                                            const std::vector<std::string>& keywords,
                                            const std::string& description)>;

  // Document read errors propagate; errors in the rules are logged and leave the rules built
  // so far.
  explicit NodeProps(const std::shared_ptr<NodePropsContextBase>& context);
  NodeProps(const NodeProps& other);
  NodeProps& operator=(const NodeProps&) = delete;

  // The preprocessor must outlive the engine and its copies; register before sharing.
  void registerPreprocessor(const ValuePreprocessor& preprocessor);

  const NodePropsItem& getNodePropsItem(const std::string& path) const;
  std::string getProp(const std::string& path, const std::string& key) const;
  std::shared_ptr<NodePropsItemExtrasBase> getPropExtras(const std::string& path) const;
  // False only for paths that no rule describes; never warns about unknown paths.
  bool existingNode(const std::string& path) const;
  // "/path", else prefix + "/path", else "common/path", whichever a rule describes first.
  std::string getFallbackPath(const std::string& path, const std::string& prefix) const;
  // The property for the model, else for its family, else for every device.
  std::string resolveDeviceProp(const std::string& path, const std::string& prop,
                                const std::string& deviceType) const;
  std::string getUnit(const std::string& path, const std::string& deviceType) const;
  // Calls `callback` for each option the device has, in ascending value order, until it
  // returns false.
  void applyToOptions(const std::string& path, const std::string& deviceType,
                      const OptionCallback& callback, const std::string& prefix) const;
  std::vector<std::string> getFilteredKeywords(const std::string& path,
                                               const std::string& deviceType,
                                               const std::vector<std::string>& keywords,
                                               const std::string& value) const;
  boost::property_tree::ptree getOptionsPTree(const std::string& path,
                                              const std::string& deviceType) const;
  std::optional<std::int32_t> resolveKeywordValue(const std::string& path,
                                                  const std::string& deviceType,
                                                  const std::string& keyword,
                                                  const std::string& prefix) const;
  // The default preprocessor when the node names none, or names one nobody registered.
  const ValuePreprocessor& getPreprocessor(const std::string& path,
                                           const std::string& deviceType) const;
  // Whether some property of the path begins with `prop`, whatever device it is for.
  bool hasPropIgnoreDevice(const std::string& path, const std::string& prop) const;

private:
  // What `resolveDeviceProp` looks a property up in: the fallback path, its item's properties
  // and the device's family. Found once, it serves every property of one path.
  struct DevicePropSource {
    std::string total;
    const std::map<std::string, std::string>& props;
    std::string family;
  };

  const NodePropsItem& lookup(const std::string& path, bool warnUnknown) const;
  DevicePropSource devicePropSource(const std::string& path, std::string family) const;
  std::string resolveDeviceProp(const DevicePropSource& source, const std::string& prop,
                                const std::string& deviceType) const;
  std::vector<std::string> getFilteredKeywords(const DevicePropSource& source, const std::string& deviceType,
                                               const std::vector<std::string>& keywords,
                                               const std::string& value) const;

  std::shared_ptr<NodePropsContextBase> context_;
  std::vector<NodeRule> rules_;
  NodeRule defaultRule_;
  std::vector<const ValuePreprocessor*> preprocessors_;
  mutable std::mutex cacheMutex_;
  mutable std::map<std::string, std::shared_ptr<NodePropsItem>> cache_;
};

}  // namespace vornak
