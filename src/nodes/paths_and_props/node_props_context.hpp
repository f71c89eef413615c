#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/property_tree/ptree.hpp>
#include <boost/regex.hpp>

namespace vornak {

class NodeRule;

// A document held in memory; does not own its bytes.
class NodePropsDataSpan {
public:
  NodePropsDataSpan() = default;
  NodePropsDataSpan(const char* data, std::size_t size) : data_(data), size_(size) {}
  explicit NodePropsDataSpan(const std::string& text) : data_(text.data()), size_(text.size()) {}
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }

private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

// Option value to (device name, or "all") to the option's description with keywords.
using OptionTable = std::map<int, std::map<std::string, std::string>>;

// Per-rule extension: turns the rule's child elements into entries and options.
class NodeRuleExtrasBase {
public:
  virtual ~NodeRuleExtrasBase() = default;
  // Whether a child element of this name holds a formula rather than an entry.
  virtual bool isFormulaProp(const std::string& key) const = 0;
  virtual void addEntriesFromPTree(const std::string& key,
                                   const boost::property_tree::ptree& element,
                                   std::map<std::string, std::string>& entries);
  virtual const OptionTable& getOptions() const;
};

// Per-item extension of one looked-up path.
class NodePropsItemExtrasBase {
public:
  virtual ~NodePropsItemExtrasBase() = default;
  virtual OptionTable getNodeRuleExtrasOptions() const { return {}; }
};

// Where the rule engine gets its document and per-rule behaviour from.
class NodePropsContextBase {
public:
  virtual ~NodePropsContextBase() = default;
  virtual std::string getRootNode() const = 0;
  virtual std::shared_ptr<NodeRuleExtrasBase> makeNodeRuleExtras() const = 0;
  virtual std::shared_ptr<NodePropsItemExtrasBase> resolveNodePropsItemExtras(
      const NodeRule& rule, const std::string& path, const boost::smatch& match) const = 0;
  virtual std::string preprocessPath(const std::string& path) const = 0;
  virtual void warnForUnknownPath(const std::string& path) const = 0;
  virtual void readNodePTree(boost::property_tree::ptree& tree) const = 0;
};

// Reads the document from a file of the given name in the working directory when there is one,
// else from the document in memory (which must outlive the context).
class GenericNodePropsContext : public NodePropsContextBase {
public:
  GenericNodePropsContext(std::string fileName, NodePropsDataSpan document,
                          std::function<std::string(const std::string&)> pathPreprocessor,
                          std::function<bool(const std::string&)> formulaPredicate);

  std::string getRootNode() const override { return "nodeProps"; }
  std::shared_ptr<NodeRuleExtrasBase> makeNodeRuleExtras() const override;
  std::shared_ptr<NodePropsItemExtrasBase> resolveNodePropsItemExtras(
      const NodeRule& rule, const std::string& path, const boost::smatch& match) const override;
  std::string preprocessPath(const std::string& path) const override;
  void warnForUnknownPath(const std::string& path) const override;
  // A file that does not parse is reported and the document in memory is used instead.
  void readNodePTree(boost::property_tree::ptree& tree) const override;

private:
  std::string fileName_;
  NodePropsDataSpan document_;
  std::function<std::string(const std::string&)> pathPreprocessor_;
  std::function<bool(const std::string&)> formulaPredicate_;
};

// The instrument node-property document built into the library.
NodePropsDataSpan nodePropsData();
// The context of the client session: "node_props.xml" in the working directory, else the
// built-in document.
std::shared_ptr<GenericNodePropsContext> makeDeviceNodePropsContext();

// '"k1", "k2": description', or the description alone without keywords.
std::string makeDescriptionWithKeywords(const std::string& description,
                                        const std::vector<std::string>& keywords);

struct DescriptionWithKeywords {
  std::string description;
  std::vector<std::string> keywords;
};
// The reverse of makeDescriptionWithKeywords; a text without a keyword list comes back whole.
DescriptionWithKeywords parseDescriptionWithKeywords(std::string text);

}  // namespace vornak
