#include "nodes/paths_and_props/node_props_context.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <fstream>
#include <iomanip>
#include <regex>
#include <sstream>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "foundation/never_destroyed.hpp"
#include "logging/log_record.hpp"
#include "nodes/paths_and_props/node_props.hpp"
#include "utils/text/nesting_depth.hpp"

namespace vornak {
namespace {

using boost::property_tree::ptree;


// Names in log texts are quoted with '&' as the escape character.
auto xmlQuoted(const std::string& text) { return std::quoted(text, '"', '&'); }

// The text of a replacement document in the working directory; nothing when there is none.
// Only a regular file counts: opening a FIFO or a device would block or never end, so such a
// file is ignored with a warning.
std::optional<std::string> readReplacementDocument(const std::string& fileName, const std::string& shortName) {
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    logging::warning() << "Ignoring node properties file " << xmlQuoted(shortName) << ": not a regular file";
    return std::nullopt;
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const auto n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// Parses an XML document whose nesting has been measured first.
void readBoundedXml(const std::string& text, ptree& tree, int flags) {
  if (xmlNestingDepth(text) > maxXmlDepth) {
    throw boost::property_tree::xml_parser_error(
        "elements nested more than " + std::to_string(maxXmlDepth) + " deep", "", 0);
  }
  std::istringstream in(text);
  boost::property_tree::read_xml(in, tree, flags);
}

std::vector<std::string> getAttribSplitted(const ptree& element, const std::string& attribute) {
  const std::string text = element.get<std::string>("<xmlattr>." + attribute, "");
  std::vector<std::string> parts;
  if (!text.empty()) {
    boost::algorithm::split(parts, text, boost::algorithm::is_any_of("|"),
                            boost::algorithm::token_compress_on);
  }
  return parts;
}

class GenericNodeRuleExtras final : public NodeRuleExtrasBase {
public:
  explicit GenericNodeRuleExtras(std::function<bool(const std::string&)> formulaPredicate)
      : formulaPredicate_(std::move(formulaPredicate)) {}

  bool isFormulaProp(const std::string& key) const override {
    return formulaPredicate_ && formulaPredicate_(key);
  }

  void addEntriesFromPTree(const std::string& key, const ptree& element,
                           std::map<std::string, std::string>& entries) override {
    if (key == "desc" || key == "preprocessor") {
      addForAllFamilies(key, element.data(), entries, getAttribSplitted(element, "device"));
    } else if (key == "unit") {
      addForAllFamilies(key, element.data(), entries, getAttribSplitted(element, "device"));
      entries["unitattr"] = element.get<std::string>("<xmlattr>.unit", "");
    } else if (key == "option") {
      addOption(element, entries);
    }
  }

  const OptionTable& getOptions() const override { return options_; }

private:
  static void addForAllFamilies(const std::string& name, const std::string& value,
                                std::map<std::string, std::string>& entries,
                                const std::vector<std::string>& devices) {
    if (devices.empty()) {
      entries[name] = value;
    }
    for (const auto& device : devices) {
      entries[name + device] = value;
    }
  }

  void addOption(const ptree& element, std::map<std::string, std::string>& entries) {
    const std::string valueText = element.get<std::string>("<xmlattr>.value", "");
    const int value = std::stoi(valueText);  // throws for a value that is not a number
    for (const auto& [name, desc] : element) {
      if (name != "desc") {
        continue;
      }
      const auto devices = getAttribSplitted(desc, "device");
      const auto keywords = getAttribSplitted(desc, "keyword");
      const std::string text = makeDescriptionWithKeywords(desc.data(), keywords);
      if (devices.empty()) {
        options_[value]["all"] = text;
        for (const auto& keyword : keywords) {
          entries[keyword] = valueText;
        }
      }
      for (const auto& device : devices) {
        options_[value][device] = text;
        for (const auto& keyword : keywords) {
          entries[keyword + device] = valueText;
        }
      }
    }
  }

  std::function<bool(const std::string&)> formulaPredicate_;
  OptionTable options_;
};

class GenericNodePropsItemExtras final : public NodePropsItemExtrasBase {
public:
  explicit GenericNodePropsItemExtras(std::shared_ptr<NodeRuleExtrasBase> rule)
      : rule_(std::move(rule)) {}
  OptionTable getNodeRuleExtrasOptions() const override {
    return rule_ ? rule_->getOptions() : OptionTable{};
  }

private:
  std::shared_ptr<NodeRuleExtrasBase> rule_;
};

constexpr int xmlFlags =
    boost::property_tree::xml_parser::no_comments | boost::property_tree::xml_parser::trim_whitespace;

}  // namespace

void NodeRuleExtrasBase::addEntriesFromPTree(const std::string&, const ptree&,
                                             std::map<std::string, std::string>&) {}

const OptionTable& NodeRuleExtrasBase::getOptions() const {
  static const auto& empty = neverDestroyed<OptionTable>();
  return empty;
}

GenericNodePropsContext::GenericNodePropsContext(
    std::string fileName, NodePropsDataSpan document,
    std::function<std::string(const std::string&)> pathPreprocessor,
    std::function<bool(const std::string&)> formulaPredicate)
    : fileName_(std::move(fileName)),
      document_(document),
      pathPreprocessor_(std::move(pathPreprocessor)),
      formulaPredicate_(std::move(formulaPredicate)) {}

std::shared_ptr<NodeRuleExtrasBase> GenericNodePropsContext::makeNodeRuleExtras() const {
  return std::make_shared<GenericNodeRuleExtras>(formulaPredicate_);
}

std::string GenericNodePropsContext::preprocessPath(const std::string& path) const {
  return pathPreprocessor_ ? pathPreprocessor_(path) : path;
}

void GenericNodePropsContext::warnForUnknownPath(const std::string& path) const {
  logging::warning() << "No entry for " << path << " in "
                     << xmlQuoted(std::filesystem::path(fileName_).filename().string());
}

void GenericNodePropsContext::readNodePTree(ptree& tree) const {
  std::error_code error;
  const auto absolute = std::filesystem::absolute(fileName_, error);
  logging::debug() << "Try to load node properties from file " << xmlQuoted(absolute.string());
  const std::string shortName = std::filesystem::path(fileName_).filename().string();
  if (const auto replacement = readReplacementDocument(fileName_, shortName)) {
    // A replacement document changes what every node means, so say so loudly.
    logging::warning() << "Using node properties from file " << xmlQuoted(shortName);
    try {
      readBoundedXml(*replacement, tree, xmlFlags);
      return;
    } catch (const boost::property_tree::ptree_error& e) {
      logging::error() << "Can't parse node properties file " << xmlQuoted(shortName) << ": "
                       << e.what() << ". Using the built-in node properties instead.";
      tree.clear();
    }
  } else {
    logging::info() << "Using node properties from array (size: " << document_.size() << ")";
  }
  readBoundedXml(std::string(document_.data() ? document_.data() : "", document_.size()), tree, xmlFlags);
}

std::shared_ptr<NodePropsItemExtrasBase> GenericNodePropsContext::resolveNodePropsItemExtras(
    const NodeRule& rule, const std::string&, const boost::smatch&) const {
  return std::make_shared<GenericNodePropsItemExtras>(rule.getNodeRuleExtras());
}

std::shared_ptr<GenericNodePropsContext> makeDeviceNodePropsContext() {
  return std::make_shared<GenericNodePropsContext>("node_props.xml", nodePropsData(), nullptr,
                                                   nullptr);
}

std::string makeDescriptionWithKeywords(const std::string& description,
                                        const std::vector<std::string>& keywords) {
  if (keywords.empty()) {
    return description;
  }
  std::string text;
  for (const auto& keyword : keywords) {
    text += (text.empty() ? "\"" : ", \"") + keyword + "\"";
  }
  return text + ": " + description;
}

DescriptionWithKeywords parseDescriptionWithKeywords(std::string text) {
  static const auto& keywordList = neverDestroyed<std::regex>(R"(^((("[^"]+", )*"[^"]+"): )(.*))");
  std::smatch match;
  if (!std::regex_match(text, match, keywordList)) {
    return {std::move(text), {}};
  }
  std::vector<std::string> keywords;
  const std::string list = match[2].str();
  boost::algorithm::split(keywords, list, boost::algorithm::is_any_of(","),
                          boost::algorithm::token_compress_on);
  for (auto& keyword : keywords) {
    boost::algorithm::trim_if(keyword, boost::algorithm::is_any_of(" \""));
  }
  return {match[4].str(), std::move(keywords)};
}

}  // namespace vornak
