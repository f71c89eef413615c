#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace vornak::test {

// Where a test writes its images and dumps. With VORNAK_KEEP_IMAGES set they go to that folder
// (under `sub` when given) and stay there, so that the Python readers can check them;
// otherwise they go to a folder of this process under the temporary directory, which is
// removed with everything in it when the test ends.
class ScratchFolder {
public:
  explicit ScratchFolder(const std::string& prefix, const std::string& sub = "") {
    if (const char* keep = std::getenv("VORNAK_KEEP_IMAGES")) {
      path_ = sub.empty() ? std::filesystem::path(keep) : std::filesystem::path(keep) / sub;
    } else {
      owned_ = std::filesystem::temp_directory_path() / (prefix + "_" + std::to_string(::getpid()));
      path_ = sub.empty() ? owned_ : owned_ / sub;
    }
    if (!sub.empty()) {
      std::filesystem::remove_all(path_);
    }
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    if (!owned_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(owned_, ignored);
    }
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
  std::filesystem::path owned_;
};

}  // namespace vornak::test
