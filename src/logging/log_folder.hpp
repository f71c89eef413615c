#pragma once

#include <string>

#include <boost/filesystem/path.hpp>

namespace vornak::logging::detail {

// The explicit log path, or "/tmp/<app>Log_<USER>" ("/tmp/<app>Log" without a usable USER).
boost::filesystem::path chooseLogDirectory(const std::string& appName, const std::string& logPath);

// Creates the folder (mode 0700, missing parents too when asked) and checks that it is a real
// folder of this user: a symbolic link or a folder owned by someone else is refused with a
// message on standard error, because /tmp is shared and log files must not land elsewhere.
bool prepareLogDirectory(const boost::filesystem::path& directory, bool createParents);

// Whether `path` is a regular file (not a link to one) owned by this process's user.
bool isOwnRegularFile(const boost::filesystem::path& path);

// Keeps the 512 newest of this user's regular files named "<app>_..." in the folder.
void enforceMaxLogFilesLimit(const std::string& appName, const boost::filesystem::path& directory);

}  // namespace vornak::logging::detail
