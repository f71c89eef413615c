#include "qvAWG/qvAWGCompilerLib/prefetch/Node.hpp"
#include "qvAWG/qvAWGCompilerLib/prefetch/Prefetch.hpp"

namespace vornak {

void Prefetch::placeLoads() {}
std::uint32_t Prefetch::getRequiredMemory() const { return 0; }
std::uint32_t Prefetch::getMemoryHighWatermark() const { return 0; }
std::shared_ptr<Node> Prefetch::moveLoadsToFront(const std::shared_ptr<Node>& node) {
  return node;
}
void Prefetch::allocate(const std::shared_ptr<Node>&, const std::shared_ptr<Cache>&) {}
std::shared_ptr<Node> Prefetch::nodeByCachePointer(const Cache::PointerPtr&) const {
  return nullptr;
}
void Prefetch::optimize(const std::shared_ptr<Node>&) const {}
void Prefetch::optimizeSync(const std::shared_ptr<Node>&) {}
void Prefetch::optimizeCwvf(const std::shared_ptr<Node>&) {}
void Prefetch::globalCwvf(const std::shared_ptr<Node>&) {}
bool Prefetch::isKeepingPlay(const Node&, std::int32_t) const { return false; }
bool Prefetch::equalConfigs(const PlayConfig&, const PlayConfig&) { return false; }
bool Prefetch::isIndeterminate(const PlayConfig&) { return false; }

}  // namespace vornak
