#pragma once

// Sweeper results and impedance samples as ZView text files, laid out by an editable template.

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>

#include "qvInterface/qvCore/files/common/SaveInterfaceCommons.hpp"
#include "qvInterface/qvCore/nodes/ChunkHeader.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeTree.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeVisitor.hpp"

namespace vornak {

struct CoreImpedanceSample;
class CoreSweeperWave;

// The built-in template, written to "savefile_template.txt" in the settings folder when missing.
extern const char* const kZViewTemplate;

class ZViewFile final : public SaveFileBase {
public:
  ZViewFile(const std::string& fileBaseName, const std::string& directory, const std::string& subDirectoryBaseName);

  std::string writeFileHeaderCommons(const std::shared_ptr<ChunkHeader>& header) const;
  void writeFileHeader(const std::shared_ptr<ChunkHeader>& header, std::uint64_t numPoints);
  void writeData(const std::shared_ptr<ChunkHeader>& header, const CoreSweeperWave& wave);
  void writeData(const std::shared_ptr<ChunkHeader>& header, const CoreImpedanceSample& sample);
  void write(const CoreSweeperWave& wave);
  void write(const CoreImpedanceSample& sample);
  void incrementStreamOnLimit();

  std::uint64_t rowsWritten = 0;
  std::uint64_t firstTimestamp = 0;
  double timeBase = 0.0;
  const std::uint64_t maxLines = UINT64_MAX;
  const std::uint64_t maxBytes = 209715200;
  SaveFileTemplate saveFileTemplate;

protected:
  void keepForRollBack(SaveTransaction& save) override;

private:
  // One point of a sweep or of an impedance stream, as its row's placeholders name it.
  struct Row {
    int frequencyDigits;
    double frequency, phase, realz, imagz, absz, phasez, param0, param1, drive, bias, timeSec;
    std::uint64_t flags, timestamp, counter;
  };
  void writeRow(const Row& values);
  void writeText(const std::string& text);
};

class WriteNodeToZView final : public CoreNodeVisitor {
public:
  WriteNodeToZView(const std::string& directory, std::shared_ptr<ZViewFile> file);

  // Closes the file at the end, also on failure, then reports a failed file.
  void write(const QvNode& node);
  void visit(const qvData<CoreSweeperWave>& node) override;
  void visit(const qvData<CoreImpedanceSample>& node) override;

  template <class T>
  void writeChunks(const qvData<T>& node);

private:
  std::string directory_;
  std::shared_ptr<ZViewFile> file_;
};

class ZViewInterface {
public:
  ZViewInterface(std::string directory, std::string subDirectoryBaseName, std::uint64_t directoryCounter,
                 bool overwrite);

  // Writes every node; returns the largest chunk count among them (0 for an empty tree).
  // Exception (writeFailure) when a file fails; the save is then taken back whole
  // (SaveTransaction), the writer's counts with it.
  std::uint64_t save(const CoreNodeTree& tree);
  std::uint64_t getBytesSaved() const;
  void updateDirectoryCounter(std::uint64_t counter) { directoryCounter_ = counter; }

private:
  std::string directory_;
  std::string subDirectoryBaseName_;
  std::uint64_t directoryCounter_;
  bool overwrite_;
  std::map<std::string, std::shared_ptr<ZViewFile>> files_;
  detail::FileStemRegistry stems_;
};

namespace detail {

// Local date and time of seconds since 1970; std::runtime_error when they cannot be converted.
struct tm localTime(std::uint64_t secondsSinceEpoch);

}  // namespace detail

}  // namespace vornak
