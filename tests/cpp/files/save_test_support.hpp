#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_folder.hpp"

namespace vornak::test {

// A temporary folder that is also the home folder, so that the editable templates land there.
class SaveFolderTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (const char* home = std::getenv("HOME")) {
      oldHome_ = home;
      hadHome_ = true;
    }
    ::setenv("HOME", (folder.path() / "home").c_str(), 1);
  }
  void TearDown() override {
    if (hadHome_) {
      ::setenv("HOME", oldHome_.c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

  std::string dir() const { return (folder.path() / "data").string(); }

  TempFolder folder;

private:
  std::string oldHome_;
  bool hadHome_ = false;
};

// Ways to make a file path unwritable for a writer: the name taken by a folder, or a link to a
// device on which every write fails as on a full disk; with the reason a writer gives.
struct BlockedPath {
  const char* name;
  std::function<void(const std::filesystem::path&)> block;
  const char* reason;
};

inline std::vector<BlockedPath> blockedPaths() {
  return {
      {"directory", [](const std::filesystem::path& p) { std::filesystem::create_directories(p); }, "Is a directory"},
      {"full device", [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/full", p); },
       "No space left on device"},
  };
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::vector<std::string> splitLines(const std::string& text, const std::string& end = "\n") {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t next = text.find(end, start);
    if (next == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, next - start));
    start = next + end.size();
  }
  return lines;
}

inline std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
    ++n;
  }
  return n;
}

}  // namespace vornak::test
