/*
 * Binds each file format to its writer class and keeps the one set of writers that saves use.
 * Readers get a copy of that set under a mutex; ScopedSaveWriters swaps another set in for its own
 * lifetime and then puts the old one back.
 */
#include "modules/common/save_writers.hpp"

#include <mutex>

#include "foundation/never_destroyed.hpp"
#include "qvInterface/qvCore/files/csv/CSVInterface.hpp"
#include "qvInterface/qvCore/files/hdf5/HDF5Interface.hpp"
#include "qvInterface/qvCore/files/mat/MATInterface.hpp"
#include "qvInterface/qvCore/files/sxm/SxmInterface.hpp"
#include "qvInterface/qvCore/files/zview/ZViewInterface.hpp"

namespace vornak::detail {

namespace {

std::mutex writersMutex;

// Hands out a reference to the shared set, so a caller must hold writersMutex for as long as it
// uses it. The set is built on first use.
SaveWriters& writers() {
  static auto& current = neverDestroyed<SaveWriters>(makeSaveWriters());
  return current;
}

}  // namespace

SaveWriters makeSaveWriters() {
  SaveWriters built;
  built.mat = [](const std::string& baseDirectory, const std::string& fileName, std::uint64_t directoryCounter,
                 std::uint64_t fileCounter, const CoreNodeTree& tree) -> std::uint64_t {
    // A new writer object for each call, so it keeps nothing from one save to the next: the
    // numbers to go on from have to be passed in.
    MATInterfaceWrapper writer(baseDirectory, fileName, directoryCounter, fileCounter);
    return writer.save(tree);
  };
  built.csv = [](const std::string& baseDirectory, const std::string& fileName, std::uint64_t directoryCounter,
                 std::uint64_t fileCounter, const std::string& separator, bool flag, const CoreNodeTree& tree,
                 const std::string& locale) -> std::uint64_t {
    CSVInterface writer(baseDirectory, fileName, directoryCounter, fileCounter, separator, flag);
    return writer.saveWithStructure(tree, locale);
  };
  built.zview = [](const std::string& baseDirectory, const std::string& fileName, std::uint64_t directoryCounter,
                   bool plainSave, const CoreNodeTree& tree) -> std::uint64_t {
    ZViewInterface writer(baseDirectory, fileName, directoryCounter, plainSave);
    return writer.save(tree);
  };
  built.sxm = [](const std::string& baseDirectory, const std::string& fileName, std::uint64_t directoryCounter,
                 std::uint64_t fileCounter, const CoreNodeTree& tree) -> std::uint64_t {
    detail::SxmInterface writer(baseDirectory, fileName, directoryCounter, fileCounter);
    return writer.save(tree);
  };
  built.hdf5 = [](const std::string& baseDirectory, const std::string& fileName, std::uint64_t directoryCounter,
                  const std::string& hdf5Name, const DeviceType& deviceType, std::uint64_t fileCounter, bool streaming,
                  FileFormatProperties::FileStructure structure, const CoreNodeTree& tree) -> std::uint64_t {
    HDF5Interface writer(baseDirectory, fileName, directoryCounter, hdf5Name, deviceType, fileCounter, streaming,
                         structure);
    return writer.save(tree);
  };
  return built;
}

SaveWriters currentSaveWriters() {
  // The copy is made under the lock, so a save goes on with the set it got even if another is
  // swapped in meanwhile.
  std::lock_guard lock(writersMutex);
  return writers();
}

ScopedSaveWriters::ScopedSaveWriters(SaveWriters replacement) {
  std::lock_guard lock(writersMutex);
  // If this is the first use, writers() builds the default set before the exchange, so previous_
  // still receives it.
  previous_ = std::exchange(writers(), std::move(replacement));
}

ScopedSaveWriters::~ScopedSaveWriters() {
  std::lock_guard lock(writersMutex);
  // Puts back the set found at construction, so nested replacements must end in reverse order.
  writers() = std::move(previous_);
}

}  // namespace vornak::detail
