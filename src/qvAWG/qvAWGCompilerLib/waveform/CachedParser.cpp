/*
 * Keeps parsed waves on disk as one ELF file per digest and decode class, beside a serialized
 * index that records each entry's size and last use. The constructor loads that index and trims it
 * to the size limit. A caller asks getCachedFile first and, when the result is empty, parses the
 * source and hands the samples to cacheFile, which makes room through removeOldFiles. index_ and
 * totalSize_ have to change together, since eviction trusts the sum. Data files and the index are
 * written under a temporary name and then renamed, so a reader does not meet a half-written one.
 */
#include "qvAWG/qvAWGCompilerLib/waveform/CachedParser.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <new>

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/text_iarchive.hpp>
#include <boost/archive/text_oarchive.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/utility.hpp>
#include <boost/serialization/vector.hpp>

#include "logging/log_record.hpp"
#include "qvAWG/qvAWGCompilerLib/elf/ElfReader.hpp"
#include "qvAWG/qvAWGCompilerLib/elf/ElfWriter.hpp"
#include "qvAWG/qvAWGUtils/WaveEncoding.hpp"

namespace vornak {

namespace fs = std::filesystem;

namespace {

// Must stay a single character: cacheFile stores exactly one byte of it, while cacheFileOutdated
// compares the whole section with the whole string.
constexpr const char* kCacheFormat = "3";

std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A name next to `target` that no other writer of the same directory uses at the same time.
fs::path temporaryFor(const fs::path& target) {
  static std::uint64_t counter = 0;
  // Staying in the target's own directory keeps the later rename on one file system. For the
  // target "index", process 812 and the first call this gives ".tmp-index-812-1".
  return target.parent_path() / (".tmp-" + target.filename().string() + "-" +
                                 std::to_string(::getpid()) + "-" + std::to_string(++counter));
}

std::string sectionText(const ElfReader::Section& section) {
  return std::string(section.bytes.begin(), section.bytes.end());
}

}  // namespace

// Stamps the entry with the current time. The in-use flag is not serialized, so entries read back
// from the index start as unused and can be evicted.
CachedParser::CacheEntry::CacheEntry(std::string source, std::string cache, std::uint64_t bytes,
                                     Hash digest, bool used)
    : sourcePath(std::move(source)),
      cachePath(std::move(cache)),
      size(bytes),
      timeStamp(now()),
      hash(std::move(digest)),
      inUse(used) {}

CachedParser::CachedParser(std::uint64_t maxSize, fs::path cacheDir)
    : enabled_(maxSize != 0), maxSize_(maxSize), cacheDir_(std::move(cacheDir)) {
  if (!enabled_) {
    return;
  }
  std::error_code error;
  // Creates the last path level only; the parent directory must already exist.
  fs::create_directory(cacheDir_, error);
  if (error && !fs::exists(cacheDir_)) {
    logging::warning() << "Couldn't create waveform cache directory: " << error.message() << " ("
                       << error.category().name() << ":" << error.value() << ")";
    enabled_ = false;
    return;
  }
  indexFile_ = cacheDir_ / "index";
  loadCacheIndex();
}

fs::path CachedParser::dataPath(const Hash& hash) const {
  return cacheDir_ / ("csv" + util::wave::hash2str(hash) + ".wave");
}

void CachedParser::loadCacheIndex() {
  if (!enabled_) {
    return;
  }
  try {
    std::ifstream in(indexFile_, std::ios::binary);
    if (in) {
      try {
        boost::archive::text_iarchive archive(in);
        archive >> index_;
      } catch (const boost::archive::archive_exception&) {
        cleanCache();
        return;
      } catch (const std::ios_base::failure&) {
        cleanCache();
        return;
      }
    }
    // The total is not stored but summed up from the entries, on top of totalSize_, which must
    // therefore be 0 on entry.
    for (auto& [key, entry] : index_) {
      // An entry whose key and digest disagree cannot be trusted to name its data file.
      entry.hash = key;
      totalSize_ += entry.size;
    }
    // The limit may be smaller than the one the index was written under.
    if (totalSize_ > maxSize_) {
      removeOldFiles();
    }
  } catch (const std::bad_alloc&) {
    cleanCache();
  }
}

void CachedParser::saveCacheIndex() {
  if (!enabled_ || index_.empty()) {
    return;
  }
  try {
    const fs::path temporary = temporaryFor(indexFile_);
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      if (!out) {
        return;
      }
      boost::archive::text_oarchive archive(out);
      archive << index_;
      // Flushing before the test brings out write errors that buffering would still hide, so a
      // truncated index does not replace the good one.
      out.flush();
      if (!out) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return;
      }
    }
    std::error_code error;
    fs::rename(temporary, indexFile_, error);
    if (error) {
      fs::remove(temporary, error);
    }
  } catch (const std::bad_alloc&) {
    enabled_ = false;
  }
}

// Deletes everything below the cache directory, whoever wrote it, and invalidates every iterator
// into index_.
void CachedParser::cleanCache() {
  index_.clear();
  totalSize_ = 0;
  std::error_code ignored;
  fs::remove_all(cacheDir_, ignored);
  fs::create_directory(cacheDir_, ignored);
}

CachedParser::Hash CachedParser::keyOf(const Hash& hash, DecodeClass decodeClass) {
  // The two decode classes of one file are two results. The 16-bit class keeps the plain
  // digest, so caches written before the class took part in the key stay valid.
  Hash key = hash;
  if (decodeClass != DECODE_WORD16) {
    // A digest {7, 9} stays {7, 9} for the 16-bit class and becomes {7, 9, 1} for the 18-bit
    // class.
    key.push_back(static_cast<std::uint32_t>(decodeClass));
  }
  return key;
}

void CachedParser::dropEntry(std::map<Hash, CacheEntry>::iterator entry) {
  const fs::path path = dataPath(entry->first);
  std::error_code error;
  // A data file that cannot be deleted stays behind as an orphan; the lookup goes on.
  if (!fs::remove(path, error) && error) {
    logging::warning() << "Couldn't remove waveform cache file " << path.string() << ": "
                       << error.message();
  }
  // Clamped because the sizes are unsigned: taking 150 from a total of 100 gives 0 instead of
  // wrapping around.
  totalSize_ -= std::min(totalSize_, entry->second.size);
  index_.erase(entry);
}

// Evicts unused entries, least recently used first, until the total fits, and returns whether it
// does. With a limit of 100 and sizes 40, 50 and 30 from oldest to newest, dropping the 40 leaves
// 80 and ends the walk.
bool CachedParser::removeOldFiles() {
  // Works on copies, because dropEntry erases from index_ during the walk.
  std::vector<CacheEntry> entries;
  entries.reserve(index_.size());
  for (const auto& [key, entry] : index_) {
    entries.push_back(entry);
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const CacheEntry& a, const CacheEntry& b) { return a.timeStamp < b.timeStamp; });
  for (const auto& entry : entries) {
    if (totalSize_ <= maxSize_) {
      break;
    }
    // An entry in use stays, and the walk goes on to the next unused one.
    if (entry.inUse) {
      continue;
    }
    const auto found = index_.find(entry.hash);
    if (found != index_.end()) {
      dropEntry(found);
    }
  }
  saveCacheIndex();
  return totalSize_ <= maxSize_;
}

void CachedParser::cacheFile(const std::string& sourcePath, const Hash& hash,
                             std::int32_t channels, const std::vector<std::uint8_t>& markerBits,
                             std::uint32_t playConfig, const std::vector<double>& samples,
                             const std::vector<std::uint8_t>& markers, DecodeClass decodeClass) {
  if (!enabled_ || hash.empty()) {
    return;
  }
  const Hash key = keyOf(hash, decodeClass);
  // The old result goes first, or its size would be counted along with the new one.
  if (const auto replaced = index_.find(key); replaced != index_.end()) {
    dropEntry(replaced);
  }
  const fs::path target = dataPath(key);
  const fs::path temporary = temporaryFor(target);
  ElfWriter writer(3);
  writer.addData(kCacheFormat, 1, ".format");
  writer.addData(sourcePath.data(), sourcePath.size(), ".file_name");
  writer.addData(&channels, sizeof channels, ".channels");
  writer.addData(markerBits.data(), markerBits.size(), ".marker_bits");
  writer.addData(samples.data(), samples.size() * sizeof(double), ".data");
  writer.addData(markers.data(), markers.size(), ".marker");
  const std::string config = std::to_string(playConfig);
  writer.addData(config.data(), config.size(), ".config");
  const std::string decode = std::to_string(static_cast<std::int32_t>(decodeClass));
  writer.addData(decode.data(), decode.size(), ".decode");
  std::error_code error;
  const auto discard = [&] { fs::remove(temporary, error); };
  if (!writer.writeFile(temporary.string())) {
    discard();
    return;
  }
  // The limit counts what the data files take on disk.
  const std::uint64_t size = fs::file_size(temporary, error);
  if (error) {
    discard();
    return;
  }
  // Counted before evicting, so that room is made for the new file too. It is not in index_ yet
  // and so cannot be evicted itself. With a limit of 100, a total of 80 and a new 30, at least 10
  // must go.
  totalSize_ += size;
  // Eviction fails when entries in use fill the space; the new result is then given up, but
  // entries already dropped stay dropped.
  if (totalSize_ > maxSize_ && !removeOldFiles()) {
    totalSize_ -= size;
    discard();
    return;
  }
  fs::rename(temporary, target, error);
  if (error) {
    totalSize_ -= size;
    discard();
    return;
  }
  // Entered only once the data file has its final name, and marked in use so that later evictions
  // by this object pass it over.
  index_[key] = CacheEntry(sourcePath, target.string(), size, key, true);
  saveCacheIndex();
}

bool CachedParser::cacheFileOutdated(const std::string& cachePath, DecodeClass decodeClass) const {
  try {
    const ElfReader reader(cachePath);
    if (sectionText(reader.getSection(".format")) != kCacheFormat ||
        sectionText(reader.getSection(".decode")) !=
            std::to_string(static_cast<std::int32_t>(decodeClass))) {
      return true;
    }
    const fs::path source = sectionText(reader.getSection(".file_name"));
    // Equal times count as current. A source that no longer exists makes last_write_time throw,
    // which the handler below turns into outdated.
    return fs::last_write_time(source) > fs::last_write_time(cachePath);
  } catch (const std::exception&) {
    return true;
  }
}

// Returns a wave without samples on a miss, which the caller takes as the signal to parse. An
// entry that proves stale or damaged is dropped on the way.
CachedParser::CachedWave CachedParser::getCachedFile(const Hash& hash, DecodeClass decodeClass) {
  CachedWave result;
  if (!enabled_ || index_.empty()) {
    return result;
  }
  const auto found = index_.find(keyOf(hash, decodeClass));
  if (found == index_.end()) {
    return result;
  }
  const std::string path = dataPath(found->first).string();
  if (!ElfReader::isElfFile(path) || cacheFileOutdated(path, decodeClass)) {
    dropEntry(found);
    return result;
  }
  try {
    const ElfReader reader(path);
    const auto channels = reader.getData<std::int32_t>(".channels");
    // Filled apart from the returned value, so a read that fails halfway hands back nothing of it.
    CachedWave read;
    read.channels = channels.empty() ? 0 : static_cast<std::uint16_t>(channels.front());
    read.markerBits = reader.getSection(".marker_bits").bytes;
    read.samples = reader.getData<double>(".data");
    read.markers = reader.getSection(".marker").bytes;
    // Two channels need two marker-bit bytes, and six samples need six markers; five samples would
    // not divide evenly over the channels.
    if (read.channels == 0 || read.markerBits.size() != read.channels ||
        read.markers.size() != read.samples.size() || read.samples.size() % read.channels != 0) {
      dropEntry(found);
      return result;
    }
    // Renewing the time on each hit is what makes the eviction order follow last use. It reaches
    // the disk with the next saveCacheIndex.
    found->second.timeStamp = now();
    found->second.inUse = true;
    return read;
  } catch (const ElfException&) {
    dropEntry(found);
    return result;
  } catch (const std::bad_alloc&) {
    cleanCache();
    return CachedWave{};
  }
}

CachedParser::Hash CachedParser::getHash(const std::string& path) const {
  // A disabled cache gives an empty hash, which cacheFile refuses to store.
  return enabled_ ? util::wave::hash(path) : Hash{};
}

}  // namespace vornak
