#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "api/common/node_path.hpp"

namespace vornak {

// Microseconds since the first call in the process, on the steady clock: the time stamps of
// the server's own nodes under "/qv/", which carry none.
std::uint64_t fakeCurrentServerTimestamp();

// The newest device time stamp that a client session has seen, per device, so that values
// without a time stamp of their own can be stamped with their device's current time.
class TimestampManager {
public:
  using Entry = std::pair<std::string, std::uint64_t>;
  using Entries = std::vector<Entry>;

  // Sets the time stamp of the path's device; a path without device changes nothing.
  void storeCurrentTimestamp(const NodePath& path, std::uint64_t timestamp);
  // The server clock for "/qv/" paths; otherwise the time stamp of the path's device, 1 for a
  // device not seen yet (then recorded) and for a path without device.
  std::uint64_t currentTimestampForPath(const NodePath& path);
  // The device's time stamp; a device not seen yet is recorded with time stamp 1. The empty
  // name is no device: 1, and nothing recorded.
  std::uint64_t currentTimestampForDevice(const std::string& device);
  // The device's entry, appended with time stamp 1 when absent. Valid until the next device is
  // added.
  Entries::iterator currentTimestampIterForDevice(const std::string& device);

  // In order of first use.
  const Entries& currentTimestamps() const noexcept { return entries_; }
  void clear() noexcept { entries_.clear(); }

private:
  Entries entries_;
};

}  // namespace vornak
