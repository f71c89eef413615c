#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include "qvAWG/qvAWGCompilerLib/waveform/CsvParser.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/SampleWork.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Waveform.hpp"
#include "qvAWG/qvAWGDevice/DeviceConstants.hpp"
#include "qvAWG/qvAWGUtils/Value.hpp"
#include "utils/long_operation_callbacks.hpp"

namespace vornak {

// `line`: the source line of the wave at fault, 0 or less when none is.
class WavetableException : public std::exception {
public:
  WavetableException() = default;
  explicit WavetableException(std::string message, std::int32_t line = 0)
      : message_(std::move(message)), line_(line) {}
  const char* what() const noexcept override {
    return message_.empty() ? "Wavetable Exception" : message_.c_str();
  }
  std::int32_t line() const noexcept { return line_; }

private:
  std::string message_;
  std::int32_t line_ = 0;
};

// A wave that could not fit the device's wave memory, or the compilation's waves or strings
// grown past what it may hold, refused before they are made. It ends the compilation where it
// stands: what was refused is never made, and every later use of it would only add a failure
// of its own.
class MemoryBoundException : public std::exception {
public:
  explicit MemoryBoundException(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

private:
  std::string message_;
};

enum WaveOrder : std::int32_t {
  WAVE_ORDER_USED = 0,
  WAVE_ORDER_INDEX = 1,
  WAVE_ORDER_ADDRESS = 2,
};

// Hands out wave indexes: explicit ones from the program, automatic ones from the lowest
// free number on.
struct WaveIndexTracker {
  std::int32_t size = 0;
  std::set<std::int32_t> assigned;
  std::int32_t cursor = 0;

  explicit WaveIndexTracker(std::int32_t limit) : size(limit) {}
  std::int32_t assign(std::int32_t index);
  std::int32_t assignAuto(std::int32_t index);
  std::int32_t getNextAutoIndex();
  bool hasGaps() const;
};

struct MemoryBlock {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool valid = false;
  bool cacheMapped = false;
};

// Places waves for FIFO play: the first lines of a wave go onto free lines of the device's
// wave cache where a gap allows it.
class MemoryAllocator {
public:
  using Placer = std::function<MemoryBlock(std::uint64_t gapStart, std::uint64_t gapEnd)>;

  MemoryAllocator(const DeviceConstants& constants, std::uint32_t start);

  MemoryBlock allocateFirstSuitableFreeBlock(const Placer& placer);
  MemoryBlock allocateCLAligned(std::uint32_t size);
  MemoryBlock allocateReloadingCL(std::uint32_t size, const std::set<std::uint32_t>& reservedLines);
  std::uint32_t cacheLine(std::uint64_t address) const;
  const std::vector<MemoryBlock>& blocks() const { return blocks_; }
  std::uint32_t lineSize() const { return lineSize_; }
  std::uint32_t linesPerWave() const { return linesPerWave_; }

private:
  bool mapFreshLines(std::uint64_t address, std::uint64_t size);

  std::uint32_t start_;
  std::uint32_t end_ = 0xFFFFFFFFu;
  std::uint32_t memorySize_;
  std::uint32_t lineSize_;
  std::uint32_t linesPerWave_;
  std::uint32_t alignment_;
  std::vector<std::uint32_t> lines_;
  std::uint32_t freeLines_ = 0;
  std::vector<MemoryBlock> blocks_;
};

// Owner of every wave of one compilation: names, reuse lookup, indexes and the placement in
// wave memory.
class Wavetable {
public:
  using WarningCallback = std::function<void(const std::string&, std::int32_t)>;
  using WaveformPtr = std::shared_ptr<Waveform>;

  // `waveMemoryOffset` is the base address of wave memory; the cache size and path configure
  // the on-disk cache of parsed wave files (0 disables it).
  Wavetable(const DeviceConstants& constants, std::uint32_t waveMemoryOffset,
            std::uint64_t waveCacheSize, std::string waveCachePath);
  // Lets go of the waves one at a time, asking about cancel between them.
  ~Wavetable();
  Wavetable(const Wavetable&) = delete;
  Wavetable& operator=(const Wavetable&) = delete;

  static void DummyWarning(const std::string& text, std::int32_t line);

  void setWarningCallback(WarningCallback callback) { warningCallback_ = std::move(callback); }
  const WarningCallback& warningCallback() const { return warningCallback_; }
  void setCancelCallback(std::weak_ptr<CancelCallback> callback) {
    cancelCallback_ = std::move(callback);
  }
  void setCurrentLine(std::int32_t line) { currentLine_ = line; }
  std::int32_t currentLine() const { return currentLine_; }

  std::string getUniqueName(const std::string& base);
  void insertWaveform(const WaveformPtr& waveform);

  WaveformPtr newEmptyWaveform(const std::string& name);
  WaveformPtr newWaveform(Signal signal, const std::string& functionName,
                          const std::vector<Value>& arguments);
  WaveformPtr newWaveform(const std::string& name, Signal signal,
                          const std::string& functionName, const std::vector<Value>& arguments);
  WaveformPtr newWaveformFromFile(const std::string& name, const std::string& path,
                                  Waveform::Type type);
  WaveformPtr newWaveformFromFile(const std::string& name, const Signal& signal,
                                  const std::string& path, Waveform::Type type);

  WaveformPtr getWaveform(const std::string& name) const;
  WaveformPtr getWaveform(const std::string& functionName,
                          const std::vector<Value>& arguments) const;
  bool waveformExists(const std::string& name) const;
  WaveformPtr copyWaveform(const WaveformPtr& waveform);
  void updateWave(const WaveformPtr& waveform, const std::string& name);
  void checkWaveformInitialized(const std::string& name) const;
  std::uint32_t getWaveformSampleLength(const std::string& name) const;
  // Reads a wave file's samples on first use. `madeHere`: the wave's samples are made where it
  // is used (a play writes them into the image), so a shape's are counted as work once, the
  // first time; a wave function that reads them counts them as it makes them.
  void loadWaveform(const WaveformPtr& waveform, bool madeHere = true);

  void assignWaveIndex(const WaveformPtr& waveform, std::int32_t index);
  void setUsedWaveforms(const std::vector<WaveformPtr>& waves) { usedWaveforms_ = waves; }
  const std::vector<WaveformPtr>& usedWaveforms() const { return usedWaveforms_; }
  const std::vector<WaveformPtr>& waveforms() const { return waveforms_; }
  void forEachUsedWaveform(const std::function<void(const WaveformPtr&)>& fn,
                           WaveOrder order) const;
  void assignWaveIndexImplicit();

  void alignWaveformSizes();
  void assignWaveformAllocationSizes();
  // `fifo`: the device plays out of a FIFO and the configuration allows it; `wavesMapped`:
  // the device constants' flag that is clear on the types with an index header.
  void updateWaveforms(bool fifo, bool wavesMapped);
  void allocateWaveforms(bool wavesMapped);
  void allocateWaveformsForFifo();

  bool updateDioTableUsage(std::uint64_t entry, std::uint64_t bytes);
  std::string getJsonIndex(SampleFormat format) const;
  std::string toString() const;
  std::int64_t getMemorySize() const;

  std::uint32_t nextFreeAddress() const { return nextFreeAddress_; }
  std::uint32_t dataStartAddress() const { return dataStartAddress_; }
  const DeviceConstants& deviceConstants() const { return *deviceConstants_; }
  // The most bytes one wave can occupy: the wave memory, or on a device that plays out of a
  // FIFO, the 32-bit address space above the first wave.
  std::uint64_t waveCapacity() const;
  std::uint64_t waveCacheSize() const { return waveCacheSize_; }
  const std::string& waveCachePath() const { return waveCachePath_; }
  CsvParser& parser() { return *parser_; }

  // Memory of the compilation's waves and long strings, in bytes: each sample entry a wave
  // holds (a double and a marker byte, counted as waves are made, read from files and their
  // samples filled in), what a wave file holds while it is read, the buffers of the strings
  // that joins made (`textAccount`) and the texts of messages. It may not pass
  // `memoryBound`, sixteen times what the device's wave memory holds in samples, at nine bytes
  // a sample, and at most half of the memory the process may take. `admit` refuses entries
  // beyond it with message 49, `admitText` string bytes with a message of its own; both before
  // anything is made.
  static constexpr std::uint64_t ENTRY_BYTES = sizeof(double) + 1;
  std::uint64_t heldBytes() const;
  std::uint64_t memoryBound() const { return memoryBound_; }
  void admit(std::uint64_t entries) const;
  void admitText(std::uint64_t bytes) const;
  // Refuses `bytes` more as `admit` refuses entries: what reading a wave file takes.
  void admitBytes(std::uint64_t bytes) const;
  // A message text is held in its instruction record and then in the report, which the
  // compiler, the driver and the front door each copy: `MESSAGE_COPIES` times in all.
  static constexpr std::uint64_t MESSAGE_COPIES = 6;
  // The most bytes of messages the report of a compilation shows; the texts of info and error
  // of one compilation may not pass it, as the report could not show them.
  static constexpr std::uint64_t REPORT_BYTES = std::uint64_t{16} << 20;
  // Refuses a text of `function` (info, error) of up to `bytes`, with all its copies, before it
  // is made: past `REPORT_BYTES` of such texts, or past the bound. `holdMessageText` counts the
  // bytes of such a text made, `holdMessage` bytes of any message, until the compilation ends.
  void admitMessage(std::uint64_t bytes, const std::string& function) const;
  void holdMessageText(std::uint64_t bytes) {
    messageTexts_ += bytes;
    messageBytes_ += bytes;
  }
  void holdMessage(std::uint64_t bytes) { messageBytes_ += bytes; }
  const std::shared_ptr<TextAccount>& textAccount() const { return textAccount_; }
  // Fills in the samples of a placeholder, uniform or shaped wave, counted against the bound
  // and as work (`work`).
  void materialise(const WaveformPtr& waveform);
  // Told of the samples a wave function or a materialisation is about to make, before they are
  // made, each costing `quarters` quarters of a plain sample's work (`SampleWork.hpp`), and
  // asked again with 0 every `Signal::POLL_ENTRIES` entries while they are: the evaluation
  // weighs them against its step budget beyond the samples the wave memory holds
  // (`waveMemorySamples`) and asks its cancel callback there. Either may end the compilation
  // with an exception.
  using WorkHook = std::function<void(std::uint64_t samples, std::uint64_t quarters)>;
  void setWorkHook(WorkHook hook) { workHook_ = std::move(hook); }
  void work(std::uint64_t samples, std::uint64_t quarters = PLAIN_SAMPLE_QUARTERS) const {
    if (workHook_) {
      workHook_(samples, quarters);
    }
  }
  // The samples of one channel the largest wave the device takes holds (`waveCapacity`).
  std::uint64_t waveMemorySamples() const;
  // Forgets the generated waves that nothing holds any more: no variable names them, no play
  // plays them, no index or load claims them. Only the table itself still has them, so no
  // later statement can reach them. Runs when the held samples or the records have grown
  // enough since the last time to pay for the walk; the evaluator calls it between
  // statements, where no half-evaluated expression holds a wave by its name alone.
  void releaseUnreachable();

private:
  bool cancelled(const std::shared_ptr<CancelCallback>& cancel) const;
  // Reads the samples of a binary wave file on first use, counted against the bound and
  // wave memory before it is read, asking about a cancel between blocks.
  void readBinaryFile(const WaveformPtr& waveform);
  // Hash keys of a generated wave: the one it is filed under, or with `probe` every key under
  // which an equal one may be filed.
  using ReuseKeys = boost::container::small_vector<std::size_t, 8>;
  static ReuseKeys reuseKeys(const std::string& functionName,
                             const std::vector<Value>& arguments, bool probe);

  const DeviceConstants* deviceConstants_;
  std::uint32_t nextFreeAddress_;
  std::uint32_t dataStartAddress_;
  std::uint32_t waveMemoryOffset_;
  std::uint32_t nameCounter_ = 0;
  std::vector<WaveformPtr> waveforms_;
  std::vector<WaveformPtr> usedWaveforms_;
  boost::unordered_flat_map<std::string, std::size_t> nameIndex_;
  // The longest name the index was ever given: a longer one names no wave, and is not hashed
  // to find that out (a string of megabytes handed to a play in every pass of a loop).
  std::size_t longestName_ = 0;
  // Generated waves by a hash of their function name and arguments (`reuseKeys`), to their
  // positions in `waveforms_` in creation order: the reuse lookup of every wave call. Nearly
  // every key has one wave, which its entry holds in place: a table of many waves is one flat
  // array, not a heap node per wave.
  mutable boost::unordered_flat_map<std::size_t, boost::container::small_vector<std::size_t, 1>>
      reuseIndex_;
  std::uint64_t waveCacheSize_;
  std::string waveCachePath_;
  std::unique_ptr<CsvParser> parser_;
  std::map<std::uint64_t, std::uint64_t> dioTableUsage_;
  std::uint64_t heldEntries_ = 0;
  // What the wave file being read holds besides its samples: its text, the places of its lines.
  std::uint64_t readingBytes_ = 0;
  // The message texts made so far, with their copies in the report.
  std::uint64_t messageBytes_ = 0;
  // The texts of info and error made so far.
  std::uint64_t messageTexts_ = 0;
  std::uint64_t memoryBound_ = 0;
  std::shared_ptr<TextAccount> textAccount_ = std::make_shared<TextAccount>();
  // What survived the last release, the measure of when the next one is due.
  std::uint64_t heldAfterRelease_ = 0;
  std::size_t recordsAfterRelease_ = 0;
  WarningCallback warningCallback_ = &Wavetable::DummyWarning;
  WorkHook workHook_;
  std::weak_ptr<CancelCallback> cancelCallback_;
  std::int32_t currentLine_ = 0;
  WaveIndexTracker indexTracker_;
};

}  // namespace vornak
