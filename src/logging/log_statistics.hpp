#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>

#include "logging/severity.hpp"

namespace vornak::logging {

// {"timestamp":"<local time>","counters":{"trace":n,...,"fatal":n}} of the latest initLogs, or
// the empty string while logging is closed.
std::string getLogStatisticsJson();

namespace detail {

// Counts every record the core opens, per severity; records without a named severity are not
// counted. Fed under its sink's mutex.
class StatisticsLoggerBackend
    : public boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
public:
  void consume(const boost::log::record_view& record);
  std::uint64_t counter(Severity s) const;

private:
  std::array<std::uint64_t, severityCount> counters_{};
};

using StatisticsSink = boost::log::sinks::synchronous_sink<StatisticsLoggerBackend>;

// A new sink with fresh counters, which getLogStatisticsJson reports from now on.
boost::shared_ptr<StatisticsSink> makeStatisticsSink();

}  // namespace detail
}  // namespace vornak::logging
