#include "modules/common/module_subscription.hpp"

#include <boost/algorithm/string/predicate.hpp>

namespace vornak {

namespace {

std::string deviceOf(const std::string& path) {
  const auto start = path.find_first_not_of('/');
  if (start == std::string::npos) {
    return {};
  }
  const auto end = path.find('/', start);
  std::string first = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
  return first.size() >= 3 && boost::algorithm::istarts_with(first, "dev") ? first : std::string();
}

}  // namespace

PathSubscriptionInfo::PathSubscriptionInfo(std::string leafPath)
    : path(std::move(leafPath)), device(deviceOf(path)) {
  signalTable.max_load_factor(1.0);
}

std::pair<bool, SignalSubscriptionInfo&> PathSubscriptionInfo::subscribeSignal(const std::string& fullSignal,
                                                                              bool internalRequest) {
  auto [it, inserted] = signalTable.try_emplace(fullSignal);
  SignalSubscriptionInfo& signal = it->second;
  if (inserted) {
    signal.signal = fullSignal;
  }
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
    if (signal.state == 0) {
      continue;
    }
    if (signal.info) {
      signal.info->appendSignals(signals);
    }
    internal = internal || (signal.state & 2) != 0;
    data = data || (signal.state & 1) != 0;
  }
}

}  // namespace vornak
