#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace vornak {

class Waveform;

// The wave cache refuses an operation; the planner turns it into a compile failure.
class CacheException : public std::exception {
public:
  CacheException() = default;
  explicit CacheException(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override {
    return message_.empty() ? "Cache Exception" : message_.c_str();
  }
  const std::string& message() const noexcept { return message_; }

private:
  std::string message_;
};

// The compiler's model of the device's wave cache: where each load goes and which blocks are
// still live. It holds addresses and states only, no samples. Branch alternatives and loop
// bodies work on copies (`getScope`) that share the blocks themselves.
class Cache {
public:
  enum PointerState : std::int32_t {
    READY = 0,
    LAST_PLAYED = 1,
    PLAYING = 2,
    FREE = 3,
  };
  enum CacheType : std::int32_t {
    WHOLE = 0,
    STREAMED = 1,
  };

  struct Pointer {
    std::uint32_t start = 0;
    std::uint32_t size = 0;
    // Address mask of a streamed block; 0 for a whole one.
    std::uint32_t mask = 0;
    // Half-block chunks a streamed wave passes through the block; 1 for a whole block.
    std::uint32_t chunkCount = 1;
    std::shared_ptr<Waveform> waveform;
    PointerState state = FREE;

    // "start - last -> state".
    std::string str() const;
  };
  using PointerPtr = std::shared_ptr<Pointer>;

  Cache(std::uint32_t size, std::uint32_t pageSize, bool directMemoryPlay);

  std::uint32_t getSize() const { return size_; }
  std::uint32_t getPageSize() const { return pageSize_; }
  std::uint32_t getFreeMemory() const;
  std::shared_ptr<Cache> getScope() const;

  // A whole block when everything fits or the wave is smaller than its share of the free
  // memory, else a streamed block the wave passes through in chunks.
  PointerPtr allocate(std::shared_ptr<Waveform> waveform, std::uint32_t bytes, int ways,
                      bool fitsAll);
  PointerPtr allocate(std::shared_ptr<Waveform> waveform, std::uint32_t bytes, CacheType type);
  PointerPtr getBestPosition(std::uint32_t bytes, bool searchGaps);
  // Enters a block, dropping every block it overwrites.
  void memoryWrite(const PointerPtr& pointer);
  bool stillInMemory(const PointerPtr& pointer) const;
  void reuse(const PointerPtr& pointer);
  void play(const PointerPtr& pointer, PointerState state);
  void resetPlay();
  void free(const PointerPtr& pointer);
  void print() const;

  const std::vector<PointerPtr>& entries() const { return entries_; }

private:
  void advancePlaying();

  std::uint32_t size_;
  std::uint32_t pageSize_;
  bool directMemoryPlay_;
  std::vector<PointerPtr> entries_;
};

}  // namespace vornak
