#include "logging/log_history.hpp"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>
#include <locale>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "logging/logger_core.hpp"

namespace vornak::logging {
namespace {

constexpr std::size_t maxHistoryFiles = 5;

struct LogFile {
  boost::filesystem::path path;
  std::time_t lastWriteTime;
};

bool startsWithIgnoringCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) {
    return false;
  }
  const std::locale locale;
  return std::equal(prefix.begin(), prefix.end(), text.begin(), [&](char a, char b) {
    return std::toupper(a, locale) == std::toupper(b, locale);
  });
}

// Oldest first; equal times keep directory order.
std::vector<LogFile> listLogFiles(const boost::filesystem::path& directory, const std::string& appName) {
  std::vector<LogFile> files;
  boost::system::error_code error;
  for (boost::filesystem::directory_iterator it(directory, error), end; !error && it != end;
       it.increment(error)) {
    const auto& path = it->path();
    // Log files are read, like they are written, without following links.
    if (!startsWithIgnoringCase(path.filename().string(), appName) ||
        !boost::filesystem::is_regular_file(boost::filesystem::symlink_status(path, error))) {
      error.clear();
      continue;
    }
    const std::time_t time = boost::filesystem::last_write_time(path, error);
    if (!error) {
      files.push_back({path, time});
    }
    error.clear();
  }
  std::stable_sort(files.begin(), files.end(), [](const LogFile& a, const LogFile& b) {
    return a.lastWriteTime < b.lastWriteTime;
  });
  return files;
}

// A file that cannot be read gives nothing and so counts as empty.
std::string readFile(const boost::filesystem::path& path) {
  std::ifstream in(path.string(), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void appendWithCrLf(const std::string& text, std::string& content) {
  for (const char c : text) {
    if (c == '\n') {
      content += '\r';
    }
    content += c;
  }
}

}  // namespace

std::string getLogHistory(unsigned maxChars) {
  const std::string appName = detail::lastAppName();
  const auto directory = detail::findLogDirectory(appName, detail::lastLogPath());
  if (directory.empty()) {
    return {};
  }
  detail::core().flush();

  const auto files = listLogFiles(directory, appName);
  // Each chosen file is read once: its size decides whether an older one is needed.
  std::vector<std::string> chosen;  // newest first
  std::uintmax_t total = 0;
  for (auto it = files.rbegin(); it != files.rend(); ++it) {
    chosen.push_back(readFile(it->path));
    if (chosen.size() >= maxHistoryFiles) {
      break;
    }
    total += chosen.back().size();
    if (total > maxChars) {
      break;
    }
  }

  const std::string header = "(All log files for " + appName +
                             " can be found here: " + directory.string() + ")\r\n\r\n";
  std::string content;
  for (auto it = chosen.rbegin(); it != chosen.rend(); ++it) {
    appendWithCrLf(*it, content);
  }
  const std::size_t limit = std::max<std::size_t>(maxChars, header.size());
  if (header.size() + content.size() <= limit) {
    return header + content;
  }
  std::string tail = content.substr(content.size() - (limit - header.size()));
  // Start at a whole line; a tail without any line break is kept as it is.
  const auto lineEnd = tail.find("\r\n");
  if (lineEnd != std::string::npos) {
    tail.erase(0, lineEnd + 2);
  }
  return header + tail;
}

}  // namespace vornak::logging
