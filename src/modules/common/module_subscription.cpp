/*
 * Reads channel numbers out of node paths and records which signals of a leaf node are subscribed
 * and by whom. checkChannelIndices compares a path with the children a device lists, while
 * checkedChannelIndex applies the fixed bound that channelEntry relies on before it grows a table;
 * both parse with channelNumber. In PathSubscriptionInfo the signal table is the source, and the
 * index list and the two flags are derived from it, so they lag behind subscribeSignal until
 * rebuild runs. Nothing here takes a lock.
 */
#include "modules/common/module_subscription.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/split.hpp>

#include "foundation/Exception.hpp"

namespace vornak {

namespace {

// Leading slashes are skipped and case is ignored but kept: "/DEV12/demods/0" gives "DEV12", and
// "/zi/about" gives an empty string.
std::string deviceOf(const std::string& path) {
  const auto start = path.find_first_not_of('/');
  if (start == std::string::npos) {
    return {};
  }
  const auto end = path.find('/', start);
  std::string first = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
  return first.size() >= 3 && boost::algorithm::istarts_with(first, "dev") ? first : std::string();
}

// The test for empty is needed because all_of is true for an empty range.
bool isIndex(const std::string& component) {
  return !component.empty() &&
         std::all_of(component.begin(), component.end(), [](char c) { return c >= '0' && c <= '9'; });
}

[[noreturn]] void throwOutOfRange(const std::string& path, const std::string& index, const std::string& branch,
                                  std::optional<std::uint64_t> highest) {
  std::string message = "The index " + index + " of the path " + path + " is out of range";
  if (highest) {
    message += ": " + branch + " goes up to " + std::to_string(*highest);
  }
  QV_THROW(QVAPIException(message + "."));
}

}  // namespace

void checkChannelIndices(const std::string& path,
                         const std::function<std::vector<std::string>(const std::string& branch)>& listChildren) {
  std::vector<std::string> parts;
  boost::algorithm::split(parts, path, [](char c) { return c == '/'; });
  // Dropping empty parts lets leading, doubled and trailing slashes pass, and gives listChildren
  // branches of the form "/dev12/demods".
  parts.erase(std::remove(parts.begin(), parts.end(), std::string()), parts.end());
  if (parts.empty() || deviceOf(parts.front()).empty()) {
    return;
  }
  std::string branch = "/" + parts.front();
  for (std::size_t k = 1; k < parts.size(); ++k) {
    const std::string& part = parts[k];
    if (part.find_first_of("*?") != std::string::npos) {
      // Below a wildcard the branch is many branches; the listing would not tell.
      return;
    }
    // A number directly below the device is not judged. For "/dev12/demods/9" the check runs at k
    // = 2 with the branch "/dev12/demods"; if that lists 0 to 3, highest is 3 and the path is
    // refused.
    if (k >= 2 && isIndex(part)) {
      const auto index = channelNumber(part);
      if (!index) {
        // Beyond any counter a device has; no listing could hold it.
        throwOutOfRange(path, part, branch, std::nullopt);
      }
      std::optional<std::uint64_t> highest;
      bool found = false;
      for (const auto& child : listChildren(branch)) {
        // The listing may give full paths or bare names; the last component counts in both cases.
        const auto slash = child.find_last_of('/');
        const auto listed = channelNumber(slash == std::string::npos ? child : child.substr(slash + 1));
        if (!listed) {
          continue;
        }
        highest = std::max(highest.value_or(0), *listed);
        // Membership decides, not the maximum: with 0, 1 and 3 listed, index 2 is refused too.
        found = found || *listed == *index;
      }
      // A branch that lists no numbered children says nothing about the index.
      if (highest && !found) {
        throwOutOfRange(path, part, branch, highest);
      }
    }
    // Appended only after the check, so the listing is that of the parent.
    branch += "/" + part;
  }
}

std::optional<std::uint64_t> channelNumber(const std::string& index) {
  std::uint64_t value = 0;
  // from_chars stops at the first character that is no digit, so the end must be compared as well:
  // "3a" would otherwise read as 3. Empty text, signs and values above 64 bits give none, while
  // "007" gives 7.
  const auto [end, error] = std::from_chars(index.data(), index.data() + index.size(), value);
  if (error != std::errc() || end != index.data() + index.size()) {
    return std::nullopt;
  }
  return value;
}

std::uint64_t checkedChannelIndex(const std::string& index, const std::string& path) {
  const auto number = channelNumber(index);
  // Index 1023 passes and 1024 does not, which keeps a table grown by channelEntry at 1024 entries
  // or fewer.
  if (!number || *number > maxChannelIndex) {
    QV_THROW(QVAPIException("The index " + index + " of the path " + path + " is beyond the " +
                            std::to_string(maxChannelIndex + 1) + " channels of a kind that a module keeps."));
  }
  return *number;
}

// The device is taken from the member path, as leafPath has been moved from by then; this relies
// on path being declared before device.
PathSubscriptionInfo::PathSubscriptionInfo(std::string leafPath)
    : path(std::move(leafPath)), device(deviceOf(path)) {
  signalTable.max_load_factor(1.0);
}

std::pair<bool, SignalSubscriptionInfo&> PathSubscriptionInfo::subscribeSignal(const std::string& fullSignal,
                                                                              bool internalRequest) {
  // The returned reference survives later insertions, since a rehash of an unordered_map does not
  // move its elements; erasing the entry ends it.
  auto [it, inserted] = signalTable.try_emplace(fullSignal);
  SignalSubscriptionInfo& signal = it->second;
  if (inserted) {
    signal.signal = fullSignal;
  }
  // A first caller request takes state from 0 to 1, and a module request then makes it 3, both
  // returning true; repeating either returns false.
  const std::int32_t bit = internalRequest ? 2 : 1;
  if ((signal.state & bit) != 0) {
    return {false, signal};
  }
  signal.state |= bit;
  return {true, signal};
}

bool PathSubscriptionInfo::anyActive() const {
  for (const auto& [name, signal] : signalTable) {
    if (signal.state != 0) {
      return true;
    }
  }
  return false;
}

void PathSubscriptionInfo::rebuild() {
  signals.clear();
  internal = false;
  data = false;
  for (const auto& [name, signal] : signalTable) {
    // Entries with state 0 stay in the table but add neither indices nor flags.
    if (signal.state == 0) {
      continue;
    }
    // A signal without info still counts for the flags below.
    if (signal.info) {
      signal.info->appendSignals(signals);
    }
    internal = internal || (signal.state & 2) != 0;
    data = data || (signal.state & 1) != 0;
  }
}

}  // namespace vornak
