#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "device/types/device_type.hpp"
#include "qvInterface/qvCore/nodes/FileFormatProperties.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeTree.hpp"

namespace vornak::detail {

// One save of a node tree at a time, on a module's background save thread: makes sure the
// save directory exists, numbers the measurement directory (a new one for each plain save, a
// kept one while an autosave runs) and hands the tree to the writer of the file format.
class SaveInterface {
public:
  explicit SaveInterface(std::string sessionDirectoryName);

  // Writer failures (Exception and its kin) are logged at error, the save is lost, and the
  // failure is returned (null when the save went through); a directory that cannot be made or
  // scanned throws.
  std::exception_ptr save(const CoreNodeTree& tree, const std::string& directory, const std::string& fileName,
            const FileFormatProperties& properties, const std::string& hdf5Name, const DeviceType& deviceType);
  // One more than the largest number of a directory "<...><name>_<...digits>" below the
  // session directory, else 0. The name is matched literally, anywhere in the entry's name.
  std::uint64_t getDirectoryCounter(const std::string& name) const;

private:
  void write(const CoreNodeTree& tree, const std::string& fileName, const FileFormatProperties& properties,
             const std::string& hdf5Name, const DeviceType& deviceType);

  std::uint64_t directoryCounter_ = 0;
  std::uint64_t autosaveDirectoryCounter_ = 0;
  std::string currentDirectory_;
  std::string sessionDirectoryName_;
  std::uint64_t fileCounter_ = 0;
  bool autosaveStarted_ = false;
};

}  // namespace vornak::detail
