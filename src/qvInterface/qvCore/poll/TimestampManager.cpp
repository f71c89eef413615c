#include "qvInterface/qvCore/poll/TimestampManager.hpp"

#include <algorithm>
#include <chrono>

#include "nodes/paths_and_props/path_signal_components.hpp"
#include "qvInterface/qvCore/nodes/CoreEvent.hpp"
#include "qvInterface/qvCore/nodes/QvNode.hpp"

namespace vornak {

std::uint64_t fakeCurrentServerTimestamp() {
  using Clock = std::chrono::steady_clock;
  static const Clock::time_point start = Clock::now();
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
  return static_cast<std::uint64_t>(elapsed.count()) / 1000;
}

bool isServerPath(const std::string& path) {
  return path.size() >= 4 && detail::asciiEqualIgnoreCase(path.substr(0, 4), "/qv/");
}

void TimestampManager::storeCurrentTimestamp(const std::string& path, std::uint64_t timestamp) {
  if (!lastStoredKnown_ || path != lastStoredPath_) {
    const std::string device = extractDeviceFromPath(path);
    lastStoredEntry_ = noEntry;
    if (!device.empty()) {
      // Found, or appended, before the start of the entries is read: an append may move them.
      const auto entry = currentTimestampIterForDevice(device);
      lastStoredEntry_ = static_cast<std::size_t>(entry - entries_.begin());
    }
    lastStoredPath_ = path;
    lastStoredKnown_ = true;
  }
  if (lastStoredEntry_ != noEntry) {
    entries_[lastStoredEntry_].second = timestamp;
  }
}

std::uint64_t TimestampManager::currentTimestampForPath(const std::string& path) {
  if (isServerPath(path)) {
    return fakeCurrentServerTimestamp();
  }
  const std::string device = extractDeviceFromPath(path);
  if (device.empty()) {
    return unknownDeviceTimestamp;
  }
  return currentTimestampForDevice(device);
}

void TimestampManager::stampUntimed(QvNode& node, const std::string& path) {
  if (!node.isTimestamped()) {
    node.updateTimeStamp(currentTimestampForPath(path));
  }
}

std::uint64_t TimestampManager::currentTimestampForDevice(const std::string& device) {
  if (device.empty()) {
    return unknownDeviceTimestamp;
  }
  return currentTimestampIterForDevice(device)->second;
}

TimestampManager::Entries::iterator TimestampManager::currentTimestampIterForDevice(
    const std::string& device) {
  const auto found = std::find_if(entries_.begin(), entries_.end(),
                                  [&device](const Entry& entry) { return entry.first == device; });
  if (found != entries_.end()) {
    return found;
  }
  entries_.emplace_back(device, unknownDeviceTimestamp);
  return std::prev(entries_.end());
}

}  // namespace vornak
