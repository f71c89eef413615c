#include "modules/sweeper/null_sweeper.hpp"

#include <algorithm>

#include "foundation/Exception.hpp"
#include "modules/common/module_save_nodes.hpp"
#include "modules/sweeper/sweeper_nodes.hpp"

namespace vornak::detail {

namespace {

std::string typeText(const ModuleNode<std::string>&) { return "String"; }
std::string typeText(const ModuleNode<double>&) { return "Double"; }
std::string typeText(const ModuleNode<long long>&) { return "Integer (64 bit)"; }

template <class T>
void addNode(std::vector<ModuleNodeProps::Node>& nodes, const ModuleNode<T>& node) {
  nodes.push_back({"/" + node.name, typeText(node), node.traits == paramReadOnly});
}

std::vector<ModuleNodeProps::Node> sweeperNodeList() {
  using S = SweeperNodes;
  std::vector<ModuleNodeProps::Node> nodes;
  auto add = [&](const auto&... node) { (addNode(nodes, node), ...); };
  add(S::device, S::gridNode, S::start, S::stop, S::loopCount, S::endless, S::sampleCount, S::settlingTime,
      S::settlingTc, S::settlingInaccuracy, S::xMapping, S::phaseUnwrap, S::scan, S::order, S::bandwidth,
      S::maxBandwidth, S::bandwidthOverlap, S::omegaSuppression, S::averagingTc, S::averagingSample,
      S::averagingTime, S::bandwidthControl, S::sincFilter, S::clearHistory, S::historyLength, S::remainingTime,
      S::awgControl, S::filterMode);
  using V = ModuleSaveNodes;
  add(V::fileFormat, V::directory, V::fileName, V::csvSeparator, V::csvLocale, V::save, V::saveOnRead);
  std::sort(nodes.begin(), nodes.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return nodes;
}

}  // namespace

void NullSweeper::throwEmptySweeper() {
  QV_THROW(QVAPIException("Device has not been set. The parameter 'device' must be set to a device ID in order for "
                          "the sweeper module to work."));
}

const ModuleNodeProps& NullSweeper::nodeProps() {
  if (!nodeProps_) {
    nodeProps_ = std::make_unique<ModuleNodeProps>(name(), sweeperNodeList());
  }
  return *nodeProps_;
}

std::vector<std::string> NullSweeper::doListNodes(const std::string& path, uint32_t flags) {
  return nodeProps().listNodes(path, flags);
}

std::string NullSweeper::doListNodesJson(const std::string& path, uint32_t flags) {
  return nodeProps().listNodesJson(path, flags);
}

}  // namespace vornak::detail
