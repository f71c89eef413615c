#pragma once

#include <cstdint>

namespace vornak {

// Continuity of one stream of samples: the poll flags that govern loss handling, what has been
// learned about the sample spacing, the loss marks, and the newest time stamp. Every chunk of a
// node carries one, and the poll pipeline keeps one per path. A value-initialised record is
// all zero. The names of the marks, `mindelta` and `trigger` are the keys under which the
// language bindings show the record.
struct ContinuousTime {
  bool detect = false;       // watch the time stamps and mark losses
  bool fill = false;         // also list the missing time stamps once a loss was seen
  bool throwOnLoss = false;  // report a marked loss by exception
  std::uint64_t mindelta = 0;  // regular spacing in ticks; 0 until learned
  bool pending = false;        // one deviating spacing awaits the next to be judged
  bool dataloss = false;
  bool blockloss = false;  // set together with dataloss
  bool ratechange = false;
  bool invalidtimestamp = false;  // missing samples could not be placed on the grid
  std::uint64_t trigger = 0;
  std::uint64_t lastTimestamp = 0;
};

static_assert(sizeof(ContinuousTime) == 40);

// Where a node's stream of samples stands: the last time stamp judged, the spacing learned and
// a deviation that still awaits the next spacing. A node of a later poll that takes it over
// judges its first sample against the last one of the poll before.
struct StreamEnd {
  std::uint64_t last = 0;
  std::uint64_t mindelta = 0;
  bool pending = false;
};

// Copies the three poll flags and the newest time stamp; everything else of `to` stays.
void cloneSettings(const ContinuousTime& from, ContinuousTime& to);

// Warns that `timestamp` lies before `last`.
void logIllegalTimestamp(std::uint64_t timestamp, std::uint64_t last);

// Stores `timestamp` as the newest time stamp, warning first when time ran backwards.
void updateLastTimestamp(ContinuousTime& record, std::uint64_t timestamp);

}  // namespace vornak
