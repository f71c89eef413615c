/*
 * Counts log records by severity and reports the counts as JSON. The core feeds the backend
 * through the sink that makeStatisticsSink returns. Only a weak reference stays in statisticsSink,
 * so getLogStatisticsJson has something to report just as long as that sink is alive.
 */
#include "logging/log_statistics.hpp"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include "foundation/never_destroyed.hpp"
#include "logging/logger_core.hpp"
#include "utils/text/format_time.hpp"

namespace vornak::logging {
namespace {

boost::weak_ptr<detail::StatisticsSink>& statisticsSink = neverDestroyed<boost::weak_ptr<detail::StatisticsSink>>();

}  // namespace

namespace detail {

void StatisticsLoggerBackend::consume(const boost::log::record_view& record) {
  const auto severity = boost::log::extract<Severity>(attributeNames().severity, record);
  if (!severity) {
    return;
  }
  const auto index = static_cast<int32_t>(*severity);
  // Guards the array index: severity 3 raises counters_[3], while -1 or anything from
  // severityCount up leaves the counts alone.
  if (index >= 0 && index < severityCount) {
    ++counters_[static_cast<std::size_t>(index)];
  }
}

std::uint64_t StatisticsLoggerBackend::counter(Severity s) const {
  const auto index = static_cast<int32_t>(s);
  return index >= 0 && index < severityCount ? counters_[static_cast<std::size_t>(index)] : 0;
}

boost::shared_ptr<StatisticsSink> makeStatisticsSink() {
  auto sink = boost::make_shared<StatisticsSink>();
  statisticsSink = sink;
  return sink;
}

}  // namespace detail

std::string getLogStatisticsJson() {
  const auto sink = statisticsSink.lock();
  if (!sink) {
    return {};
  }
  // This pointer keeps the sink's mutex locked until the return, so the counts form one snapshot
  // and records reaching the sink meanwhile wait.
  const auto backend = sink->locked_backend();
  boost::json::object statistics;
  statistics["timestamp"] = utils::formatTime(boost::posix_time::microsec_clock::local_time(),
                                              "%Y-%m-%d %H:%M.%S.%f");
  // This reference points into statistics; adding another key there afterwards could move the
  // object.
  auto& counters = statistics["counters"].emplace_object();
  forEachSeverity([&](Severity s, std::string_view name) { counters[name] = backend->counter(s); });
  return boost::json::serialize(statistics);
}

}  // namespace vornak::logging
