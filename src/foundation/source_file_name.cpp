#include <string>
#include <string_view>

#include "build_info.hpp"
#include "foundation/source_file_name.hpp"

namespace vornak::logging {
namespace {

// The compiler records names relative to the build directory ("../../src/x.cpp"); each parent
// component climbs one level up from there.
// Nothing here has a destructor: a worker thread may still describe an exception while the
// process ends and its statics go.
std::string makeFromBinaryDir(const std::string& file) {
  constexpr std::string_view parent = "..";
  const std::string_view binaryDir = build::binaryDir;
  if (file.compare(0, parent.size(), parent) != 0) {
    return std::string(binaryDir) + "/" + file;
  }
  std::string base(binaryDir.substr(0, binaryDir.rfind('/')));
  std::string::size_type last = 0;
  for (auto found = file.find(parent, 1); found != std::string::npos;
       found = file.find(parent, found + 1)) {
    base.erase(base.rfind('/') == std::string::npos ? 0 : base.rfind('/'));
    last = found;
  }
  return base + file.substr(last + parent.size());
}

}  // namespace

std::string makeCanonicalSourceFileName(const std::string& file) {
  if (file.at(0) == '/' || file.at(1) == ':') {
    return file;
  }
  return makeFromBinaryDir(file);
}

}  // namespace vornak::logging
