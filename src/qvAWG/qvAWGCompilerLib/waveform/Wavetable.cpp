/*
 * Holds the waveforms of one compilation, hands them out again by name or by equal generator call,
 * and at the end numbers them and places them in device memory. Creating and copying methods first
 * ask whether the samples fit the memory bound, then add the record through insertWaveform, which
 * keeps the table, the name index and the reuse index in step; both indexes store positions in the
 * table. The later steps work on the list of used waves: indexes are settled and fillers added,
 * sizes are padded, files are loaded, and addresses are given either by allocateWaveforms or, for
 * fifo devices, with the help of MemoryAllocator. Sizes must be final before addresses are given,
 * and allocation sizes must be set before the fifo path, which skips waves of size zero.
 */
#include "qvAWG/qvAWGCompilerLib/waveform/Wavetable.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>

#include "logging/log_record.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/SampleWork.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/WaveformFiles.hpp"
#include "qvAWG/qvAWGUtils/CompileThreadState.hpp"
#include "qvAWG/qvAWGUtils/ErrorMessages.hpp"
#include "utils/numbers/round_up.hpp"
#include "utils/scope_exit.hpp"

namespace vornak {

namespace {

// What making one sample of a wave's shape costs.
std::uint64_t shapeQuarters(const Waveform& waveform) {
  // A cost of 0 in the signal means none was set there, and the generator's name then decides.
  const Signal& signal = waveform.signal;
  return signal.shapeQuarters != 0 ? signal.shapeQuarters
                                   : sampleQuarters(waveform.generatorName);
}

// Marks an entry of a cache line table as free; a claimed entry holds the start address of the
// memory the line stands for.
constexpr std::uint32_t unusedCacheLine = 0xFFFFFFFFu;

// Bytes one compilation may hold in waves and strings: sixteen times the samples the device's
// wave memory holds, at nine bytes each, and no more than half of the memory the process may
// take (the computer's, or less where the process's address space is limited).
std::uint64_t memoryBoundOf(const DeviceConstants& constants, std::uint64_t capacityBytes) {
  // Whole bytes, rounded down and at least 1 so that the division below is defined: 16 bits give
  // 2, 14 bits give 1.
  const std::uint64_t bytesPerSample = std::max<std::uint32_t>(constants.sampleBits / 8, 1);
  // With 1,000,000 bytes of capacity and 16-bit samples this is 16 * 500,000 * 9 = 72,000,000
  // bytes.
  std::uint64_t bound = 16 * (capacityBytes / bytesPerSample) * Wavetable::ENTRY_BYTES;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGE_SIZE);
  // sysconf reports failure as -1; the computer's memory then sets no limit.
  if (pages > 0 && pageSize > 0) {
    const std::uint64_t memory =
        static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
    bound = std::min<std::uint64_t>(bound, memory / 2);
  }
  rlimit space{};
  if (::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) {
    bound = std::min<std::uint64_t>(bound, space.rlim_cur / 2);
  }
  return bound;
}

// The count is compared before std::equal, which reads as many stored arguments as it is given new
// ones. A modified wave is refused because its samples no longer follow from its arguments.
bool isReusable(const Waveform& waveform, const std::string& functionName,
                const std::vector<Value>& arguments) {
  return waveform.type == Waveform::GEN && waveform.generatorName == functionName &&
         !waveform.modified && waveform.generatorArgs.size() == arguments.size() &&
         std::equal(arguments.begin(), arguments.end(), waveform.generatorArgs.begin());
}

// The old seed is shifted into the result, so the same values mixed in another order give another
// key.
void mixHash(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// Doubles compare equal within an absolute 2^-52, so a hash cannot take their bits. Below 2 in
// magnitude they are hashed by a cell of 2^-20; above, where no two doubles are that close,
// by their bits. A value within 2^-52 of a cell's edge may equal one in the next cell, which
// a lookup (`probe`) tries too.
constexpr double cellsPerUnit = 1048576.0;
constexpr double tolerance = 2.220446049250313e-16;

// One hash, or two for a value on a cell's edge.
struct ValueHashes {
  // The second entry has a meaning only while count is 2.
  std::size_t hash[2] = {0, 0};
  std::size_t count = 1;
  std::size_t size() const { return count; }
  std::size_t operator[](std::size_t i) const { return hash[i]; }
};

ValueHashes oneHash(std::size_t h) {
  ValueHashes hashes;
  hashes.hash[0] = h;
  return hashes;
}

// The tag is mixed into each hash, so an integer 1 and a boolean true lead to different keys.
// Without probe there is exactly one hash, which is what a stored key needs; with probe a double
// near a cell's edge also gets the neighbouring cell's hash.
ValueHashes valueHashes(const Value& value, bool probe) {
  const auto tagged = [&value](std::size_t h) {
    std::size_t seed = static_cast<std::size_t>(value.tag());
    mixHash(seed, h);
    return seed;
  };
  switch (value.tag()) {
    case Value::INT:
      return oneHash(tagged(std::hash<std::int32_t>()(value.toInt())));
    case Value::UNSIGNED:
      return oneHash(tagged(std::hash<std::uint32_t>()(value.toUint())));
    case Value::BOOL:
      return oneHash(tagged(value.toBool() ? 1 : 0));
    case Value::STRING:
      return oneHash(tagged(std::hash<std::string>()(value.toString())));
    case Value::DOUBLE: {
      const double x = value.toDouble();
      // Written as a negated comparison so that NaN, which fails every comparison, takes this
      // branch too and is not put in a cell.
      if (!(std::fabs(x) < 2.0)) {
        return oneHash(tagged(std::hash<double>()(x)));
      }
      // For 0.3 this is 314572.8, well inside cell 314572, so one hash results. For 0.5 it is
      // exactly 524288, the lower edge of its cell, so a probe also tries cell 524287, where a
      // value a hair below 0.5 would have been stored.
      const double scaled = x * cellsPerUnit;
      const double cell = std::floor(scaled);
      ValueHashes hashes = oneHash(tagged(std::hash<double>()(cell)));
      if (probe) {
        if ((scaled - cell) / cellsPerUnit < tolerance) {
          hashes.hash[hashes.count++] = tagged(std::hash<double>()(cell - 1.0));
        } else if ((cell + 1.0 - scaled) / cellsPerUnit < tolerance) {
          hashes.hash[hashes.count++] = tagged(std::hash<double>()(cell + 1.0));
        }
      }
      return hashes;
    }
    // Values of any other tag share one hash per tag; telling them apart is left to the comparison
    // in isReusable.
    default:
      return oneHash(tagged(0));
  }
}

}  // namespace

// Builds the keys from the function's name, the number of arguments and then each argument in
// turn. Without probe the result is one key, the one insertWaveform stores under. With probe each
// argument on a cell's edge doubles the list: two of them give 4 keys, six give 64, and a seventh
// no longer branches.
Wavetable::ReuseKeys Wavetable::reuseKeys(const std::string& functionName,
                                          const std::vector<Value>& arguments, bool probe) {
  ReuseKeys keys{std::hash<std::string>()(functionName)};
  mixHash(keys.front(), arguments.size());
  for (const Value& argument : arguments) {
    // A `vect` of millions of values mixes each into up to 64 keys.
    pollCancel();
    const ValueHashes hashes = valueHashes(argument, probe);
    // Arguments on a cell's edge double the keys to try. Past 64 keys only the cells the values
    // lie in are tried: a wave whose arguments differ only within the tolerance and across a
    // cell's edge is then made again instead of reused.
    const bool branch = hashes.size() > 1 && keys.size() * hashes.size() <= 64;
    const std::size_t count = keys.size();
    // The neighbour's variants are appended first, while the keys before count still lack this
    // argument. The loop after it mixes the argument's own cell into just those first keys, so no
    // key takes the argument twice.
    if (branch) {
      for (std::size_t i = 0; i < count; ++i) {
        std::size_t other = keys[i];
        mixHash(other, hashes[1]);
        keys.push_back(other);
      }
    }
    for (std::size_t i = 0; i < count; ++i) {
      mixHash(keys[i], hashes[0]);
    }
  }
  return keys;
}

// An index the program chose sends the automatic search back to 0; getNextAutoIndex then steps
// over whatever is taken.
std::int32_t WaveIndexTracker::assign(std::int32_t index) {
  cursor = 0;
  return assignAuto(index);
}

// Takes the index or throws, leaving the set unchanged on failure. A repeated index is reported
// before one that is too large; the largest accepted index is size - 1.
std::int32_t WaveIndexTracker::assignAuto(std::int32_t index) {
  if (assigned.count(index) != 0) {
    throw WavetableException(tableMessage(246));
  }
  if (index >= size) {
    throw WavetableException(tableMessage(247));
  }
  assigned.insert(index);
  return index;
}

// Moves the cursor to the next free index without taking it, so a second call returns the same
// one. The result may equal size when the table is full, which assignAuto then refuses.
std::int32_t WaveIndexTracker::getNextAutoIndex() {
  while (assigned.count(cursor) != 0) {
    ++cursor;
  }
  return cursor;
}

// Meaningful only while the cursor stands on a free index, so getNextAutoIndex must run first.
// With 0, 1 and 4 assigned the cursor is at 2, below 4, and there is a gap; once 2 and 3 are
// filled it moves to 5 and there is none.
bool WaveIndexTracker::hasGaps() const {
  return !assigned.empty() && cursor < *assigned.rbegin();
}

// The device constants are kept by pointer and must outlive the table. The parser is given the
// member path, as the parameter has been moved from by then; this relies on waveCachePath_ being
// declared before parser_.
Wavetable::Wavetable(const DeviceConstants& constants, std::uint32_t waveMemoryOffset,
                     std::uint64_t waveCacheSize, std::string waveCachePath)
    : deviceConstants_(&constants),
      nextFreeAddress_(waveMemoryOffset),
      dataStartAddress_(waveMemoryOffset),
      waveMemoryOffset_(waveMemoryOffset),
      waveCacheSize_(waveCacheSize),
      waveCachePath_(std::move(waveCachePath)),
      parser_(std::make_unique<CsvParser>(waveCacheSize, waveCachePath_)),
      indexTracker_(static_cast<std::int32_t>(std::min<std::uint64_t>(
          constants.maxWaveforms, std::numeric_limits<std::int32_t>::max()))) {
  // Set in the body because waveCapacity reads the constants and the data start address, which
  // must be initialised first.
  memoryBound_ = memoryBoundOf(constants, waveCapacity());
}

Wavetable::~Wavetable() {
  clearQuietly(usedWaveforms_);
  clearQuietly(waveforms_);
}

void Wavetable::DummyWarning(const std::string& text, std::int32_t) {
  logging::warning() << "Warning not tracked: " << text;
}

std::string Wavetable::getUniqueName(const std::string& base) {
  return "__" + base + "_" + std::to_string(currentLine_) + "_" + std::to_string(nameCounter_++);
}

void Wavetable::insertWaveform(const WaveformPtr& waveform) {
  // Keyed first: hashing a long argument list asks about cancel, and a cancel then leaves the
  // table as it was.
  const bool reusable = waveform->type == Waveform::GEN && !waveform->generatorName.empty();
  const std::size_t key =
      reusable ? reuseKeys(waveform->generatorName, waveform->generatorArgs, false).front() : 0;
  // Counts the samples the wave holds at this moment; samples added to it later must be counted by
  // whoever adds them, as loadWaveform and materialise do. The bound is not checked here, so
  // callers admit the samples beforehand.
  heldEntries_ += waveform->signal.samples.size();
  waveforms_.push_back(waveform);
  // emplace leaves an existing entry alone, so with two waves of one name a lookup finds the
  // earlier one.
  nameIndex_.emplace(waveform->name, waveforms_.size() - 1);
  longestName_ = std::max(longestName_, waveform->name.size());
  if (reusable) {
    reuseIndex_[key].push_back(waveforms_.size() - 1);
  }
}

// Sets neither a generator name nor a file, the two marks checkWaveformInitialized looks for.
Wavetable::WaveformPtr Wavetable::newEmptyWaveform(const std::string& name) {
  auto waveform = std::make_shared<Waveform>(getUniqueName(name), Waveform::GEN, *deviceConstants_);
  insertWaveform(waveform);
  return waveform;
}

Wavetable::WaveformPtr Wavetable::newWaveform(Signal signal, const std::string& functionName,
                                              const std::vector<Value>& arguments) {
  return newWaveform(getUniqueName(functionName), std::move(signal), functionName, arguments);
}

Wavetable::WaveformPtr Wavetable::newWaveform(const std::string& name, Signal signal,
                                              const std::string& functionName,
                                              const std::vector<Value>& arguments) {
  // Checked before the record is made, so a refusal leaves the table as it was.
  admit(signal.samples.size());
  auto waveform = std::make_shared<Waveform>(name, Waveform::GEN, *deviceConstants_);
  waveform->signal = std::move(signal);
  // Name and arguments must be in place before insertWaveform, which derives the reuse key from
  // them.
  waveform->generatorName = functionName;
  waveform->generatorArgs = arguments;
  waveform->line = currentLine_;
  insertWaveform(waveform);
  return waveform;
}

// Registers the file without reading it; the samples are fetched by loadWaveform.
Wavetable::WaveformPtr Wavetable::newWaveformFromFile(const std::string& name,
                                                      const std::string& path,
                                                      Waveform::Type type) {
  auto waveform = std::make_shared<Waveform>(name, type, *deviceConstants_);
  waveform->file = std::make_shared<Waveform::File>();
  waveform->file->path = path;
  waveform->file->format = 0;
  waveform->file->channelsInColumns = 1;
  waveform->file->integerValues = 1;
  // Looked up before the new record is inserted, since afterwards the lookup could find the new
  // record itself. Both waves are marked, whichever of them is used later.
  if (auto existing = getWaveform(name)) {
    existing->nameClash = true;
    waveform->nameClash = true;
  }
  insertWaveform(waveform);
  return waveform;
}

Wavetable::WaveformPtr Wavetable::newWaveformFromFile(const std::string& name,
                                                      const Signal& signal,
                                                      const std::string& path,
                                                      Waveform::Type type) {
  auto waveform = newWaveformFromFile(name, path, type);
  waveform->signal = signal;
  // A provisional address, which the allocators replace when they place the wave.
  waveform->address = nextFreeAddress_;
  return waveform;
}

// No indexed name is longer than longestName_, so a longer one is turned away without being
// hashed. Returns null when the name is unknown.
Wavetable::WaveformPtr Wavetable::getWaveform(const std::string& name) const {
  if (name.size() > longestName_) {
    return nullptr;
  }
  const auto found = nameIndex_.find(name);
  return found == nameIndex_.end() ? nullptr : waveforms_[found->second];
}

Wavetable::WaveformPtr Wavetable::getWaveform(const std::string& functionName,
                                              const std::vector<Value>& arguments) const {
  // The first reusable record in creation order, as a scan of the whole table would find it.
  std::size_t first = waveforms_.size();
  // A key only narrows the search; isReusable decides. Several keys may lead to candidates, so the
  // lowest position over all of them is kept, with the table's size standing for none found.
  for (const std::size_t key : reuseKeys(functionName, arguments, true)) {
    const auto found = reuseIndex_.find(key);
    if (found == reuseIndex_.end()) {
      continue;
    }
    auto& positions = found->second;
    // A wave the program wrote to is never reused again; its entry only slows the lookup.
    positions.erase(std::remove_if(positions.begin(), positions.end(),
                                   [this](std::size_t at) { return waveforms_[at]->modified; }),
                    positions.end());
    for (const std::size_t at : positions) {
      if (at < first && isReusable(*waveforms_[at], functionName, arguments)) {
        first = at;
      }
    }
    // The emptied list is dropped last, because positions refers into the entry being erased.
    if (positions.empty()) {
      reuseIndex_.erase(found);
    }
  }
  return first < waveforms_.size() ? waveforms_[first] : nullptr;
}

bool Wavetable::waveformExists(const std::string& name) const {
  return name.size() <= longestName_ && nameIndex_.count(name) != 0;
}

Wavetable::WaveformPtr Wavetable::copyWaveform(const WaveformPtr& waveform) {
  admit(waveform->signal.samples.size());
  auto copy = std::make_shared<Waveform>(*waveform, getUniqueName(waveform->name));
  insertWaveform(copy);
  return copy;
}

// Renames a wave while it keeps its position, so the reuse index, which holds positions, needs no
// change. Unlike insertion, a rename takes over an entry that already exists under the new name.
void Wavetable::updateWave(const WaveformPtr& waveform, const std::string& name) {
  const auto found = nameIndex_.find(waveform->name);
  std::size_t position = 0;
  if (found != nameIndex_.end()) {
    position = found->second;
    nameIndex_.erase(found);
  } else {
    // A wave that was never found by name keeps its place in creation order.
    const auto it = std::find(waveforms_.begin(), waveforms_.end(), waveform);
    // A wave that is not in the table just gets its new name and is not indexed.
    if (it == waveforms_.end()) {
      waveform->name = name;
      return;
    }
    position = static_cast<std::size_t>(it - waveforms_.begin());
  }
  waveform->name = name;
  nameIndex_[name] = position;
  longestName_ = std::max(longestName_, name.size());
}

void Wavetable::checkWaveformInitialized(const std::string& name) const {
  const auto waveform = getWaveform(name);
  if (!waveform) {
    throw WavetableException(tableMessage(228, name));
  }
  // A wave counts as initialised once it has a file to read from or a generator that made it.
  if (!waveform->file && waveform->generatorName.empty()) {
    throw WavetableException(tableMessage(229));
  }
}

std::uint32_t Wavetable::getWaveformSampleLength(const std::string& name) const {
  checkWaveformInitialized(name);
  return static_cast<std::uint32_t>(getWaveform(name)->signal.length);
}

// Makes sure a wave's samples are there, according to its type: RAW files are read whole, CSV
// files are parsed, and generated waves leave after their shape's work is counted. A repeated call
// does no second read, because samples already held end it early.
void Wavetable::loadWaveform(const WaveformPtr& waveform, bool madeHere) {
  if (madeHere && waveform->signal.shape && !waveform->shapeWorkCounted) {
    // A used shape is made into the image however often it is used: its samples' work is
    // counted once, when it is first used.
    waveform->shapeWorkCounted = true;
    work(waveform->signal.shapeLength, shapeQuarters(*waveform));
  }
  if (waveform->type == Waveform::RAW) {
    readBinaryFile(waveform);
    return;
  }
  if (waveform->type != Waveform::CSV) {
    return;
  }
  // Placeholder samples are filled in first; if that yields any, the file is not parsed.
  if (waveform->signal.placeholder) {
    materialise(waveform);
  }
  if (!waveform->signal.samples.empty()) {
    return;
  }
  // The file's text and the places of its lines count while it is read, its samples from then
  // on, as a generated wave's do.
  const utils::ScopeExit read([this] { readingBytes_ = 0; });
  // Each amount is checked before it is added, and readingBytes_ is part of heldBytes, so every
  // request is measured against the ones before it. The scope guard above clears the sum however
  // the reading ends.
  const auto hold = [this](std::uint64_t bytes) {
    admitBytes(bytes);
    readingBytes_ += bytes;
  };
  try {
    parser_->csvFileToWaveform(waveform, deviceConstants_->deviceType, hold);
  } catch (const CsvException& e) {
    throw WavetableException(e.what());
  }
  // Added after parsing because the number of samples is not known before.
  heldEntries_ += waveform->signal.samples.size();
  // As a generated wave warns of an amplitude above 1: the device plays such samples at full
  // scale. The most negative device word lies just below -1 and is full scale itself.
  constexpr double mostNegative = -32768.0 / 32767.0;
  const std::vector<double>& samples = waveform->signal.samples;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // True for the last sample of each full block, so a file shorter than one block does not get
    // here.
    if (i % Signal::POLL_ENTRIES == Signal::POLL_ENTRIES - 1) {
      work(0);
    }
    // Both comparisons are strict: exactly 1.0 and exactly -32768/32767, about -1.00003, raise no
    // warning. The loop stops at the first sample outside, so one load warns at most once.
    if (samples[i] > 1.0 || samples[i] < mostNegative) {
      warningCallback_(tableMessage(81, "CSV file '" + waveform->file->path + "'"), currentLine_);
      break;
    }
  }
}

void Wavetable::readBinaryFile(const WaveformPtr& waveform) {
  Signal& signal = waveform->signal;
  // Nothing to do without a file, for a wave already read, or for one registered with length 0.
  if (!waveform->file || !signal.samples.empty() || signal.length == 0) {
    return;
  }
  // Sized when it was registered: a file that cannot fit wave memory, or more than the
  // compilation may hold, is refused before any of it is read.
  const std::uint64_t count = signal.length;
  // The byte count is rounded up: 3 samples of 12 bits are 36 bits and need (36 + 7) / 8 = 5
  // bytes. The first test also keeps count small before it is multiplied.
  if (count > memoryBound_ / ENTRY_BYTES ||
      (count * deviceConstants_->sampleBits + 7) / 8 > waveCapacity()) {
    throw MemoryBoundException(tableMessage(49));
  }
  admit(count);
  // Read into a local signal, so a read that throws leaves the wave with its registered length and
  // no samples, and the held count untouched.
  Signal read = readBinaryWaveFile(waveform->file->path, count, [this] { work(0); });
  heldEntries_ += read.samples.size();
  signal = std::move(read);
}

// The one sum all the admit methods measure against: samples, strings, the file being read, and
// messages.
std::uint64_t Wavetable::heldBytes() const {
  return heldEntries_ * ENTRY_BYTES + textAccount_->held + readingBytes_ + messageBytes_;
}

// Checks without recording; the caller adds the bytes to its own counter afterwards. The first
// test keeps the sum in the second from wrapping on a huge request.
void Wavetable::admitBytes(std::uint64_t bytes) const {
  if (bytes > memoryBound_ || heldBytes() + bytes > memoryBound_) {
    throw MemoryBoundException(tableMessage(49));
  }
}

void Wavetable::admit(std::uint64_t entries) const {
  // The first test keeps the product of the second from overflowing.
  if (entries > memoryBound_ / ENTRY_BYTES || heldBytes() + entries * ENTRY_BYTES > memoryBound_) {
    // At nine bytes an entry and a bound of 900 bytes with 40 entries held, 60 more make 360 + 540
    // = 900 and pass, while 61 end up here.
    throw MemoryBoundException(tableMessage(49));
  }
}

void Wavetable::admitText(std::uint64_t bytes) const {
  // Same test as admitBytes, with a message that speaks of strings. The shift by 20 rounds down to
  // whole MiB, so 72,000,000 bytes are reported as 68.
  if (bytes > memoryBound_ || heldBytes() + bytes > memoryBound_) {
    throw MemoryBoundException("a string grows past the memory a compilation may hold for its "
                               "strings and waves (" +
                               std::to_string(memoryBound_ >> 20) + " MiB)");
  }
}

// Applies two limits: the total text the report may hold, and the memory bound, where each message
// counts MESSAGE_COPIES times. It only checks; neither counter is changed here.
void Wavetable::admitMessage(std::uint64_t bytes, const std::string& function) const {
  if (bytes > REPORT_BYTES || messageTexts_ + bytes > REPORT_BYTES) {
    throw MemoryBoundException("the text of " + function + " (up to " + std::to_string(bytes) +
                               " bytes) grows past the " + std::to_string(REPORT_BYTES >> 20) +
                               " MiB of texts of info and error the report of a compilation "
                               "holds");
  }
  // Dividing the bound first keeps the product in the second test from overflowing.
  if (bytes > memoryBound_ / MESSAGE_COPIES ||
      heldBytes() + bytes * MESSAGE_COPIES > memoryBound_) {
    throw MemoryBoundException("the text of " + function + " (up to " + std::to_string(bytes) +
                               " bytes) grows past the memory a compilation may hold for its "
                               "messages, strings and waves (" +
                               std::to_string(memoryBound_ >> 20) + " MiB)");
  }
}

// Turns a signal's missing entries into held samples. Memory is admitted and the work counted
// before anything is computed, so a refusal leaves the signal as it was.
void Wavetable::materialise(const WaveformPtr& waveform) {
  const std::uint64_t entries = waveform->signal.missingEntries();
  admit(entries);
  // Held entries as any wave's; a shape's are computed as they are held, at its samples' cost.
  const bool shapeDue = waveform->signal.shape && !waveform->shapeWorkCounted;
  work(entries, shapeDue ? shapeQuarters(*waveform) + PLAIN_SAMPLE_QUARTERS
                         : PLAIN_SAMPLE_QUARTERS);
  // Set so that a later loadWaveform does not charge for the same shape again.
  waveform->shapeWorkCounted = true;
  waveform->signal.materialise([this] { work(0); });
  // Uses the count taken at the start, before the entries were filled in.
  heldEntries_ += entries;
}

// Forgets generated waves that nothing but the table refers to, and renumbers the indexes. Callers
// must not keep a table position across this call, and a wave they still need must be held by a
// shared pointer, since a plain reference does not count.
void Wavetable::releaseUnreachable() {
  // Due once the held samples have doubled since the last release, and grown by a step that
  // is small beside the bound: on a device whose bound is the computer's memory, waves no name
  // reaches are forgotten long before that.
  const std::uint64_t step = std::min<std::uint64_t>(memoryBound_ / ENTRY_BYTES / 2, 1u << 22);
  // The step is at most 4,194,304 entries, 36 MiB at nine bytes each. With 5,000,000 entries kept
  // by the last release, the next is due at 14,194,304.
  const bool heldGrown = heldEntries_ >= 2 * heldAfterRelease_ + step;
  // Catches programs that make many short or empty waves, whose samples alone would not trigger a
  // release: with 100 records kept last time, it is due at 1224.
  const bool recordsGrown = waveforms_.size() >= 2 * recordsAfterRelease_ + 1024;
  if (!heldGrown && !recordsGrown) {
    return;
  }
  // A used list is only set once evaluation is over, and then every wave may be written.
  if (!usedWaveforms_.empty()) {
    return;
  }
  // A value no position can take, standing for a record that is dropped.
  constexpr std::size_t gone = std::numeric_limits<std::size_t>::max();
  // Maps each old position to its new one.
  std::vector<std::size_t> moved(waveforms_.size(), gone);
  std::vector<WaveformPtr> kept;
  kept.reserve(waveforms_.size());
  std::uint64_t held = 0;
  for (std::size_t i = 0; i < waveforms_.size(); ++i) {
    // A reference, not a copy: another shared pointer here would raise the use count and make
    // every wave look reachable. Waves read from files are kept whatever their count, as are waves
    // with an index or marked for loading.
    WaveformPtr& waveform = waveforms_[i];
    // The table's own reference is the only one when nothing else holds the wave.
    const bool unreachable = waveform.use_count() == 1 && waveform->type == Waveform::GEN &&
                             !waveform->markedForLoad && waveform->index == -1 &&
                             !waveform->cacheLocked && !waveform->fixed;
    if (unreachable) {
      continue;
    }
    moved[i] = kept.size();
    held += waveform->signal.samples.size();
    // Moved out last, since the type and sample count are read through the pointer before this.
    // Dropped waves stay in the old list and are freed when it is replaced.
    kept.push_back(std::move(waveform));
  }
  // Both indexes hold positions: the kept records' move, the others' go. Positions keep their
  // order, so each key's list stays in creation order.
  if (kept.size() != waveforms_.size()) {
    // Positions are translated first and the entries marked as gone erased afterwards, so every
    // lookup in moved uses an old position.
    for (auto& entry : nameIndex_) {
      entry.second = moved[entry.second];
    }
    erase_if(nameIndex_, [gone](const auto& entry) { return entry.second == gone; });
    for (auto& entry : reuseIndex_) {
      auto& positions = entry.second;
      for (auto& at : positions) {
        at = moved[at];
      }
      positions.erase(std::remove(positions.begin(), positions.end(), gone), positions.end());
    }
    erase_if(reuseIndex_, [](const auto& entry) { return entry.second.empty(); });
  }
  waveforms_ = std::move(kept);
  // Recounted from the kept waves rather than reduced by the dropped ones.
  heldEntries_ = held;
  heldAfterRelease_ = held;
  recordsAfterRelease_ = waveforms_.size();
}

// -1 stands for no index. Assigning the same index again does nothing, a different one is an
// error. The tracker throws before the wave is changed.
void Wavetable::assignWaveIndex(const WaveformPtr& waveform, std::int32_t index) {
  if (waveform->index == index) {
    return;
  }
  if (waveform->index != -1) {
    throw WavetableException(tableMessage(245, waveform->name));
  }
  waveform->index = indexTracker_.assign(index);
}

// Sorts positions rather than the list itself, so the order of use survives. The order is fixed
// before the first call, so fn may change the index or address it was sorted by. Ties stay in
// order of use, as does everything for any other order value.
void Wavetable::forEachUsedWaveform(const std::function<void(const WaveformPtr&)>& fn,
                                    WaveOrder order) const {
  std::vector<std::size_t> positions(usedWaveforms_.size());
  std::iota(positions.begin(), positions.end(), std::size_t{0});
  if (order == WAVE_ORDER_INDEX) {
    std::stable_sort(positions.begin(), positions.end(), [this](std::size_t a, std::size_t b) {
      return usedWaveforms_[a]->index < usedWaveforms_[b]->index;
    });
  } else if (order == WAVE_ORDER_ADDRESS) {
    std::stable_sort(positions.begin(), positions.end(), [this](std::size_t a, std::size_t b) {
      return usedWaveforms_[a]->address < usedWaveforms_[b]->address;
    });
  }
  for (const std::size_t position : positions) {
    fn(usedWaveforms_[position]);
  }
}

// Gives unnumbered waves the lowest free indexes in order of use, then fills remaining holes, so
// the indexes run from 0 without gaps. If one wave was given index 3 and another none, the second
// gets 0 and fillers take 1 and 2.
void Wavetable::assignWaveIndexImplicit() {
  for (const auto& waveform : usedWaveforms_) {
    if (waveform->index == -1) {
      try {
        waveform->index = indexTracker_.assignAuto(indexTracker_.getNextAutoIndex());
      } catch (const WavetableException& e) {
        // Named where the program needed the wave, which is where it may do with fewer.
        throw WavetableException(e.what(), waveform->playLine > 0 ? waveform->playLine
                                                                  : waveform->line);
      }
    }
  }
  // Steps past the index handed out last, as hasGaps needs the cursor on a free one.
  indexTracker_.getNextAutoIndex();
  while (indexTracker_.hasGaps()) {
    const Signal filler(Signal::ReserveOnly{}, deviceConstants_->minWaveformLength,
                        MarkerBitsPerChannel{0});
    auto waveform = newWaveform(getUniqueName("filler"), filler, "filler", {});
    // Fillers join the used list, so this must run before sizes are aligned and addresses given.
    // The loop over that list has ended, so growing it here is harmless.
    usedWaveforms_.push_back(waveform);
    // The allocating methods throw on a used wave that is not marked.
    waveform->markedForLoad = true;
    waveform->index = indexTracker_.assignAuto(indexTracker_.cursor);
    indexTracker_.getNextAutoIndex();
  }
}

// Pads each used wave to a multiple of the granularity and to its own minimum: with a granularity
// of 16, length 100 becomes 112, or 128 if the minimum is 128. Empty waves stay empty.
void Wavetable::alignWaveformSizes() {
  for (const auto& waveform : usedWaveforms_) {
    Signal& signal = waveform->signal;
    if (signal.length == 0) {
      continue;
    }
    const std::uint64_t aligned =
        std::max<std::uint64_t>(utils::roundUp(signal.length, deviceConstants_->waveformGranularity),
                                waveform->minLength);
    signal.pad(aligned);
  }
}

// A callback that has expired or was not set locks to null, which counts as not cancelled.
bool Wavetable::cancelled(const std::shared_ptr<CancelCallback>& cancel) const {
  return cancel && cancel->cancel();
}

// Sets the sizes allocateWaveformsForFifo relies on. After a cancel the remaining waves are passed
// over without an exception, and their sizes stay as they were.
void Wavetable::assignWaveformAllocationSizes() {
  const auto cancel = cancelCallback_.lock();
  for (const auto& waveform : usedWaveforms_) {
    if (cancelled(cancel)) {
      continue;
    }
    if (!waveform->markedForLoad) {
      throw WavetableException(tableMessage(243, waveform->name));
    }
    // Loaded first, so that the size is taken from the signal as read.
    if (waveform->file) {
      loadWaveform(waveform);
    }
    waveform->allocationSize = waveform->requiredAllocationSize();
  }
}

// The fifo path uses the allocation sizes stored earlier; the other path works out each size
// itself and loads files as it goes.
void Wavetable::updateWaveforms(bool fifo, bool wavesMapped) {
  if (fifo) {
    allocateWaveformsForFifo();
  } else {
    allocateWaveforms(wavesMapped);
  }
}

// Works in two passes. The first lays the waves out one behind another as if there were no header,
// because the header's size depends on their number. The second moves every wave behind the header
// and claims cache lines for it where they are free.
void Wavetable::allocateWaveforms(bool wavesMapped) {
  const std::uint64_t lineSize = deviceConstants_->cacheLineSize;
  const std::uint64_t memorySize = deviceConstants_->waveMemorySize;
  const auto cancel = cancelCallback_.lock();

  std::uint64_t offset = 0;
  std::uint64_t count = 0;
  std::uint64_t previousSize = 0;
  forEachUsedWaveform(
      [&](const WaveformPtr& waveform) {
        if (cancelled(cancel)) {
          return;
        }
        if (!waveform->markedForLoad) {
          throw WavetableException(tableMessage(243, waveform->name));
        }
        if (waveform->file) {
          loadWaveform(waveform);
        }
        const std::uint64_t size = waveform->requiredAllocationSize();
        const std::uint64_t pageStart = utils::roundUp(offset, lineSize);
        // A wave shares the current line if the one before it was no larger than a line and it
        // ends by the next line boundary. With 64-byte lines, sizes 16, 32 and 32 go to 0, 16 and
        // 64: the third would end at 80, so it starts a new line.
        if (!(count > 0 && previousSize <= lineSize && offset + size <= pageStart)) {
          offset = pageStart;
          waveform->alignment = static_cast<std::uint32_t>(lineSize);
        }
        waveform->address = static_cast<std::uint32_t>(offset + nextFreeAddress_);
        offset += size;
        ++count;
        previousSize = size;
      },
      wavesMapped ? WAVE_ORDER_USED : WAVE_ORDER_INDEX);

  // Three waves with 64-byte lines need 32 * 3 + 84 = 180 bytes, rounded up to 192. Mapped waves
  // have no header.
  const std::uint64_t header = wavesMapped ? 0 : utils::roundUp(32 * count + 84, lineSize);
  // Addresses are 32-bit: waves that do not fit behind the header would wrap around onto
  // the header or onto earlier waves.
  const std::uint64_t used = static_cast<std::uint64_t>(nextFreeAddress_ - waveMemoryOffset_);
  // Summed in 64 bits and tested before the second pass narrows the addresses. Without waves a
  // header alone raises no error.
  if (count > 0 && used + header + offset > memorySize) {
    // Named at the line of the first wave that no longer fits behind those before it.
    const Waveform* first = nullptr;
    for (const auto& waveform : usedWaveforms_) {
      // Addresses do not include the header yet, so it is added in the comparison below.
      const std::uint64_t end =
          std::uint64_t{waveform->address} - nextFreeAddress_ + waveform->requiredAllocationSize();
      // Among the waves that end too late, the one with the lowest address is named.
      if (used + header + end > memorySize && (!first || waveform->address < first->address)) {
        first = waveform.get();
      }
    }
    throw WavetableException(tableMessage(49), first ? first->line : 0);
  }

  const std::uint64_t lineCount = lineSize == 0 ? 0 : memorySize / lineSize;
  std::vector<std::uint32_t> lines(lineCount, unusedCacheLine);
  std::uint64_t freeLines = lineCount;
  const std::uint64_t linesPerWave = deviceConstants_->granuleCount(false);
  for (const auto& waveform : usedWaveforms_) {
    // Done before any of the checks below can skip the wave, so each used wave is moved.
    waveform->address = static_cast<std::uint32_t>(waveform->address + header);
    const std::uint64_t bytes = waveform->byteSize();
    if (bytes == 0 || lineCount == 0) {
      continue;
    }
    // Only the first linesPerWave lines of a wave are claimed, or all its bytes if it is shorter.
    const std::uint64_t window = std::min(lineSize * linesPerWave, bytes);
    const std::uint64_t offsetInMemory = waveform->address % memorySize;
    // A window that would run over the end of memory and continue at its start is left unmapped.
    if (offsetInMemory + window > memorySize) {
      continue;
    }
    const std::uint64_t first = offsetInMemory / lineSize;
    const std::uint64_t last = (offsetInMemory + window - 1) / lineSize;
    bool free = true;
    for (std::uint64_t line = first; line <= last; ++line) {
      free = free && lines[line] == unusedCacheLine;
    }
    // All lines or none: if one is taken, nothing is claimed. Of several small waves in one line,
    // the first in order of use gets it.
    if (!free) {
      continue;
    }
    const std::uint64_t base = waveform->address / lineSize * lineSize;
    for (std::uint64_t line = first; line <= last; ++line) {
      lines[line] = static_cast<std::uint32_t>(base + (line - first) * lineSize);
    }
    freeLines -= std::min(freeLines, last - first + 1);
    waveform->cacheMapped = true;
  }
  // The data start moves past the header alone, the next free address past the header and all
  // waves, so a further allocation continues behind this one.
  dataStartAddress_ = static_cast<std::uint32_t>(dataStartAddress_ + header);
  nextFreeAddress_ = static_cast<std::uint32_t>(nextFreeAddress_ + header + offset);
}

std::uint64_t Wavetable::waveMemorySamples() const {
  return waveCapacity() / std::max<std::uint32_t>(deviceConstants_->sampleBits / 8, 1);
}

// Fifo devices are bounded by what 32-bit addresses can reach from the data start, others by their
// wave memory.
std::uint64_t Wavetable::waveCapacity() const {
  if (deviceConstants_->fifoPlay != 0) {
    return (std::uint64_t{1} << 32) - dataStartAddress_;
  }
  return deviceConstants_->waveMemorySize;
}

// Replaces the amount stored for this entry, so reporting it again does not add up. The sum is
// taken anew each time, and a total equal to the memory size already returns false.
bool Wavetable::updateDioTableUsage(std::uint64_t entry, std::uint64_t bytes) {
  dioTableUsage_[entry] = bytes;
  std::uint64_t total = 0;
  for (const auto& [key, value] : dioTableUsage_) {
    total += value;
  }
  return total < deviceConstants_->waveMemorySize;
}

std::string Wavetable::getJsonIndex(SampleFormat format) const {
  boost::property_tree::ptree array;
  forEachUsedWaveform(
      [&](const WaveformPtr& waveform) {
        if (waveform->markedForLoad && waveform->signal.length != 0) {
          // Children with empty keys are how property_tree writes a JSON array. If no wave
          // qualifies, the empty tree is written as an empty string instead.
          array.push_back({"", waveform->toJsonElement(format)});
        }
      },
      WAVE_ORDER_INDEX);
  boost::property_tree::ptree document;
  document.add_child("waveforms", array);
  std::ostringstream out;
  boost::property_tree::write_json(out, document, false);
  return out.str();
}

std::string Wavetable::toString() const {
  std::string text;
  for (const auto& waveform : waveforms_) {
    text += waveform->toString();
  }
  return text;
}

// Walks the whole table, not the used list, and adds up the waves' own bytes without the space
// lost between them.
std::int64_t Wavetable::getMemorySize() const {
  std::int64_t total = 0;
  for (const auto& waveform : waveforms_) {
    if (waveform->markedForLoad) {
      total += waveform->byteSize();
    }
  }
  return total;
}

}  // namespace vornak

namespace vornak {

// An empty line table, for a line size of 0 or one larger than the memory, turns off both packing
// and mapping. An alignment of 0 is replaced by 64.
MemoryAllocator::MemoryAllocator(const DeviceConstants& constants, std::uint32_t start)
    : start_(start),
      memorySize_(constants.waveMemorySize),
      lineSize_(constants.cacheLineSize),
      linesPerWave_(constants.granuleCount(true)),
      alignment_(constants.allocationAlignment == 0 ? 64 : constants.allocationAlignment) {
  const std::uint32_t count =
      (lineSize_ == 0 || lineSize_ > memorySize_) ? 0 : memorySize_ / lineSize_;
  lines_.assign(count, unusedCacheLine);
  freeLines_ = count;
}

std::uint32_t MemoryAllocator::cacheLine(std::uint64_t address) const {
  return static_cast<std::uint32_t>((address % memorySize_) / lineSize_);
}

// Offers the free gaps to placer from low to high and books the first valid block it returns,
// which must lie within the gap. Once a block exists, the gaps are those between blocks and the
// one behind the last; space ahead of the first is not offered.
MemoryBlock MemoryAllocator::allocateFirstSuitableFreeBlock(const Placer& placer) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps;
  if (blocks_.empty()) {
    gaps.emplace_back(start_, end_);
  } else {
    for (std::size_t i = 0; i + 1 < blocks_.size(); ++i) {
      gaps.emplace_back(blocks_[i].end, blocks_[i + 1].start);
    }
    gaps.emplace_back(blocks_.back().end, end_);
  }
  for (const auto& [gapStart, gapEnd] : gaps) {
    MemoryBlock block = placer(gapStart, gapEnd);
    if (block.valid) {
      // Keeps blocks_ sorted by start, on which both the gap search and the final nextFreeAddress_
      // depend.
      const auto at = std::upper_bound(
          blocks_.begin(), blocks_.end(), block,
          [](const MemoryBlock& a, const MemoryBlock& b) { return a.start < b.start; });
      blocks_.insert(at, block);
      return block;
    }
  }
  return MemoryBlock{};
}

// Claims the lines under the first part of a wave. All are tested before any is written, so
// returning false leaves the table unchanged.
bool MemoryAllocator::mapFreshLines(std::uint64_t address, std::uint64_t size) {
  if (lines_.empty()) {
    return false;
  }
  const std::uint64_t window = std::min<std::uint64_t>(std::uint64_t{lineSize_} * linesPerWave_, size);
  const std::uint64_t offset = address % memorySize_;
  if (window == 0 || offset + window > memorySize_) {
    return false;
  }
  const std::uint64_t first = offset / lineSize_;
  const std::uint64_t last = (offset + window - 1) / lineSize_;
  for (std::uint64_t line = first; line <= last; ++line) {
    if (lines_[line] != unusedCacheLine) {
      return false;
    }
  }
  // The full address is stored, not the offset within memory, so that allocateCLAligned can tell
  // whether a line stands for exactly this stretch of addresses.
  const std::uint64_t base = address / lineSize_ * lineSize_;
  for (std::uint64_t line = first; line <= last; ++line) {
    lines_[line] = static_cast<std::uint32_t>(base + (line - first) * lineSize_);
  }
  freeLines_ -= std::min<std::uint64_t>(freeLines_, last - first + 1);
  return true;
}

// Tries two ways: a wave smaller than a line is first packed into a line already claimed for the
// same addresses; otherwise it goes to a line boundary and claims lines of its own.
MemoryBlock MemoryAllocator::allocateCLAligned(std::uint32_t size) {
  const auto made = [size](std::uint64_t at, bool mapped) {
    return MemoryBlock{static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(at + size), true,
                       mapped};
  };
  if (size < lineSize_) {
    const MemoryBlock packed = allocateFirstSuitableFreeBlock(
        [&](std::uint64_t a, std::uint64_t e) {
          const std::uint64_t o = utils::roundUp(a, alignment_);
          if (lines_.empty() || o > e || e - o < size) {
            return MemoryBlock{};
          }
          const std::uint64_t lineStart = o / lineSize_ * lineSize_;
          const std::uint64_t lineEnd = lineStart + lineSize_;
          // With 64-byte lines, alignment 16 and a block at 0 to 40, the next start is 48: a size
          // of 16 ends at 64 and fits, a size of 20 does not. Running past the line's end is
          // allowed when the gap ends within that line, as the size was already checked against
          // the gap.
          if (lines_[cacheLine(o)] != lineStart || !(o + size <= lineEnd || lineEnd >= e)) {
            return MemoryBlock{};
          }
          // Reported as unmapped because the block claims no line itself.
          return made(o, false);
        });
    if (packed.valid) {
      return packed;
    }
  }
  return allocateFirstSuitableFreeBlock([&](std::uint64_t a, std::uint64_t e) {
    // Waves larger than a line begin the search at a multiple of the whole window, smaller ones at
    // any line. Later tries advance by a single line either way.
    const std::uint64_t step =
        size > lineSize_ ? std::uint64_t{lineSize_} * linesPerWave_ : std::uint64_t{lineSize_};
    std::uint64_t h = utils::roundUp(a, step);
    while (a <= h && h < e) {
      if (e - h < size) {
        return MemoryBlock{};
      }
      // With no line left to claim, moving on cannot help, so the first place with room is taken
      // unmapped.
      if (freeLines_ == 0) {
        return made(h, false);
      }
      if (mapFreshLines(h, size)) {
        return made(h, true);
      }
      if (e - h < lineSize_) {
        return MemoryBlock{};
      }
      h += lineSize_;
    }
    return MemoryBlock{};
  });
}

// Finds a place without claiming lines, so its lines may already belong to other waves. It avoids
// only the reserved ones, those under the start of fixed waves.
MemoryBlock MemoryAllocator::allocateReloadingCL(std::uint32_t size,
                                                 const std::set<std::uint32_t>& reservedLines) {
  return allocateFirstSuitableFreeBlock([&](std::uint64_t a, std::uint64_t e) {
    std::uint64_t h = utils::roundUp(a, lineSize_);
    while (a <= h && h < e) {
      if (e - h < size) {
        return MemoryBlock{};
      }
      bool clear = true;
      if (linesPerWave_ != 0 && !reservedLines.empty()) {
        // Checks the whole window up to the end of the gap, even if the wave is shorter than that.
        for (std::uint64_t i = 0; i < linesPerWave_ && h + i * lineSize_ < e; ++i) {
          clear = clear && reservedLines.count(cacheLine(h + i * lineSize_)) == 0;
        }
      }
      if (clear) {
        return MemoryBlock{static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(h + size),
                           true, false};
      }
      if (e - h < lineSize_) {
        return MemoryBlock{};
      }
      h += lineSize_;
    }
    return MemoryBlock{};
  });
}

// Places the fixed waves first, while most lines are free, and remembers the lines under their
// starts. The others follow, and those that find no fresh lines fall back to sharing lines that
// are not reserved.
void Wavetable::allocateWaveformsForFifo() {
  MemoryAllocator allocator(*deviceConstants_, nextFreeAddress_);
  std::set<std::uint32_t> reservedLines;
  for (const auto& waveform : usedWaveforms_) {
    if (waveform->allocationSize == 0 || !waveform->fixed) {
      continue;
    }
    const MemoryBlock block = allocator.allocateCLAligned(waveform->allocationSize);
    if (!block.valid) {
      throw WavetableException(
          "Waveform allocation error: Waveforms requiring fixed allocation exceed cache memory "
          "size");
    }
    const std::uint64_t lineSize = allocator.lineSize();
    // Stops at the block's end, so a short wave reserves just the lines it touches.
    for (std::uint64_t i = 0; i < allocator.linesPerWave() && block.start + i * lineSize < block.end;
         ++i) {
      reservedLines.insert(allocator.cacheLine(block.start + i * lineSize));
    }
    waveform->address = block.start;
    waveform->cacheMapped = block.cacheMapped;
  }
  for (const auto& waveform : usedWaveforms_) {
    if (waveform->allocationSize == 0 || waveform->fixed) {
      continue;
    }
    MemoryBlock block = allocator.allocateCLAligned(waveform->allocationSize);
    // An invalid block need not mean that memory is full: free lines may remain without enough of
    // them lying in a row.
    if (!block.valid) {
      block = allocator.allocateReloadingCL(waveform->allocationSize, reservedLines);
      if (!block.valid) {
        throw WavetableException("Waveform allocation error: Out of memory", waveform->line);
      }
    }
    waveform->address = block.start;
    waveform->cacheMapped = block.cacheMapped;
  }
  // The blocks are sorted by start, so the last one ends highest. If nothing was placed, the
  // address stays as it was.
  if (!allocator.blocks().empty()) {
    nextFreeAddress_ = allocator.blocks().back().end;
  }
}

}  // namespace vornak
