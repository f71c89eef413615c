/*
 * Writes one node tree to disk in the format asked for. save() makes the target folder when it
 * changes, write() settles the directory's name and number, and the writer for `properties.format`
 * does the rest. New directory numbers come from what is on disk, where getDirectoryCounter looks
 * for the largest one in use. Between saves the object remembers the folder, the autosave's
 * directory number and the next file number; it has no lock of its own, so saves must reach it one
 * at a time.
 */
#include "modules/common/save_interface.hpp"

#include <algorithm>
#include <limits>
#include <string_view>
#include <vector>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/filesystem.hpp>
#include <boost/regex.hpp>

#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "modules/common/save_writers.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"
#include "utils/data_folder/qv_folder.hpp"
#include "utils/text/text_utils.hpp"
#include "utils/text/xml_escape.hpp"

namespace vornak::detail {

namespace {

// Called in place of an empty writer: calling an empty std::function would throw
// std::bad_function_call, which save() does not turn into a returned failure.
[[noreturn]] void noWriter(const char* format) {
  QV_THROW(Exception(std::string("No ") + format + " file writer is built into this library."));
}

// The name as a literal pattern: a file name may hold characters that mean something to a
// regular expression ("a+b", "scan(").
std::string escapeRegex(const std::string& text) {
  constexpr std::string_view special = R"(\^$.|?*+()[]{})";
  std::string escaped;
  for (char c : text) {
    // "scan(1)" becomes "scan\(1\)", so that the brackets match themselves instead of forming a
    // group.
    if (special.find(c) != std::string_view::npos) {
      escaped += '\\';
    }
    escaped += c;
  }
  return escaped;
}

// One tree per chunk position: the k-th tree holds the k-th chunk of every node that has one.
std::vector<CoreNodeTree> splitByChunk(const CoreNodeTree& tree) {
  std::vector<CoreNodeTree> parts;
  for (const auto& [path, node] : tree) {
    // Each pass moves the node's first chunk out, so the loop ends when the node is empty, and the
    // caller's nodes are emptied too. Nodes with 3 and 1 chunks give three trees: the first holds
    // both nodes, the other two only the longer one.
    for (std::size_t k = 0; !node->empty(); ++k) {
      if (parts.size() <= k) {
        parts.emplace_back();
      }
      auto part = node->copyEmpty();
      parts[k].insert(path, part);
      part->growBy(1);
      part->setLastChunkHeader(node->getLastChunkHeader());
      node->moveFirstChunkData(part);
    }
  }
  return parts;
}

// Whether the tree holds what the ZView writer writes; it passes over every other node.
bool holdsZViewData(const CoreNodeTree& tree) {
  return std::any_of(tree.begin(), tree.end(), [](const auto& entry) {
    const QvNode* node = entry.second.get();
    return (dynamic_cast<const qvData<CoreImpedanceSample>*>(node) != nullptr ||
            dynamic_cast<const qvData<CoreSweeperWave>*>(node) != nullptr) &&
           !node->emptyChunks();
  });
}

}  // namespace

SaveInterface::SaveInterface(std::string sessionDirectoryName)
    : sessionDirectoryName_(std::move(sessionDirectoryName)) {}

std::exception_ptr SaveInterface::save(const CoreNodeTree& tree, const std::string& directory,
                                       const std::string& fileName, const FileFormatProperties& properties,
                                       const std::string& hdf5Name, const DeviceType& deviceType) {
  // Remembered only after makeDirectories has returned, so that a folder that could not be made is
  // tried again by the next save. An empty tree still gets its folder but uses up no directory
  // number.
  if (directory != currentDirectory_) {
    makeDirectories(directory);
    currentDirectory_ = directory;
  }
  if (tree.empty()) {
    return nullptr;
  }
  try {
    write(tree, fileName, properties, hdf5Name, deviceType);
  } catch (const Exception& e) {
    logging::error() << "Error: " << boost::diagnostic_information(e);
    return std::current_exception();
  }
  return nullptr;
}

void SaveInterface::write(const CoreNodeTree& tree, const std::string& fileName,
                          const FileFormatProperties& properties, const std::string& hdf5Name,
                          const DeviceType& deviceType) {
  const std::string base = sessionDirectoryName_.empty()
                               ? currentDirectory_
                               : (boost::filesystem::path(currentDirectory_) / sessionDirectoryName_).string();
  // Settled before the directory search, so that the search and the writer work with the same
  // name. Unescaping comes first, so that text which arrives escaped is not escaped a second time.
  std::string name = fileName;
  xmlUnescape(name);
  xmlEscapeCritical(name);
  sanitizeFilename(name);
  const bool autosave = properties.mode == 2 || properties.mode == 3;
  std::uint64_t number = 0;
  // Mode 3 opens a new directory each time, mode 2 only when no autosave has started yet. If a
  // mode-3 save gets number 4, the mode-2 saves after it keep number 4 until the next mode-3 save.
  if (properties.mode == 2 && autosaveStarted_) {
    name += "_autosave";
    number = autosaveDirectoryCounter_;
  } else if (autosave) {
    // A continuing autosave without a start opens a directory of its own rather than reusing
    // number 0, which may hold an earlier session's files.
    autosaveStarted_ = true;
    // Added before the search, so that autosaves and plain saves are numbered apart:
    // "run_autosave_002" does not match when "run" is looked for.
    name += "_autosave";
    autosaveDirectoryCounter_ = getDirectoryCounter(name);
    number = autosaveDirectoryCounter_;
    fileCounter_ = 0;
  } else {
    directoryCounter_ = getDirectoryCounter(name);
    number = directoryCounter_;
    fileCounter_ = 0;
  }

  const SaveWriters writers = currentSaveWriters();
  switch (properties.format) {
    case 0:
      if (!writers.mat) noWriter("MAT");
      if (!autosave) {
        fileCounter_ += writers.mat(base, name, number, fileCounter_, tree);
      } else {
        // Goes chunk by chunk, moving the file number on by what the writer returns: three chunks
        // starting at number 5, with 1 returned for each, are written with 5, 6 and 7 and leave 8.
        for (const auto& part : splitByChunk(tree)) {
          fileCounter_ += writers.mat(base, name, number, fileCounter_, part);
        }
      }
      break;
    case 1:
      if (!writers.csv) noWriter("CSV");
      fileCounter_ += writers.csv(base, name, number, fileCounter_, properties.csvSeparator, false, tree,
                                  properties.csvLocale);
      break;
    case 2:
      if (!writers.zview) noWriter("ZView");
      // Without this check the writer would pass over every node, and the save would look
      // successful with no file written.
      if (!holdsZViewData(tree)) {
        QV_THROW(QVAPIException("No file was written: a ZView file holds impedance samples or sweeps, and these "
                                "results hold neither. Choose another save/fileformat (mat, csv, sxm or hdf5)."));
      }
      fileCounter_ += writers.zview(base, name, number, !autosave, tree);
      break;
    case 3:
      if (!writers.sxm) noWriter("SXM");
      fileCounter_ += writers.sxm(base, name, number, fileCounter_, tree);
      break;
    case 4:
      if (!writers.hdf5) noWriter("HDF5");
      fileCounter_ += writers.hdf5(base, name, number, hdf5Name, deviceType, fileCounter_, autosave,
                                   properties.structure, tree);
      break;
    default:
      QV_THROW(QVAPIException("Invalid file format: " + std::to_string(properties.format) + "."));
  }
}

std::uint64_t SaveInterface::getDirectoryCounter(const std::string& name) const {
  const boost::filesystem::path folder = sessionDirectoryName_.empty()
                                             ? boost::filesystem::path(currentDirectory_)
                                             : boost::filesystem::path(currentDirectory_) / sessionDirectoryName_;
  if (!boost::filesystem::exists(folder)) {
    return 0;
  }
  // Not anchored at either end: for "scan" both "scan_007" and "myscan_007" count.
  const boost::regex pattern(escapeRegex(name) + "_[0-9]", boost::regex::perl);
  bool found = false;
  std::uint64_t largest = 0;
  for (const auto& entry : boost::filesystem::directory_iterator(folder)) {
    if (!boost::filesystem::is_directory(entry.status())) {
      continue;
    }
    const std::string entryName = entry.path().filename().string();
    if (!boost::regex_search(entryName, pattern)) {
      continue;
    }
    std::size_t start = entryName.size();
    // Walks back over the digits at the end: "scan_012" gives 12, while "scan_1_old" matches the
    // pattern but ends in no digit and is passed over.
    while (start > 0 && entryName[start - 1] >= '0' && entryName[start - 1] <= '9') {
      --start;
    }
    if (start == entryName.size()) {
      continue;
    }
    // A number beyond 64 bits counts as the largest one.
    std::uint64_t value = 0;
    for (std::size_t i = start; i < entryName.size(); ++i) {
      const std::uint64_t digit = static_cast<std::uint64_t>(entryName[i] - '0');
      // Tested before multiplying, since unsigned arithmetic would wrap silently and let a huge
      // number pass for a small one. At 1844674407370955161 a further digit 6 no longer fits.
      if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        value = std::numeric_limits<std::uint64_t>::max() - 1;
        break;
      }
      value = value * 10 + digit;
    }
    largest = found ? std::max(largest, value) : value;
    found = true;
  }
  // `found` tells "no such directory" from "the largest is 0": none gives 0, "scan_000" alone
  // gives 1. Gaps are not filled, so 000 and 002 give 3.
  return found ? largest + 1 : 0;
}

}  // namespace vornak::detail
