#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vornak {

// On-disk cache of parsed wave files, keyed by the SHA-1 digest of the file's content and
// shared by every compilation that names the same directory. It is an optimisation only: its
// failures disable it, empty it or drop single entries, and the file is then parsed afresh.
class CachedParser {
public:
  using Hash = std::vector<std::uint32_t>;

  // How integer values of a file decode: device types 1 and 4 read 16-bit words, the others
  // 18-bit words. A cached result is only valid for the class it was parsed for.
  enum DecodeClass : std::int32_t {
    DECODE_WORD16 = 0,
    DECODE_WORD18 = 1,
  };

  struct CacheEntry {
    std::string sourcePath;
    // Kept for the index format only: the data file is always found from the key.
    std::string cachePath;
    std::uint64_t size = 0;
    std::int64_t timeStamp = 0;
    Hash hash;
    bool inUse = false;

    CacheEntry() = default;
    CacheEntry(std::string sourcePath, std::string cachePath, std::uint64_t size, Hash hash,
               bool inUse);

    template <typename Archive>
    void serialize(Archive& archive, const unsigned int /*version*/) {
      archive & sourcePath & cachePath & size & timeStamp & hash;
    }
  };

  struct CachedWave {
    std::uint16_t channels = 0;
    std::vector<std::uint8_t> markerBits;
    std::vector<double> samples;
    std::vector<std::uint8_t> markers;
  };

  CachedParser(std::uint64_t maxSize, std::filesystem::path cacheDir);
  virtual ~CachedParser() = default;

  void loadCacheIndex();
  void saveCacheIndex();
  void cleanCache();
  bool removeOldFiles();
  void cacheFile(const std::string& sourcePath, const Hash& hash, std::int32_t channels,
                 const std::vector<std::uint8_t>& markerBits, std::uint32_t playConfig,
                 const std::vector<double>& samples, const std::vector<std::uint8_t>& markers,
                 DecodeClass decodeClass);
  bool cacheFileOutdated(const std::string& cachePath, DecodeClass decodeClass) const;
  CachedWave getCachedFile(const Hash& hash, DecodeClass decodeClass);
  Hash getHash(const std::string& path) const;

  bool enabled() const { return enabled_; }
  std::uint64_t totalSize() const { return totalSize_; }
  const std::map<Hash, CacheEntry>& index() const { return index_; }
  // The data file of a digest: always directly inside the cache directory.
  std::filesystem::path dataPath(const Hash& hash) const;

  // The index key of the result of `hash` decoded in `decodeClass`.
  static Hash keyOf(const Hash& hash, DecodeClass decodeClass);

private:
  void dropEntry(std::map<Hash, CacheEntry>::iterator entry);

  std::map<Hash, CacheEntry> index_;
  bool enabled_;
  std::uint64_t maxSize_;
  std::uint64_t totalSize_ = 0;
  std::filesystem::path cacheDir_;
  std::filesystem::path indexFile_;
};

}  // namespace vornak
