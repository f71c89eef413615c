#pragma once

#include <string>

#include <boost/filesystem/path.hpp>

namespace vornak {

// Where the files the system creates on the user's machine go: base folder / company folder /
// product folder / application folder / sub-folder.
class QvFolder {
public:
  enum DirectoryType {
    UserData = 0,      // module save folders, compiler output: the home folder
    UserSettings = 1,  // device settings: the home folder
    Installation = 2,  // two levels above the running executable, else the home folder
  };

  explicit QvFolder(std::string applicationName) : applicationName_(std::move(applicationName)) {}

  // The base folder of a kind. Throws Exception "Unknown directory type." for another value,
  // and when no home folder can be found.
  static std::string qvFolder(DirectoryType type);
  // base/Halvorn/Kestro/<application>/<subPath>; the company folder is left out under the
  // shared folders "/data" and "/settings". Empty parts are left out.
  boost::filesystem::path folderPath(const std::string& base, const std::string& subPath) const;
  // "session_YYYYMMDD_HHMMSS_" and the suffix, a one-character suffix padded with "0".
  static std::string sessionSaveDirectoryName(const std::string& suffix);

private:
  std::string applicationName_;
};

// Whether a file can be created in the folder; leaves nothing behind.
bool isDirectoryWriteable(const boost::filesystem::path& dir);
// Creates the folder with its missing parents and checks that it is writable; throws
// Exception with QV_ERROR_FILE when either fails. An existing folder is no error.
void makeDirectories(const boost::filesystem::path& dir);

}  // namespace vornak
