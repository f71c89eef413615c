#pragma once

// Saving node trees as CSV: one CSVFile per node path, a structure file per sub-directory and
// structure period; and the loader of the comma-separated layout with its "struct.xml".

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <boost/property_tree/ptree.hpp>

#include "qvInterface/qvCore/files/csv/CSVFile.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeTree.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeVisitor.hpp"

namespace vornak {

template <class T>
class qvData;

class CSVInterface {
public:
  CSVInterface(std::string directory, std::string baseName, std::uint64_t directoryCounter,
               std::uint64_t chunkNumberOffset, std::string separator, bool overwrite);
  CSVInterface(const CSVInterface&) = delete;
  CSVInterface& operator=(const CSVInterface&) = delete;

  // Writes every node, and "structure.xml" of the period so far into the current sub-directory,
  // as one save (SaveTransaction): no data file is put in place without the structure file that
  // describes it. Returns the largest chunk count among the nodes (0 for an empty tree).
  // Exception (writeFailure) when a file fails; the save is then taken back whole: its files,
  // and the writer's counts and structure entries.
  std::uint64_t save(const CoreNodeTree& tree, const std::string& locale);
  // Starts a new structure period. "structure.xml" is written here only when no save of the
  // period wrote it (a save that found no sub-directory): each save writes it with its data.
  void closeStructureXML();
  // A save and the structure file of its period as one: a structure file that cannot be
  // written takes the data files back with it.
  std::uint64_t saveWithStructure(const CoreNodeTree& tree, const std::string& locale);
  void writeStructureXML(const std::string& directory);
  void addQVHeader();
  // Bytes of the data files under the current directory counter.
  std::uint64_t getBytesSaved() const;
  void updateDirectoryCounter(std::uint64_t counter) { directoryCounter_ = counter; }

  // Reads the comma-separated layout described by "struct.xml" in `path` (or by `path` itself
  // when it names an ".xml" file) into `tree`; paths the tree holds keep their node. The bounds
  // of what loads are those of detail::readCsvLayout.
  void load(const std::string& path, CoreNodeTree& tree);

  std::string getAuthor() const { return author_; }
  void setAuthor(const std::string& author) { author_ = author; }
  std::string getDescription() const { return description_; }
  void setDescription(const std::string& description) { description_ = description; }
  // The owner may move a live writer to another directory or separator between saves.
  void setDirectory(const std::string& directory) { directory_ = directory; }
  const std::string& getDirectory() const { return directory_; }
  void setSeparator(const std::string& separator) { separator_ = separator; }
  const boost::property_tree::ptree& structureTree() const { return structureTree_; }

private:
  void joinSave(SaveTransaction& save);
  std::uint64_t saveInto(SaveTransaction& save, const CoreNodeTree& tree, const std::string& locale);
  // Writes the structure file when `write`, then starts a new period.
  void closeStructureInto(SaveTransaction& save, bool write);
  void writeStructureXML(SaveTransaction& save, const std::string& directory);

  boost::property_tree::ptree structureTree_;
  std::string author_ = "Halvorn AG";
  std::string description_ = "Kestro Data Structure";
  std::map<std::string, std::shared_ptr<CSVFile>> files_;
  std::string directory_;
  std::string baseName_;
  std::uint64_t directoryCounter_;
  std::uint64_t chunkNumberOffset_;
  std::string separator_;
  bool overwrite_;
  detail::FileStemRegistry stems_;
  SaveTransaction* save_ = nullptr;
  // The structure tree holds what no committed structure file shows yet.
  bool structurePending_ = false;
};

// Writes one node into its CSVFile.
class CSVNodeVisitor final : public CoreNodeVisitor {
public:
  CSVNodeVisitor(const std::string& directory, std::shared_ptr<CSVFile> file);

  // Closes the node's files at the end, also on failure, then reports a failed file.
  void write(const QvNode& node);

  // Every kind but the WQT vectors, which are not written.
#define VORNAK_DECLARE_VISIT(T) void visit(const qvData<T>& node) override;
  VORNAK_FOR_EACH_SCALAR_VALUE_TYPE(VORNAK_DECLARE_VISIT)
  VORNAK_FOR_EACH_WAVE_VALUE_TYPE(VORNAK_DECLARE_VISIT)
  VORNAK_DECLARE_VISIT(CoreVectorData)
#undef VORNAK_DECLARE_VISIT

  template <class T>
  void writeChunks(const qvData<T>& node, bool writeLastValue);

private:
  std::string directory_;
  std::shared_ptr<CSVFile> file_;
};

}  // namespace vornak
