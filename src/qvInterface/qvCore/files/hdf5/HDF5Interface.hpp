#pragma once

// Saving node trees into HDF5 files: one base group per chunk group ("/000", "/001", ...), a
// node group per node path below it with one dataset per field, the "chunkheader" record of
// chunked nodes and the "sweeperheader" record of sweeps. Streamed nodes grow across saves.

#include <atomic>
#include <complex>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "device/types/device_type.hpp"
#include "qvInterface/qvCore/nodes/FileFormatProperties.hpp"
#include "qvInterface/qvCore/files/common/SaveInterfaceCommons.hpp"
#include "qvInterface/qvCore/files/hdf5/H5File.hpp"
#include "qvInterface/qvCore/files/hdf5/HDF5Loader.hpp"
#include "qvInterface/qvCore/nodes/ContinuousTime.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeTree.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeVisitor.hpp"

namespace vornak {

struct ChunkHeader;
struct SweeperHeader;

// The root attributes of a saved file. The versions are the project's, made at load and never
// destroyed: a module may still write a file while the program ends.
namespace HDF5Constants {
inline constexpr const char* authorKeyword = "author";
inline constexpr const char* authorValue = "file created by Kestro, Halvorn";
inline constexpr const char* dateKeyword = "file creation date";
inline constexpr const char* KestroReleaseKeyword = "Kestro Release";
extern const std::string& KestroReleaseValue;
inline constexpr const char* KestroVersionKeyword = "Kestro Version";
extern const std::string& KestroVersionValue;
inline constexpr const char* KestroHDF5VersionKeyword = "Kestro HDF5 Version";
inline constexpr const char* KestroHDF5VersionValue = "1.0";
}  // namespace HDF5Constants

template <class U>
using FieldMap = std::map<std::string, std::vector<U>>;

// The writer of one HDF5 file at a time below the numbered sub-directory.
class HDF5FileCreator final : public SaveFileBase {
public:
  HDF5FileCreator(const std::string& directory, const std::string& baseName, std::uint64_t directoryCounter,
                  const std::string& fileBaseName, std::uint64_t fileCounter, bool flag,
                  const std::string& moduleName, const DeviceType& deviceType);

  std::string getAbsoluteFilePath() const;
  // Opens the current file for reading and writing, creating it when absent (under the
  // temporary name the save gives it until the save commits); closes the previous one.
  void openHDF5File();
  // Closes the current file; HDF5Exception when what the library held could not be written.
  void closeHDF5File() { file_.close(); }
  h5::File& file() { return file_; }
  // The current file is on disk, under its name or the temporary one of this save.
  bool currentFileExists() const;
  // Where the current file is on disk now.
  std::string currentFileLocation() const;

  template <class T>
  void writeDataToFile(const std::string& groupPath, const FieldMap<T>& map, unsigned long rows);
  template <class T>
  void writeNoneStreamingData(const std::string& path, const std::vector<T>& values, unsigned long rows);
  template <class T>
  void wirteDataToNewDataSet(const std::string& path, const std::vector<T>& values);
  template <class T>
  void appendDataToExistingDataSet(const std::string& path, const std::vector<T>& values);

  // Copies one member of `count` samples into `out`, converted to the column's element type.
  using Gather = void (*)(const void* samples, std::size_t count, void* out);
  // One numeric dataset of a chunk's samples.
  struct SampleColumn {
    std::string name;
    h5::Handle type;
    std::size_t width;
    Gather gather;
  };
  // Writes the columns as writeDataToFile writes field maps, each dataset in the ways and
  // shapes it would have, but from the samples themselves: a block of samples is taken apart
  // into bounded buffers, one per column, and each buffer goes to its dataset in one write, so
  // that no copy of a whole column is made.
  void writeSampleColumns(const std::string& groupPath, const void* samples, std::size_t sampleSize,
                          std::size_t count, const std::vector<SampleColumn>& columns, unsigned long rows);

  void writeChunkHeader(const std::shared_ptr<ChunkHeader>& header, const ContinuousTime& continuity,
                        const std::string& groupPath);
  void writeSweeperHeader(const SweeperHeader& header, const std::string& groupPath);
  void writeNodeAttributes(const std::string& groupPath, const std::string& nodeType, double timeBase);
  void writeFileAttributes();

  bool streaming = false;
  bool groupNumbered = true;
  const std::map<std::string, std::string>& fileAttributes() const { return fileAttributes_; }

protected:
  // A failed save closes the file first, whatever the library still holds of it.
  void keepForRollBack(SaveTransaction& save) override;

private:
  std::string hdf5FileBaseName_;
  h5::File file_;
  std::map<std::string, std::string> fileAttributes_;
};

// Visits one node: in the structure pass (no file creator) it records the created timestamps
// of the node's chunks; in a write pass it writes the node's chunk of the current chunk group.
class HDF5CoreNodeVisitor final : public CoreNodeVisitor {
public:
  using IndexMap = std::map<std::string, std::vector<std::uint64_t>>;

  HDF5CoreNodeVisitor(std::string nodePath, std::shared_ptr<HDF5FileCreator> creator);
  // The write pass of chunk group `index`, the last being `lastIndex`.
  void setPass(const IndexMap* groupIndices, std::uint64_t index, std::uint64_t groupNumberBase,
               std::uint64_t lastIndex);
  // Adds the recorded timestamps to `structure`, keeping entries that are there already.
  void addNodeChunkStructure(IndexMap& structure) const;

  // Every kind but the WQT vectors, which are not written.
#define VORNAK_VISIT(T) \
  void visit(const qvData<T>& node) override { writeChunks(node); }
  VORNAK_FOR_EACH_SCALAR_VALUE_TYPE(VORNAK_VISIT)
  VORNAK_FOR_EACH_WAVE_VALUE_TYPE(VORNAK_VISIT)
  VORNAK_VISIT(CoreVectorData)
#undef VORNAK_VISIT

private:
  template <class T>
  void writeChunks(const qvData<T>& node);
  template <class T, class Chunk>
  void writeChunk(const qvData<T>& node, const Chunk& chunk, const std::string& groupPath);
  template <class T, class Chunk>
  void writeChunkForAllTypes(const Chunk& chunk, const std::string& groupPath, unsigned long rows);
  template <class T>
  void writeOneValueIfNoneExistsForAllTypes(const qvData<T>& node, const std::string& groupPath);
  template <class T, class U>
  void writeOneValueIfNoneExists(const qvData<T>& node, const std::string& groupPath,
                                 std::set<std::string>& written);

  std::string nodePath_;
  std::shared_ptr<HDF5FileCreator> creator_;
  bool structureOnly_;
  bool recorded_ = false;
  std::vector<std::uint64_t> timestamps_;
  const IndexMap* groupIndices_ = nullptr;
  std::uint64_t index_ = 0;
  std::uint64_t groupNumberBase_ = 0;
  std::uint64_t lastIndex_ = 0;
};

class HDF5Interface {
public:
  HDF5Interface(std::string directory, std::string baseName, std::uint64_t directoryCounter, std::string moduleName,
                DeviceType deviceType, std::uint64_t groupOffset, bool autosave,
                FileFormatProperties::FileStructure structure);

  // Writes the tree; returns the number of chunk groups written (0 when no node has a chunk
  // group). HDF5Exception when the library fails: the save is taken back (SaveTransaction), a
  // file it made removed, every identifier closed; a file that earlier saves made keeps what
  // was written into it. Exception (heldFailure) when another writer holds a file the save
  // would change; SaveOvertakenException when another save of the file's name put its
  // file there first.
  std::uint64_t save(const CoreNodeTree& tree);
  // Sizes of the files in the sub-directory; 0 (with a warning) when it cannot be walked.
  std::uint64_t getBytesSaved() const;
  std::uint64_t fileCounter() const { return creator_->fileCounter; }

  static constexpr std::uint64_t maxFileSize = 1000000000;

private:
  std::string directory_;
  std::string baseName_;
  std::uint64_t directoryCounter_;
  std::shared_ptr<HDF5FileCreator> creator_;
  bool autosave_;
  FileFormatProperties::FileStructure structure_;
  std::string moduleName_;
  DeviceType deviceType_;
  std::uint64_t groupOffset_;
};

}  // namespace vornak
