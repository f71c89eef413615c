#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vornak {

// What a module keeps about a signal it accepted.
class ModuleSigInfo {
public:
  virtual ~ModuleSigInfo() = default;
  // Appends the indices of the signals the information covers.
  virtual void appendSignals(std::vector<std::uint64_t>& signals) const = 0;
};

// One signal of a subscribed node. State bits: 1 subscribed by a caller, 2 by the module itself.
struct SignalSubscriptionInfo {
  std::int32_t state = 0;
  std::string signal;
  std::shared_ptr<ModuleSigInfo> info;
};

// The record of one subscribed leaf node and its signals.
struct PathSubscriptionInfo {
  explicit PathSubscriptionInfo(std::string leafPath);

  // Adds the caller's (or, with `internal`, the module's) bit to the signal, creating it with
  // state 0 when absent. True when the state gained a bit.
  std::pair<bool, SignalSubscriptionInfo&> subscribeSignal(const std::string& fullSignal, bool internal);
  // Whether some signal is still active.
  bool anyActive() const;
  // Rebuilds the signal indices and both flags from the signal table.
  void rebuild();

  std::vector<std::uint64_t> signals;
  bool internal = false;  // some signal has bit 2
  bool data = false;      // some signal has bit 1
  std::string path;
  std::string device;  // the first component when it begins with "dev", else empty
  bool reserved = false;
  std::uint64_t reservedNumber = 0;
  std::unordered_map<std::string, SignalSubscriptionInfo> signalTable;
};

// Refuses a path that names a channel (a number below a branch, as in demods/3 or
// triggers/streams/0) which the device does not have, before a module sizes anything from
// the number: QVAPIException naming the path and the index. `listChildren` lists the children
// of a branch of the device; a branch it lists nothing for is not judged. Paths with a
// wildcard in place of the device are not judged either.
void checkChannelIndices(const std::string& path,
                         const std::function<std::vector<std::string>(const std::string& branch)>& listChildren);

// The highest channel index (of a demodulator, an impedance unit, a boxcar) that a module keeps
// an entry for in a table indexed by it. A server may list any number as a channel; the tables
// are sized from the number, so it is bounded here.
inline constexpr std::uint64_t maxChannelIndex = 1023;

// `index` as a number; QVAPIException naming the path when it is beyond maxChannelIndex.
std::uint64_t checkedChannelIndex(const std::string& index, const std::string& path);

// The entry of `table` for the channel `index` (its text in `path`), which the table grows to
// hold; QVAPIException naming the path when the index is beyond maxChannelIndex.
template <class Entry>
Entry& channelEntry(std::vector<Entry>& table, const std::string& index, const std::string& path) {
  const std::uint64_t number = checkedChannelIndex(index, path);
  if (number >= table.size()) {
    table.resize(number + 1);
  }
  return table[number];
}

// The number that `index` spells, none when it is no decimal number of 64 bits.
std::optional<std::uint64_t> channelNumber(const std::string& index);

}  // namespace vornak
