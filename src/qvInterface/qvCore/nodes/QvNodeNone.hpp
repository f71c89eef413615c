#pragma once

#include "qvInterface/qvCore/nodes/QvNode.hpp"

namespace vornak {

// Stands where a path has no data: it holds no chunk, answers queries with zeros and refuses
// every operation that needs a chunk.
class QvNodeNone : public QvNode {
public:
  QvNodeNone() : QvNode(false) {}
  explicit QvNodeNone(bool timestamped) : QvNode(timestamped) {}

  void accept(CoreNodeVisitor& visitor) const override;
  std::shared_ptr<QvNode> copyEmpty() const override;
  std::shared_ptr<QvNode> copyLastDataChunk() const override { return copyEmpty(); }
  std::shared_ptr<QvNode> copyDataChunksNewerThan(std::uint64_t) const override { return nullptr; }
  void split(std::vector<std::shared_ptr<QvNode>>& nodes, const std::vector<StreamingTransition>& transitions,
             const std::string& device) const override;
  void copyTo(std::shared_ptr<QvNode> target, std::size_t chunkCount) const override;
  void copySelectedTo(std::shared_ptr<QvNode> target, std::size_t chunkCount) const override;
  void transfer(std::shared_ptr<QvNode> target, std::size_t count) override;
  void transferRecycle(std::shared_ptr<QvNode> target, std::size_t count) override;
  void transferAndClear(std::shared_ptr<QvNode> target, std::size_t count) override;
  void moveFirstChunkData(std::shared_ptr<QvNode> target) override;
  bool makeDataChunk(const QvNode*, std::uint64_t, std::uint64_t, std::uint64_t, bool) override;
  bool makeDataChunkResampled(const QvNode*, ChunkMetaData&, std::uint64_t, std::uint64_t, std::uint64_t,
                              std::size_t, GridMode, GridOperation, bool, std::size_t, std::size_t,
                              GridDirection) override;
  bool appendToDataChunk(const QvNode*, std::uint64_t, std::uint64_t, std::uint64_t, bool) override;
  std::size_t size() const override { return 0; }
  void growBy(std::size_t count) override;
  std::uint64_t getTimeStampDelta() const override { return 0; }
  std::shared_ptr<ChunkHeader> getChunkHeader(std::size_t index) const override;
  std::shared_ptr<ChunkHeader> getLastChunkHeader() const override;
  void setLastChunkHeader(const std::shared_ptr<ChunkHeader>& header) override;
  void setLastContinuousTime(const ContinuousTime& continuousTime) override;
  void shiftBuffer() override;
  void clearLastBuffer() override;
  void removeEmptyChunks() override;
  void removeUnfinishedChunks() override;
  bool removeChunk(std::uint64_t createdTimestamp) override;
  void updateTimeStamp(std::uint64_t) override {}
  void setNodeLastTimeStamp(std::uint64_t) override {}
  std::uint64_t getLatestTimeStamp() const override { return 0; }
};

}  // namespace vornak
