#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "device/types/device_type.hpp"
#include "qvInterface/qvCore/nodes/FileFormatProperties.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeTree.hpp"

namespace vornak::detail {

// The file writers that module saving hands a tree to, one entry per file format. Each entry
// takes its writer's constructor arguments, then the arguments of the writer's save call,
// writes below `baseDirectory` into the sub-directory "<fileName>_<directoryCounter as %03d>"
// (creating it when needed) and returns the number to add to the file counter. A writer
// fails by throwing Exception (or a class derived from it); the save is then logged and lost.
struct SaveWriters {
  // MATInterfaceWrapper(baseDirectory, fileName, directoryCounter, fileCounter), then save(tree).
  std::function<std::uint64_t(const std::string& baseDirectory, const std::string& fileName,
                              std::uint64_t directoryCounter, std::uint64_t fileCounter, const CoreNodeTree& tree)>
      mat;
  // CSVInterface(baseDirectory, fileName, directoryCounter, fileCounter, separator, flag), then
  // saveWithStructure(tree, locale). The flag is false for module saving.
  std::function<std::uint64_t(const std::string& baseDirectory, const std::string& fileName,
                              std::uint64_t directoryCounter, std::uint64_t fileCounter,
                              const std::string& separator, bool flag, const CoreNodeTree& tree,
                              const std::string& locale)>
      csv;
  // ZViewInterface(baseDirectory, fileName, directoryCounter, plainSave), then save(tree).
  // `plainSave` is false for an autosave.
  std::function<std::uint64_t(const std::string& baseDirectory, const std::string& fileName,
                              std::uint64_t directoryCounter, bool plainSave, const CoreNodeTree& tree)>
      zview;
  // SxmInterface(baseDirectory, fileName, directoryCounter, fileCounter), then save(tree).
  std::function<std::uint64_t(const std::string& baseDirectory, const std::string& fileName,
                              std::uint64_t directoryCounter, std::uint64_t fileCounter, const CoreNodeTree& tree)>
      sxm;
  // HDF5Interface(baseDirectory, fileName, directoryCounter, hdf5Name, deviceType, fileCounter,
  // streaming, structure), then save(tree). `streaming` is true for an autosave.
  std::function<std::uint64_t(const std::string& baseDirectory, const std::string& fileName,
                              std::uint64_t directoryCounter, const std::string& hdf5Name,
                              const DeviceType& deviceType, std::uint64_t fileCounter, bool streaming,
                              FileFormatProperties::FileStructure structure, const CoreNodeTree& tree)>
      hdf5;
};

// The writers built into the library; an entry no writer fills is empty.
SaveWriters makeSaveWriters();

// The writers module saving uses, initially makeSaveWriters(). Tests replace them with
// ScopedSaveWriters; the library itself never does.
SaveWriters currentSaveWriters();

class ScopedSaveWriters {
public:
  explicit ScopedSaveWriters(SaveWriters writers);
  ~ScopedSaveWriters();
  ScopedSaveWriters(const ScopedSaveWriters&) = delete;
  ScopedSaveWriters& operator=(const ScopedSaveWriters&) = delete;

private:
  SaveWriters previous_;
};

}  // namespace vornak::detail
