#include "qvInterface/qvCore/QvNodeNone.hpp"

#include "qvInterface/qvCore/CoreNodeVisitor.hpp"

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

void QvNodeNone::setLastChunkHeader(const std::shared_ptr<ChunkHeader>&) { throwNoChunks(); }
void QvNodeNone::setLastContinuousTime(const ContinuousTime&) { throwNoChunks(); }
void QvNodeNone::shiftBuffer() { throwNoChunks(); }
void QvNodeNone::clearLastBuffer() { throwNoChunks(); }
void QvNodeNone::removeEmptyChunks() { throwNoChunks(); }
void QvNodeNone::removeUnfinishedChunks() { throwNoChunks(); }
bool QvNodeNone::removeChunk(std::uint64_t) { throwNoChunks(); }

}  // namespace vornak
