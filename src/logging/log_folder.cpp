/*
 * Chooses the folder for log files, checks that it may be used, and trims surplus files in it. The
 * checks look at the path entry itself through lstat, never at what a link points to. Refusals are
 * written to standard error, not to the log.
 */
#include "logging/log_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "logging/log_file_backend.hpp"

namespace vornak::logging::detail {
namespace {

// USER ends up inside a path; a value that could leave /tmp is not a user name.
const char* usableUserName() {
  const char* user = std::getenv("USER");
  if (user == nullptr) {
    return nullptr;
  }
  const std::string_view name = user;
  // Any ".." is refused, even inside a name such as "a..b"; the caller then falls back to the
  // folder name without a user.
  if (name.find('/') != std::string_view::npos || name.find("..") != std::string_view::npos) {
    std::cerr << "Warning: Ignoring the user name '" << name
              << "' for the log directory: it contains '/' or '..'." << std::endl;
    return nullptr;
  }
  return user;
}

std::string withoutTrailingSlashes(std::string path) {
  // The size test keeps the root: "/tmp/x//" becomes "/tmp/x", but "/" stays.
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  return path;
}

}  // namespace

boost::filesystem::path chooseLogDirectory(const std::string& appName, const std::string& logPath) {
  if (!logPath.empty()) {
    return logPath;
  }
  const char* user = usableUserName();
  return boost::filesystem::path("/tmp") /
         (user != nullptr ? appName + "Log_" + user : appName + "Log");
}

bool prepareLogDirectory(const boost::filesystem::path& directory, bool createParents) {
  // A trailing slash would make lstat look through a symbolic link.
  const std::string path = withoutTrailingSlashes(directory.string());
  if (path.empty()) {
    return false;
  }
  if (createParents) {
    const auto parent = boost::filesystem::path(path).parent_path();
    boost::system::error_code ignored;  // a failure here shows as a failing mkdir below
    if (!parent.empty()) {
      boost::filesystem::create_directories(parent, ignored);
    }
  }
  // Creating first and accepting EEXIST avoids a gap between looking and creating. Whatever
  // already has the name, even a plain file, goes through the same checks as a new folder. Without
  // createParents a missing parent fails here.
  if (::mkdir(path.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
    return false;
  }
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return false;
  }
  if (S_ISLNK(info.st_mode)) {
    std::cerr << "Warning: Refusing log directory " << directory
              << ": it is a symbolic link." << std::endl;
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    return false;
  }
  if (info.st_uid != ::geteuid()) {
    std::cerr << "Warning: Refusing log directory " << directory
              << ": it is owned by another user." << std::endl;
    return false;
  }
  // Another user who can write there can plant links under the names of our log files.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    std::cerr << "Warning: Refusing log directory " << directory
              << ": other users can write to it." << std::endl;
    return false;
  }
  return true;
}

bool isOwnRegularFile(const boost::filesystem::path& path) {
  struct stat info {};
  // A path that does not exist gives false, like one of another type or owner.
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
}

void enforceMaxLogFilesLimit(const std::string& appName, const boost::filesystem::path& directory) {
  const std::string prefix = appName + "_";
  struct LogFile {
    boost::filesystem::path path;
    std::time_t lastWriteTime;
  };
  std::vector<LogFile> files;
  // The calls in this function use the throwing overloads, so an unreadable folder or a file
  // vanishing midway reaches the caller as an exception.
  for (const auto& entry : boost::filesystem::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name.compare(0, prefix.size(), prefix) == 0 && isOwnRegularFile(entry.path())) {
      files.push_back({entry.path(), boost::filesystem::last_write_time(entry.path())});
    }
  }
  // Also keeps the iterator arithmetic below within the vector.
  if (files.size() <= maxLogFiles) {
    return;
  }
  std::sort(files.begin(), files.end(), [](const LogFile& a, const LogFile& b) {
    return a.lastWriteTime > b.lastWriteTime;
  });
  // Sorted newest first, so with 515 files the entries 512 to 514, the three oldest, are removed.
  for (auto it = files.begin() + maxLogFiles; it != files.end(); ++it) {
    boost::filesystem::remove(it->path);
  }
}

}  // namespace vornak::logging::detail
