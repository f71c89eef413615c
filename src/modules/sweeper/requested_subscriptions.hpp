#pragma once

#include <mutex>
#include <set>
#include <string>

#include "modules/common/basic_core_module.hpp"

namespace vornak::detail {

// The device paths a caller subscribed a sweep to. The framework records only the nodes that
// a subscription matched on the server, so a path the devices do not have leaves no trace, and
// a sweep that waits for its samples would never end; the preparation asks this record for
// the paths that matched nothing.
class RequestedSubscriptions {
public:
  // Called on the caller's thread after the framework accepted the subscription.
  void add(const std::string& path);
  void remove(const std::string& path);
  // On the module thread, before a sweep is prepared: a warning for each requested path that
  // no subscribed node lies on, then QVAPIException naming the first; QVAPIException too when
  // the caller subscribed no node at all.
  void checkRecordable(const BasicCoreModule::SubscriptionTable& subscribed) const;

private:
  mutable std::mutex mutex_;
  // Lower case, without signal names; only device paths without wildcards.
  std::set<std::string> paths_;
};

}  // namespace vornak::detail
