#include "nodes/paths_and_props/node_props.hpp"

#include <algorithm>

#include <boost/algorithm/string/predicate.hpp>

#include "device/common/device_family.hpp"
#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "nodes/paths_and_props/node_prop_formula.hpp"

namespace vornak {
namespace {

constexpr const char* noMatch = "$-NO-MATCH-";
constexpr const char* emptyDescription = "[empty]";

// Splits at every "/" without merging separators; an empty first piece is dropped.
std::vector<std::string> splitPattern(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find('/', start);
    pieces.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (!pieces.empty() && pieces.front().empty()) {
    pieces.erase(pieces.begin());
  }
  return pieces;
}

std::string toLowerC(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool isRuleElement(const std::string& name) { return name == "branchRule" || name == "leafRule"; }

std::int32_t toKeywordValue(const std::string& text) {
  std::size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  const bool digitsOnly = i < text.size() && std::all_of(text.begin() + static_cast<long>(i),
                                                         text.end(), [](char c) {
                                                           return c >= '0' && c <= '9';
                                                         });
  try {
    if (digitsOnly) {
      return std::stoi(text);
    }
  } catch (const std::out_of_range&) {
  }
  QV_THROW(QVInternalException("Keyword value could not be cast to int."));
}

}  // namespace

NodeRule::NodeRule() : component_(noMatch), fullPath_(noMatch) {}

NodeRule::NodeRule(const std::shared_ptr<NodePropsContextBase>& context, std::size_t depth,
                   const boost::property_tree::ptree& element)
    : depth_(depth), component_(noMatch), fullPath_(noMatch), extras_(context->makeNodeRuleExtras()) {
  const std::string pattern = element.get<std::string>("<xmlattr>.match", noMatch);
  const auto pieces = splitPattern(pattern);
  if (depth_ < pieces.size()) {
    component_ = boost::regex(pieces[depth_], boost::regex::perl);
    fullPath_ = boost::regex(pattern, boost::regex::perl);
  }
  for (const auto& [name, child] : element) {
    if (isRuleElement(name)) {
      children_.emplace_back(context, depth_ + 1, child);
    } else if (name == "<xmlattr>" || name == "<xmlcomment>") {
      continue;
    } else if (extras_->isFormulaProp(name)) {
      formulas_[name] = child.data();
    } else {
      extras_->addEntriesFromPTree(name, child, entries_);
    }
  }
}

bool NodeRule::match(const std::vector<std::string>& components, const NodeRule*& found) const {
  if (depth_ >= components.size() || !boost::regex_match(components[depth_], component_)) {
    return false;
  }
  if (depth_ + 1 >= components.size()) {
    found = this;
    return true;
  }
  return std::any_of(children_.begin(), children_.end(),
                     [&](const NodeRule& child) { return child.match(components, found); });
}

std::map<std::string, std::string> NodeRule::calculateProperties(const std::string& path,
                                                                 boost::smatch& match) const {
  boost::regex_match(path, match, fullPath_);
  return vornak::calculateProperties(formulas_, match);
}

NodePropsItem::NodePropsItem(const NodeRule& rule, std::string path,
                             const NodePropsContextBase& context)
    : path_(std::move(path)) {
  properties_ = rule.calculateProperties(path_, match_);
  extras_ = context.resolveNodePropsItemExtras(rule, path_, match_);
  // A formula result wins over an entry of the same name.
  for (const auto& entry : rule.getEntries()) {
    properties_.insert(entry);
  }
}

NodeProps::NodeProps(const std::shared_ptr<NodePropsContextBase>& context) : context_(context) {
  boost::property_tree::ptree tree;
  context_->readNodePTree(tree);
  try {
    for (const auto& [name, element] : tree.get_child(context_->getRootNode())) {
      if (name == "defaultNodeRule") {
        defaultRule_ = NodeRule(context_, 0, element);
      } else if (isRuleElement(name)) {
        rules_.emplace_back(context_, 0, element);
      }
    }
  } catch (const std::exception&) {
    logging::warning() << "Can't parse node properties data - node properties will not be "
                          "available.";
  }
}

NodeProps::NodeProps(const NodeProps& other)
    : context_(other.context_),
      rules_(other.rules_),
      defaultRule_(other.defaultRule_),
      preprocessors_(other.preprocessors_) {
  std::lock_guard lock(other.cacheMutex_);
  cache_ = other.cache_;
}

void NodeProps::registerPreprocessor(const ValuePreprocessor& preprocessor) {
  preprocessors_.push_back(&preprocessor);
}

const NodePropsItem& NodeProps::lookup(const std::string& path, bool warnUnknown) const {
  std::string key = context_->preprocessPath(path);
  std::lock_guard lock(cacheMutex_);
  if (auto it = cache_.find(key); it != cache_.end()) {
    return *it->second;
  }
  const std::vector<std::string> components = splitPattern(key);
  const NodeRule* found = nullptr;
  for (const auto& rule : rules_) {
    if (rule.match(components, found)) {
      break;
    }
  }
  if (!found) {
    if (warnUnknown) {
      context_->warnForUnknownPath(key);
    }
    found = &defaultRule_;
  }
  auto item = std::make_shared<NodePropsItem>(*found, key, *context_);
  return *cache_.emplace(std::move(key), std::move(item)).first->second;
}

const NodePropsItem& NodeProps::getNodePropsItem(const std::string& path) const {
  return lookup(path, true);
}

std::string NodeProps::getProp(const std::string& path, const std::string& key) const {
  const auto& props = getNodePropsItem(path).getNodeProps();
  auto it = props.find(key);
  return it == props.end() ? std::string() : it->second;
}

std::shared_ptr<NodePropsItemExtrasBase> NodeProps::getPropExtras(const std::string& path) const {
  return getNodePropsItem(path).getNodePropsItemExtras();
}

bool NodeProps::existingNode(const std::string& path) const {
  const auto& props = lookup(path, false).getNodeProps();
  auto it = props.find("desc");
  return it == props.end() || it->second != emptyDescription;
}

std::string NodeProps::getFallbackPath(const std::string& path, const std::string& prefix) const {
  const std::string p = boost::algorithm::starts_with(path, "/") ? path : "/" + path;
  for (const std::string& candidate : {p, prefix + p, "common" + p}) {
    if (existingNode(candidate)) {
      return candidate;
    }
  }
  return path;
}

namespace {

std::string familyText(const std::string& deviceType) {
  return deviceType.empty() ? std::string() : toString(toDeviceFamily(deviceType));
}

}  // namespace

NodeProps::DevicePropSource NodeProps::devicePropSource(const std::string& path, std::string family) const {
  std::string total = getFallbackPath(path, "");
  const auto& props = getNodePropsItem(total).getNodeProps();
  return DevicePropSource{std::move(total), props, std::move(family)};
}

std::string NodeProps::resolveDeviceProp(const std::string& path, const std::string& prop,
                                         const std::string& deviceType) const {
  return resolveDeviceProp(devicePropSource(path, familyText(deviceType)), prop, deviceType);
}

std::string NodeProps::resolveDeviceProp(const DevicePropSource& source, const std::string& prop,
                                         const std::string& deviceType) const {
  auto nonEmpty = [&](const std::string& key) -> const std::string* {
    auto it = source.props.find(key);
    return it == source.props.end() || it->second.empty() ? nullptr : &it->second;
  };
  const std::string* found = deviceType.empty() ? nullptr : nonEmpty(prop + deviceType);
  if (!found && !source.family.empty()) found = nonEmpty(prop + source.family);
  if (!found) found = nonEmpty(prop);
  const std::string result = found ? *found : std::string();
  auto record = logging::debug();
  record << "prop = " << prop << ", value = " << result << ", totalPath = " << source.total;
  if (!deviceType.empty()) {
    record << ", deviceType = " << deviceType;
  }
  return result;
}

std::string NodeProps::getUnit(const std::string& path, const std::string& deviceType) const {
  std::string unit = resolveDeviceProp(path, "unit", deviceType);
  if (!unit.empty()) {
    return unit;
  }
  return getProp(path, "unitattr") == "input" ? "Dependent" : "None";
}

void NodeProps::applyToOptions(const std::string& path, const std::string& deviceType,
                               const OptionCallback& callback, const std::string& prefix) const {
  const std::string total = getFallbackPath(path, prefix);
  const auto extras = getNodePropsItem(total).getNodePropsItemExtras();
  const OptionTable options = extras ? extras->getNodeRuleExtrasOptions() : OptionTable{};
  const std::string family = familyText(deviceType);
  // Looked up at the first keyword, as resolving that keyword would, and kept for the others.
  std::optional<DevicePropSource> keywordSource;
  for (const auto& [value, texts] : options) {
    auto text = texts.find(deviceType);
    if (text == texts.end()) text = texts.find(family);
    if (text == texts.end()) text = texts.find("all");
    if (text == texts.end()) {
      continue;  // the option does not exist for this device
    }
    const auto parsed = parseDescriptionWithKeywords(text->second);
    const std::string valueText = std::to_string(value);
    std::vector<std::string> keywords;
    if (!parsed.keywords.empty()) {
      if (!keywordSource) {
        keywordSource.emplace(devicePropSource(total, family));
      }
      keywords = getFilteredKeywords(*keywordSource, deviceType, parsed.keywords, valueText);
    }
    if (!callback(valueText, keywords, parsed.description)) {
      return;
    }
  }
}

std::vector<std::string> NodeProps::getFilteredKeywords(const std::string& path,
                                                        const std::string& deviceType,
                                                        const std::vector<std::string>& keywords,
                                                        const std::string& value) const {
  if (keywords.empty()) {
    return {};
  }
  return getFilteredKeywords(devicePropSource(path, familyText(deviceType)), deviceType, keywords, value);
}

std::vector<std::string> NodeProps::getFilteredKeywords(const DevicePropSource& source,
                                                        const std::string& deviceType,
                                                        const std::vector<std::string>& keywords,
                                                        const std::string& value) const {
  std::vector<std::string> filtered;
  for (const auto& keyword : keywords) {
    if (resolveDeviceProp(source, keyword, deviceType) == value) {
      filtered.push_back(keyword);
    }
  }
  return filtered;
}

boost::property_tree::ptree NodeProps::getOptionsPTree(const std::string& path,
                                                       const std::string& deviceType) const {
  boost::property_tree::ptree tree;
  applyToOptions(
      path, deviceType,
      [&tree](const std::string& value, const std::vector<std::string>& keywords,
              const std::string& description) {
        tree.push_back({value, boost::property_tree::ptree(
                                   makeDescriptionWithKeywords(description, keywords))});
        return true;
      },
      "");
  return tree;
}

std::optional<std::int32_t> NodeProps::resolveKeywordValue(const std::string& path,
                                                           const std::string& deviceType,
                                                           const std::string& keyword,
                                                           const std::string& prefix) const {
  std::optional<std::int32_t> result;
  applyToOptions(
      path, deviceType,
      [&](const std::string& value, const std::vector<std::string>& keywords, const std::string&) {
        if (std::find(keywords.begin(), keywords.end(), keyword) == keywords.end()) {
          return true;
        }
        result = toKeywordValue(value);
        return false;
      },
      prefix);
  return result;
}

const ValuePreprocessor& NodeProps::getPreprocessor(const std::string& path,
                                                    const std::string& deviceType) const {
  const std::string name = resolveDeviceProp(toLowerC(path), NodePropName::preprocessor, deviceType);
  if (name.empty()) {
    return ValuePreprocessor::getDefault();
  }
  for (const auto* preprocessor : preprocessors_) {
    if (preprocessor->name() == name) {
      return *preprocessor;
    }
  }
  logging::warning() << "No value preprocessor named '" << name << "' is registered for " << path
                     << "; values are written unchanged.";
  return ValuePreprocessor::getDefault();
}

bool NodeProps::hasPropIgnoreDevice(const std::string& path, const std::string& prop) const {
  const auto& props = getNodePropsItem(toLowerC(path)).getNodeProps();
  return std::any_of(props.begin(), props.end(), [&](const auto& entry) {
    return boost::algorithm::starts_with(entry.first, prop);
  });
}

}  // namespace vornak
