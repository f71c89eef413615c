#pragma once

#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "device/common/device_family.hpp"

namespace vornak {

// Options installed on an instrument, over all families. Two of them are reported under a
// different text by instruments of the KT5 family.
enum class DeviceOption : std::uint32_t {
  JnCore = 0,       // what hasJn tests outside the JN family
  JnPlus = 1,       // what hasJn tests inside the JN family
  MockOption = 2,   // the one option of the mock hardware
  WaveGenerator = 3,
  PidControl = 4,
  BoxcarAverager = 5,
  MultiFrequency = 6,
  Modulation = 7,
  PulseCounter = 8,
  Digitizer = 9,
  FastDio = 10,
  HighBandwidth = 11,
  DualScope = 12,
  PulseGenerator = 13,
  SignalGenerator = 14,
  ImpedanceAnalysis = 15,
  QubitReadout = 16,
  RealTimeLogic = 17,
  ExtraChannels = 18,
  ExtendedMemory = 19,
  SkewControl = 20,
  Precompensation = 21,
  LowNoise = 22,
  SyncLink = 23,
  RfOutput = 24,
  Feedback = 25,
  Spectroscopy = 26,
  TimingUnit = 27,
};

// The option's text in the texts of a family; empty for a value outside the enumeration.
std::string toString(DeviceOption option, DeviceFamily family);
// Exact, case-sensitive; throws Exception on an empty or unknown text.
DeviceOption toDeviceOption(const std::string& text);
// One option text per line of a device's options text; blanks around the whole are trimmed.
std::vector<std::string> splitDeviceOptions(const std::string& text);

class DeviceOptionSet;

// Iterates a set's options in the order of their texts.
class DeviceOptionSetConstIterator {
public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = DeviceOption;
  using difference_type = std::ptrdiff_t;
  using pointer = const DeviceOption*;
  using reference = const DeviceOption&;

  DeviceOptionSetConstIterator() = default;
  explicit DeviceOptionSetConstIterator(std::map<std::string, DeviceOption>::const_iterator it)
      : it_(it) {}

  reference operator*() const { return it_->second; }
  DeviceOptionSetConstIterator& operator++() {
    ++it_;
    return *this;
  }
  DeviceOptionSetConstIterator operator++(int) {
    auto old = *this;
    ++it_;
    return old;
  }
  friend bool operator==(const DeviceOptionSetConstIterator& a,
                         const DeviceOptionSetConstIterator& b) {
    return a.it_ == b.it_;
  }

private:
  std::map<std::string, DeviceOption>::const_iterator it_;
};

// The options of one device: hash lookup for membership, text order for listing.
class DeviceOptionSet {
public:
  explicit DeviceOptionSet(DeviceFamily family);
  DeviceOptionSet(std::initializer_list<DeviceOption> options, DeviceFamily family);

  void insert(DeviceOption option);
  bool contains(DeviceOption option) const { return options_.count(option) != 0; }
  bool empty() const { return options_.empty(); }
  std::size_t size() const { return options_.size(); }
  DeviceFamily family() const { return family_; }

  DeviceOptionSetConstIterator begin() const { return DeviceOptionSetConstIterator(names_.begin()); }
  DeviceOptionSetConstIterator end() const { return DeviceOptionSetConstIterator(names_.end()); }

  // Same options; the families are not compared.
  friend bool operator==(const DeviceOptionSet& a, const DeviceOptionSet& b);

private:
  struct Hash {
    std::size_t operator()(DeviceOption o) const noexcept { return static_cast<std::size_t>(o); }
  };
  std::unordered_set<DeviceOption, Hash> options_;
  std::map<std::string, DeviceOption> names_;
  DeviceFamily family_;
};

// Texts that do not parse are skipped; repeats add nothing.
DeviceOptionSet toDeviceOptions(const std::vector<std::string>& texts, DeviceFamily family);
// The set's options, in the set's text order, as texts of `family`, joined by `separator`.
std::string toString(const DeviceOptionSet& options, DeviceFamily family,
                     const std::string& separator);

}  // namespace vornak
