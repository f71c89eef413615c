/*
 * Keeps parsed XML trees in one process-wide map, keyed by path and stored with a modification
 * time. The first lookup fills the map from the file's folder; later ones parse again only when
 * the file's current time differs from the stored one.
 */
#include "utils/xml_cache/xml_cache.hpp"

#include <ctime>
#include <map>
#include <optional>
#include <sstream>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "foundation/never_destroyed.hpp"
#include "logging/log_record.hpp"
#include "utils/filesystem/files.hpp"

namespace vornak::utils::filesystem {
namespace {

// Comments dropped, whitespace trimmed.
constexpr int cacheReaderFlags = boost::property_tree::xml_parser::no_comments |
                                 boost::property_tree::xml_parser::trim_whitespace;

struct CachedXml {
  boost::property_tree::ptree tree;
  // Empty until a read succeeds, so an entry whose first parse threw is read again on the next
  // call.
  std::optional<std::time_t> lastWriteTime;
};

std::map<boost::filesystem::path, CachedXml>& cache() {
  static auto& entries = neverDestroyed<std::map<boost::filesystem::path, CachedXml>>();
  return entries;
}

void preload(const boost::filesystem::path& path) {
  const auto extension = path.extension();
  const auto folder = path.parent_path();
  // A bare file name has an empty parent path, which stands for the current folder.
  for (const auto& entry : boost::filesystem::directory_iterator(folder.empty() ? "." : folder)) {
    if (entry.path().extension() != extension) {
      continue;
    }
    // Keyed the way callers name files in this folder, so that their lookups hit.
    const auto key = folder / entry.path().filename();
    // A file that fails to parse costs only a warning, so it cannot block the file that was asked
    // for.
    try {
      auto tree = readXml(key, cacheReaderFlags);
      cache()[key] = {std::move(tree), boost::filesystem::last_write_time(key)};
    } catch (const std::exception& e) {
      std::ostringstream quoted;
      quoted << key;
      logging::warning() << "File '" << quoted.str()
                         << "' was not preloaded due to an error: " << e.what();
    }
  }
}

}  // namespace

const boost::property_tree::ptree& readXmlCached(const boost::filesystem::path& path) {
  auto& entries = cache();
  if (entries.empty()) {
    preload(path);
  }
  // Taken before the parse, so a write in between leaves the older time stored and the next call
  // reads again. It throws when the file is gone, even if a tree is cached.
  const std::time_t lastWriteTime = boost::filesystem::last_write_time(path);
  auto [it, inserted] = entries.try_emplace(path);
  CachedXml& cached = it->second;
  if (!inserted && cached.lastWriteTime == lastWriteTime) {
    return cached.tree;
  }
  // Assigned into the existing map node, which does not move, so references handed out earlier
  // stay valid.
  cached.tree = readXml(path, cacheReaderFlags);
  cached.lastWriteTime = lastWriteTime;
  return cached.tree;
}

}  // namespace vornak::utils::filesystem
