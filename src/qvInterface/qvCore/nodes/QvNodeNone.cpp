#include "qvInterface/qvCore/nodes/QvNodeNone.hpp"

#include "qvInterface/qvCore/nodes/CoreNodeVisitor.hpp"

namespace vornak {
namespace {
[[noreturn]] void throwNoChunks() { QV_THROW(Exception("qvNodeNone does not contain data chunks.")); }
}  // namespace

void QvNodeNone::accept(CoreNodeVisitor& visitor) const { visitor.visit(*this); }

void QvNodeNone::growBy(std::size_t) { QV_THROW(Exception("qvNodeNone cannot grow.")); }

std::shared_ptr<ChunkHeader> QvNodeNone::getChunkHeader(std::size_t) const {
  return std::make_shared<ChunkHeader>();
}

std::shared_ptr<ChunkHeader> QvNodeNone::getLastChunkHeader() const {
  return std::make_shared<ChunkHeader>();
}

std::shared_ptr<QvNode> QvNodeNone::copyEmpty() const {
  auto copy = std::make_shared<QvNodeNone>(isTimestamped());
  copy->setTimeBase(getTimeBase());
  copy->setChunked(isChunked());
  copy->setEquiSampled(isEquiSampled());
  return copy;
}

void QvNodeNone::split(std::vector<std::shared_ptr<QvNode>>&, const std::vector<StreamingTransition>&,
                       const std::string&) const {
  throwNoChunks();
}
void QvNodeNone::copyTo(std::shared_ptr<QvNode>, std::size_t) const { throwNoChunks(); }
void QvNodeNone::copySelectedTo(std::shared_ptr<QvNode>, std::size_t) const { throwNoChunks(); }
void QvNodeNone::transfer(std::shared_ptr<QvNode>, std::size_t) { throwNoChunks(); }
void QvNodeNone::transferRecycle(std::shared_ptr<QvNode>, std::size_t) { throwNoChunks(); }
void QvNodeNone::transferAndClear(std::shared_ptr<QvNode>, std::size_t) { throwNoChunks(); }
void QvNodeNone::moveFirstChunkData(std::shared_ptr<QvNode>) { throwNoChunks(); }
bool QvNodeNone::makeDataChunk(const QvNode*, std::uint64_t, std::uint64_t, std::uint64_t, bool) {
  throwNoChunks();
}
bool QvNodeNone::makeDataChunkResampled(const QvNode*, ChunkMetaData&, std::uint64_t, std::uint64_t,
                                        std::uint64_t, std::size_t, GridMode, GridOperation, bool,
                                        std::size_t, std::size_t, GridDirection) {
  throwNoChunks();
}
bool QvNodeNone::appendToDataChunk(const QvNode*, std::uint64_t, std::uint64_t, std::uint64_t, bool) {
  throwNoChunks();
}

void QvNodeNone::setLastChunkHeader(const std::shared_ptr<ChunkHeader>&) { throwNoChunks(); }
void QvNodeNone::setLastContinuousTime(const ContinuousTime&) { throwNoChunks(); }
void QvNodeNone::shiftBuffer() { throwNoChunks(); }
void QvNodeNone::clearLastBuffer() { throwNoChunks(); }
void QvNodeNone::removeEmptyChunks() { throwNoChunks(); }
void QvNodeNone::removeUnfinishedChunks() { throwNoChunks(); }
bool QvNodeNone::removeChunk(std::uint64_t) { throwNoChunks(); }

}  // namespace vornak
