#include "utils/filesystem/browse_to.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include <boost/filesystem/operations.hpp>

extern char** environ;

namespace vornak::utils::filesystem {
namespace {

bool pathExists(const boost::filesystem::path& path) {
  boost::system::error_code error;
  return boost::filesystem::exists(path, error);
}

// The path travels as one argument vector entry, never through a shell, so no character in it
// can change what runs.
bool runOpener(const std::string& folder) {
  char opener[] = "xdg-open";
  std::string argument = folder;
  char* argv[] = {opener, argument.data(), nullptr};
  pid_t child = 0;
  if (::posix_spawnp(&child, opener, nullptr, nullptr, argv, environ) != 0) {
    return false;
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool browseTo(std::string path) {
  if (path.empty()) {
    return false;
  }
  boost::filesystem::path target = path;
  while (target.has_parent_path() && !pathExists(target)) {
    target = target.parent_path();
  }
  if (!pathExists(target)) {
    return false;
  }
  boost::system::error_code error;
  if (!boost::filesystem::is_directory(target, error)) {
    target = target.parent_path();
  }
  // Absolute, so that a folder whose name starts with "-" is not taken for an option.
  return runOpener(boost::filesystem::absolute(target).string());
}

}  // namespace vornak::utils::filesystem
