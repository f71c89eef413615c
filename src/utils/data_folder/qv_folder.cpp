#include "utils/data_folder/qv_folder.hpp"

#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include <boost/date_time/posix_time/conversion.hpp>
#include <boost/filesystem/operations.hpp>

#include "foundation/Exception.hpp"
#include "utils/filesystem/files.hpp"
#include "utils/text/format_time.hpp"

namespace vornak {
namespace {

constexpr const char* companyFolder = "Halvorn";
constexpr const char* productFolder = "Kestro";

// The folder two levels above the running executable (/opt/tool for /opt/tool/bin/prog), or
// empty when the executable's path cannot be read.
std::string installationFolder() {
  char executable[1024];
  const ssize_t length = ::readlink("/proc/self/exe", executable, sizeof executable - 1);
  if (length <= 0) {
    return {};
  }
  boost::system::error_code error;
  const auto path = boost::filesystem::canonical(std::string(executable, length), error);
  if (error || path.parent_path().empty() || path.parent_path().parent_path().empty()) {
    return {};
  }
  return path.parent_path().parent_path().string();
}

std::string homeFolder() {
  if (const char* home = std::getenv("HOME")) {
    return home;
  }
  long bufferSize = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(bufferSize > 0 ? static_cast<std::size_t>(bufferSize) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir) {
    return found->pw_dir;
  }
  QV_THROW(Exception(
      "Could not identify the user directory. Explicit definition of the paths is needed."));
}

}  // namespace

std::string QvFolder::qvFolder(DirectoryType type) {
  switch (type) {
    case Installation:
      if (std::string folder = installationFolder(); !folder.empty()) {
        return folder;
      }
      return homeFolder();
    case UserData:
    case UserSettings:
      return homeFolder();
  }
  QV_THROW(Exception("Unknown directory type."));
}

boost::filesystem::path QvFolder::folderPath(const std::string& base,
                                             const std::string& subPath) const {
  boost::filesystem::path path(base);
  if (base != "/data" && base != "/settings") {
    path /= companyFolder;
  }
  path /= productFolder;
  if (!applicationName_.empty()) {
    path /= applicationName_;
  }
  if (!subPath.empty()) {
    path /= subPath;
  }
  return path;
}

std::string QvFolder::sessionSaveDirectoryName(const std::string& suffix) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_r(&now, &local) == nullptr) {
    throw std::runtime_error("could not convert calendar time to local time");
  }
  return "session_" + utils::formatTime(boost::posix_time::ptime_from_tm(local), true) + "_" +
         (suffix.size() == 1 ? "0" : "") + suffix;
}

bool isDirectoryWriteable(const boost::filesystem::path& dir) {
  return utils::filesystem::canCreateFileForWriting(dir / "Info.txt");
}

void makeDirectories(const boost::filesystem::path& dir) {
  boost::system::error_code error;
  boost::filesystem::create_directories(dir, error);
  if (error) {
    QV_THROW(Exception("Could not create directory '" + dir.string() + "'. " + error.message(),
                       QV_ERROR_FILE));
  }
  if (!isDirectoryWriteable(dir)) {
    QV_THROW(Exception("Could not access directory '" + dir.string() + "'.", QV_ERROR_FILE));
  }
}

}  // namespace vornak
