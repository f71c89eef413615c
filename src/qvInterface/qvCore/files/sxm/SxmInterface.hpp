#pragma once

// Grid results as SXM scan images: a keyword header, the bytes 0x1A 0x04, then per channel a
// forward and a backward image of big-endian single-precision pixels. One file per chunk.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qvInterface/qvCore/files/common/SaveInterfaceCommons.hpp"
#include "qvInterface/qvCore/nodes/ChunkHeader.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeTree.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeVisitor.hpp"

namespace vornak {

template <class T>
class qvDataChunk;

namespace detail {

extern const char* const kSxmTemplate;

template <class T>
struct SxmTypeTag {};

class SxmFile final : public SaveFileBase {
public:
  using Image = std::vector<std::uint32_t>;  // pixels in file byte order

  // Throws boost::bad_lexical_cast when the channel part of the key does not fit 64 bits.
  SxmFile(const std::string& fileKey, const std::string& directory, const std::string& baseName);

  std::string writeFileHeaderCommons(const std::shared_ptr<ChunkHeader>& header) const;
  std::string makeDataInfoRows(std::uint64_t channelNumber,
                               const std::vector<std::pair<std::string, std::string>>& rows) const;
  template <class T>
  void writeFileHeader(const std::shared_ptr<ChunkHeader>& header, SxmTypeTag<T>);

  void write(const CoreDemodSample& sample);
  void write(const CoreDouble& sample);
  void write(const CoreScopeWave& wave);
  void write(const CoreImpedanceSample& sample);
  void writeBidirectional(const CoreDemodSample& sample, std::uint64_t direction);
  void writeBidirectional(const CoreDouble& sample, std::uint64_t direction);
  void writeBidirectional(const CoreImpedanceSample& sample, std::uint64_t direction);
  void writeBidirectional(const qvDataChunk<CoreScopeWave>& chunk, std::uint64_t columns);

  void clearImages();
  template <class T>
  void resetImages();
  // Brings every list to columns x rows pixels, dropping a surplus with a warning, so that the
  // file holds what its header declares. Exception when a list holds fewer: the images are
  // made of the samples held, never of pixels made up for them.
  void fitImages(std::uint64_t columns, std::uint64_t rows);
  void saveImages();
  void reverseBackwardImages(std::uint64_t lineLength, std::uint64_t lineCount);
  void MarkStartOfBinaryData();

  const std::vector<Image>& images() const { return images_; }
  std::uint64_t channel() const { return channel_; }

private:
  SaveFileTemplate template_;
  std::vector<Image> images_;
  std::uint64_t channel_ = 0;
};

class WriteNodeToSxm final : private CoreNodeVisitor {
public:
  WriteNodeToSxm(const std::string& directory, std::shared_ptr<SxmFile> file);

  // Closes the file at the end, also on failure, then reports a failed file.
  void write(const QvNode& node);

  template <class T>
  void writeChunks(const qvData<T>& node);
  template <class T>
  void writeImages(const qvDataChunk<T>& chunk);
  template <class T>
  void writeImagesBidirectional(const qvDataChunk<T>& chunk);

private:
  void visit(const qvData<CoreDemodSample>& node) override;
  void visit(const qvData<CoreDouble>& node) override;
  void visit(const qvData<CoreScopeWave>& node) override;
  void visit(const qvData<CoreImpedanceSample>& node) override;

  std::string directory_;
  std::shared_ptr<SxmFile> file_;
};

class SxmInterface {
public:
  SxmInterface(std::string directory, std::string baseName, std::uint64_t directoryCounter,
               std::uint64_t fileCounter);

  // Writes one file per grid chunk of every node; returns the largest chunk count among the
  // nodes (0 for an empty tree). Exception for a grid that its samples do not fill, and
  // (writeFailure) for a file that fails; the save is then taken back whole (SaveTransaction).
  std::uint64_t save(const CoreNodeTree& tree);
  std::uint64_t getBytesSaved() const;

private:
  std::string directory_;
  std::string baseName_;
  std::uint64_t directoryCounter_;
  std::uint64_t fileCounter_;
  // By node path: two paths that make the same file key still get files of their own.
  std::map<std::string, std::shared_ptr<SxmFile>> files_;
  FileStemRegistry stems_;
};

}  // namespace detail

}  // namespace vornak
