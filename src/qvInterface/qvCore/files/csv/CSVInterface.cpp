/*
 * Saves a node tree as CSV by walking its nodes, keeping one CSVFile per path across saves, and
 * letting a visitor write each node's chunks into the file. The files add their entries to one
 * shared property tree, which is then written as structure.xml. Each save runs inside a
 * SaveTransaction that the writer and its files join before they change anything, so that a
 * failure can restore counts and entries along with the files. Closing a structure period resets
 * the per-file counts and empties the tree, so it has to come after the structure file is written.
 */
#include "qvInterface/qvCore/files/csv/CSVInterface.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"
#include "utils/numbers/save_file_names.hpp"
#include "utils/scope_exit.hpp"

namespace vornak {

CSVInterface::CSVInterface(std::string directory, std::string baseName, std::uint64_t directoryCounter,
                           std::uint64_t chunkNumberOffset, std::string separator, bool overwrite)
    : directory_(std::move(directory)), baseName_(std::move(baseName)), directoryCounter_(directoryCounter),
      chunkNumberOffset_(chunkNumberOffset), separator_(std::move(separator)), overwrite_(overwrite) {}

// Safe to repeat: put replaces a value already at the path, so a second save in the same period
// refreshes the date instead of adding a second header.
void CSVInterface::addQVHeader() {
  structureTree_.put("root.header.version", "1");
  structureTree_.put("root.header.date",
                     boost::posix_time::to_simple_string(boost::posix_time::second_clock::local_time()));
  structureTree_.put("root.header.sessionID", "sessionID");
  structureTree_.put("root.header.author", author_);
  structureTree_.put("root.header.description", description_);
}

std::uint64_t CSVInterface::save(const CoreNodeTree& tree, const std::string& locale) {
  SaveTransaction save;
  const std::uint64_t largest = saveInto(save, tree, locale);
  // The structure file of the period so far, with the data files it describes; a save that
  // wrote no file (an empty tree) has no folder for it.
  const std::string folder = directory_ + "/" + makeSubDirectoryName(baseName_, directoryCounter_);
  // With an error code the test does not throw; a folder that cannot be examined counts as absent
  // and the save still commits its data.
  boost::system::error_code error;
  const bool written = boost::filesystem::is_directory(folder, error);
  if (written) {
    writeStructureXML(save, folder);
  }
  save.commit();
  // Set only after the commit, because until then the structure file is not in place. If the
  // folder was absent this stays true, and closeStructureXML tries the write later.
  structurePending_ = !written;
  return largest;
}

void CSVInterface::closeStructureXML() {
  // Every save wrote the structure file of the period so far with its data. Writing it again
  // here, in a save of its own, could put it beside the data of another save of the same name
  // that came in between; only a period that no structure file shows yet is written now.
  SaveTransaction save;
  closeStructureInto(save, structurePending_);
  save.commit();
}

// Unlike save, this requests the structure file without testing for the folder first, and it ends
// the period, so the next save starts with an empty tree and reset counts.
std::uint64_t CSVInterface::saveWithStructure(const CoreNodeTree& tree, const std::string& locale) {
  SaveTransaction save;
  const std::uint64_t largest = saveInto(save, tree, locale);
  closeStructureInto(save, true);
  save.commit();
  return largest;
}

// Registers the writer once per transaction. saveWithStructure gets here twice, through saveInto
// and closeStructureInto; a second registration would take its snapshot from state the save had
// already changed. Clearing save_ at the end matters because a later transaction may sit at the
// same stack address and would otherwise be taken for one already joined.
void CSVInterface::joinSave(SaveTransaction& save) {
  if (save_ == &save) {
    return;
  }
  save_ = &save;
  save.onEnd([this] { save_ = nullptr; });
  // A save that fails is taken back whole: its files as they were before, and the counts and
  // structure entries with them, so that the next save goes on from there.
  save.onRollBack([this, structure = structureTree_, pending = structurePending_] {
    // Assigns into the existing tree because every CSVFile holds a reference to it.
    structureTree_ = structure;
    structurePending_ = pending;
  });
}

std::uint64_t CSVInterface::saveInto(SaveTransaction& save, const CoreNodeTree& tree, const std::string& locale) {
  // Must come before the next two statements, since the snapshot has to hold the pending flag and
  // the tree as they were before this save.
  joinSave(save);
  structurePending_ = true;
  addQVHeader();
  std::uint64_t largest = 0;
  for (const auto& [path, node] : savedNodes(tree)) {
    auto found = files_.find(path);
    if (found == files_.end()) {
      auto file = std::make_shared<CSVFile>(path, directory_, baseName_, structureTree_);
      file->setStemTag(stems_.claim(path, file->fileStem()));
      found = files_.emplace(path, std::move(file)).first;
    }
    auto& file = found->second;
    file->joinSave(save);
    // The CSVFile outlives a single save, so settings that may have changed in between, such as
    // the separator, locale or directory counter, are handed over again each time.
    file->separator = separator_;
    file->setLocale(locale);
    file->overwrite = overwrite_;
    CSVNodeVisitor visitor(directory_, file);
    file->setDirectoryCounter(directoryCounter_);
    file->incrementChunkCount(chunkNumberOffset_);
    visitor.write(*node);
    largest = std::max<std::uint64_t>(largest, node->size());
  }
  return largest;
}

void CSVInterface::closeStructureInto(SaveTransaction& save, bool write) {
  joinSave(save);
  // Includes files whose nodes were not in this save, because the reset below changes the counts
  // of every file in the map.
  for (auto& [path, file] : files_) {
    file->joinSave(save);
  }
  if (write) {
    writeStructureXML(save, directory_ + "/" + makeSubDirectoryName(baseName_, directoryCounter_));
  }
  for (auto& [path, file] : files_) {
    file->resetChunks();
    file->resetByteCounter();
  }
  structureTree_.clear();
  addQVHeader();
  structurePending_ = false;
}

// Runs in its own transaction and does not join the writer to it: the tree is only read, so there
// is no writer state to restore. The pending flag stays as it was.
void CSVInterface::writeStructureXML(const std::string& directory) {
  SaveTransaction save;
  writeStructureXML(save, directory);
  save.commit();
}

// A missing directory is logged and skipped without an exception, so the caller carries on. A file
// that cannot be opened, written or closed throws.
void CSVInterface::writeStructureXML(SaveTransaction& save, const std::string& directory) {
  if (!boost::filesystem::exists(directory)) {
    logging::error() << "Directory to write structure.xml does not exist: " << directory;
    return;
  }
  const std::string path = directory + "/structure.xml";
  std::ofstream out(save.writeTo(path, false), std::ios::out | std::ios::trunc);
  // Copied at once, since later calls may overwrite errno before the message is built.
  int error = errno;
  if (out.is_open()) {
    try {
      boost::property_tree::write_xml(out, structureTree_,
                                      boost::property_tree::xml_writer_make_settings<std::string>(' ', 2, "utf-8"));
      out.close();
    } catch (const boost::property_tree::xml_parser_error&) {
      // The writer says no more than "write error" of a stream that failed.
    }
    error = errno;
  }
  // A failed open or close leaves the stream in a failed state. When write_xml throws, close is
  // skipped, so a stream that is still open also means failure.
  if (!out || out.is_open()) {
    QV_THROW(Exception(writeFailure(path, error)));
  }
}

// Counts every path seen so far, including those absent from the latest save.
std::uint64_t CSVInterface::getBytesSaved() const {
  std::uint64_t total = 0;
  for (const auto& [path, file] : files_) {
    total += file->getBytesSaved();
  }
  return total;
}

CSVNodeVisitor::CSVNodeVisitor(const std::string& directory, std::shared_ptr<CSVFile> file)
    : directory_(directory), file_(std::move(file)) {}

void CSVNodeVisitor::write(const QvNode& node) {
  // The file may have been created under an earlier directory, as setDirectory can move the writer
  // between saves.
  file_->directory = directory_;
  {
    // The inner scope makes both files close before the failure check below, and also when accept
    // throws.
    utils::ScopeExit closeFiles([file = file_] {
      file->closeHeader();
      file->close();
    });
    node.accept(*this);
  }
  file_->throwIfWriteFailed();
}

template <class T>
void CSVNodeVisitor::writeChunks(const qvData<T>& node, bool writeLastValue) {
  auto& file = *file_;
  file.createSubDirectory();
  // Only scope waves use this flag, to choose between write and writeOld and to pick their
  // structure entry.
  const bool layout = node.isTimestamped();
  for (const auto& chunk : node) {
    if (file.writeFailed()) {
      // Lines written after a failure would be lost; the caller reports the file.
      return;
    }
    if (!chunk->data.empty()) {
      file.open(false);
      std::uint64_t n = 0;
      for (const auto& value : chunk->data) {
        file.writeData(value, layout);
        file.updateBytesWritten();
        ++n;
      }
      file.addChunkSize(n);
      if (node.isChunked()) {
        file.openHeader();
        file.addChunkInfo(n, chunk->continuousTime, chunk->header);
      }
      // An empty chunk can still yield one line holding the node's last value, but only while
      // lastValueWritten is unset. Chunks of 3, 0 and 0 values, with the flag unset at the start,
      // record sizes 3 and 1 and raise the chunk count by 2; the third adds nothing. This line
      // gets no chunk information row.
      file.incrementChunkCount(1);
    } else if (writeLastValue && !file.lastValueWritten) {
      file.open(false);
      file.writeData(node.getLast(), layout);
      file.updateBytesWritten();
      file.lastValueWritten = true;
      file.addChunkSize(1);
      file.incrementChunkCount(1);
    }
  }
  if constexpr (std::is_same_v<T, CoreScopeWave>) {
    file.writeStructure(CsvTypeTag<T>{}, layout);
  } else {
    file.writeStructure(CsvTypeTag<T>{});
  }
}

// Plain strings, integers, doubles and complex values pass true, so an empty chunk can still
// record the current value; samples, waves, vectors, tree changes and replies pass false and write
// nothing for it.
void CSVNodeVisitor::visit(const qvData<CoreString>& node) { writeChunks(node, true); }
void CSVNodeVisitor::visit(const qvData<std::string>& node) { writeChunks(node, true); }
void CSVNodeVisitor::visit(const qvData<CoreInteger>& node) { writeChunks(node, true); }
void CSVNodeVisitor::visit(const qvData<std::uint64_t>& node) { writeChunks(node, true); }
void CSVNodeVisitor::visit(const qvData<CoreDemodSample>& node) { writeChunks(node, false); }
void CSVNodeVisitor::visit(const qvData<CoreAuxInSample>& node) { writeChunks(node, false); }
void CSVNodeVisitor::visit(const qvData<CoreDioSample>& node) { writeChunks(node, false); }
void CSVNodeVisitor::visit(const qvData<CoreDouble>& node) { writeChunks(node, true); }
void CSVNodeVisitor::visit(const qvData<CoreComplex>& node) { writeChunks(node, true); }
void CSVNodeVisitor::visit(const qvData<CorePwaWave>& node) { writeChunks(node, false); }
void CSVNodeVisitor::visit(const qvData<CoreScopeWave>& node) { writeChunks(node, false); }
void CSVNodeVisitor::visit(const qvData<CoreTreeChange>& node) { writeChunks(node, false); }
void CSVNodeVisitor::visit(const qvData<CoreSweeperWave>& node) { writeChunks(node, false); }
void CSVNodeVisitor::visit(const qvData<CoreSpectrumWave>& node) { writeChunks(node, false); }
void CSVNodeVisitor::visit(const qvData<CoreAdvisorWave>& node) { writeChunks(node, false); }
void CSVNodeVisitor::visit(const qvData<CoreAsyncReply>& node) { writeChunks(node, false); }
void CSVNodeVisitor::visit(const qvData<CoreVectorData>& node) { writeChunks(node, false); }
void CSVNodeVisitor::visit(const qvData<CoreImpedanceSample>& node) { writeChunks(node, false); }
void CSVNodeVisitor::visit(const qvData<CoreCounterSample>& node) { writeChunks(node, false); }
void CSVNodeVisitor::visit(const qvData<CoreTriggerSample>& node) { writeChunks(node, false); }

}  // namespace vornak
