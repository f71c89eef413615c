#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "nodes/paths_and_props/node_path.hpp"  // a NodePath converts to the text taken here

namespace vornak {

class QvNode;

// Microseconds since the first call in the process, on the steady clock: the time stamps of
// the server's own nodes under "/qv/", which carry none.
std::uint64_t fakeCurrentServerTimestamp();

// Whether `path` begins with "/qv/" in any case: a node of the server itself.
bool isServerPath(const std::string& path);

// The newest device time stamp that a client session has seen, per device, so that values
// without a time stamp of their own can be stamped with their device's current time.
//
// Paths are taken as text: a NodePath converts to its own, and the lower-cased path of a
// polled event is used as it is, since checking it as a node path on every poll would cost
// more than the poll.
class TimestampManager {
public:
  using Entry = std::pair<std::string, std::uint64_t>;
  using Entries = std::vector<Entry>;

  // The time stamp of a path without device, and of a device not seen yet.
  static constexpr std::uint64_t unknownDeviceTimestamp = 1;

  // Sets the time stamp of the path's device; a path without device changes nothing.
  void storeCurrentTimestamp(const std::string& path, std::uint64_t timestamp);
  // The server clock for "/qv/" paths; otherwise the time stamp of the path's device, 1 for a
  // device not seen yet (then recorded) and for a path without device.
  std::uint64_t currentTimestampForPath(const std::string& path);
  // A node without time stamps of its own gets currentTimestampForPath(path); others stay.
  void stampUntimed(QvNode& node, const std::string& path);
  // The device's time stamp; a device not seen yet is recorded with time stamp 1. The empty
  // name is no device: 1, and nothing recorded.
  std::uint64_t currentTimestampForDevice(const std::string& device);
  // The device's entry, appended with time stamp 1 when absent. Valid until the next device is
  // added.
  Entries::iterator currentTimestampIterForDevice(const std::string& device);

  // In order of first use.
  const Entries& currentTimestamps() const noexcept { return entries_; }
  void clear() noexcept {
    entries_.clear();
    lastStoredPath_.clear();
    lastStoredKnown_ = false;
  }

private:
  static constexpr std::size_t noEntry = static_cast<std::size_t>(-1);

  Entries entries_;
  // The path stored last and its device's entry (noEntry for a path without device): a
  // stream's blocks come one after another, and their device is found once, not per block.
  // Entries are only ever appended, so the index stays valid until clear().
  std::string lastStoredPath_;
  std::size_t lastStoredEntry_ = noEntry;
  bool lastStoredKnown_ = false;
};

}  // namespace vornak
