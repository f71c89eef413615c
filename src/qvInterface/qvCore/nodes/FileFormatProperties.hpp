#pragma once

#include <cstdint>
#include <string>

namespace vornak {

// How and where a node tree is to be saved. Node data only carries it along with the streaming
// transitions of a recording; the savers read it.
struct FileFormatProperties {
  enum FileStructure : std::int32_t {};

  std::int32_t format = 0;  // 0 MAT, 1 CSV, 2 ZView, 3 SXM, 4 HDF5
  std::string csvSeparator;
  std::string csvLocale;
  std::string directory;
  std::int32_t mode = 0;
  FileStructure structure{};  // HDF5 file layout
};

}  // namespace vornak
