/*
 * Defines the parameters of the sweep module as a table: path, limits, default value and access
 * kind. The two text parameters have empty limits; the numeric ones take theirs from `doubles`,
 * `ints` or `refusedOutside`. Limits apply to one parameter at a time, so a relation between two
 * of them, such as start and stop, is not checked here. The references are bound during static
 * initialisation, so static initialisers in other source files cannot count on them.
 */
#include "modules/sweeper/sweeper_nodes.hpp"

#include <limits>

#include "foundation/never_destroyed.hpp"
#include "modules/common/module_time.hpp"

namespace vornak::detail {

namespace {

// `lowest()` and not `min()`, which for a double is the smallest positive normal number and would
// shut out 0 and negative values.
constexpr double lowest = std::numeric_limits<double>::lowest();
// The largest finite value, so an infinity lies outside the limits built from it.
constexpr double highest = std::numeric_limits<double>::max();
constexpr long long largestInt = std::numeric_limits<long long>::max();

// These two fill in the bounds only and leave both pointers of the limits null.
ParamLimits<double> doubles(double min, double max) { return {min, max, nullptr, nullptr}; }
ParamLimits<long long> ints(long long min, long long max) { return {min, max, nullptr, nullptr}; }

}  // namespace

const ModuleNode<std::string>& SweeperNodes::device =
    neverDestroyed<ModuleNode<std::string>>({"device", {}, "", paramOrdinary});
// The default is relative: it names no device.
const ModuleNode<std::string>& SweeperNodes::gridNode =
    neverDestroyed<ModuleNode<std::string>>({"gridnode", {}, "oscs/0/freq", paramOrdinary});
// Start may lie above stop as far as these limits go; the defaults span 1000 to 1000000.
const ModuleNode<double>& SweeperNodes::start =
    neverDestroyed<ModuleNode<double>>({"start", doubles(lowest, highest), 1000.0, paramOrdinary});
const ModuleNode<double>& SweeperNodes::stop =
    neverDestroyed<ModuleNode<double>>({"stop", doubles(lowest, highest), 1000000.0, paramOrdinary});
// At least one pass; running without end is a switch of its own and not a loop count of 0.
const ModuleNode<long long>& SweeperNodes::loopCount =
    neverDestroyed<ModuleNode<long long>>({"loopcount", ints(1, 1000), 1, paramOrdinary});
// Switches are integers limited to 0 and 1. Those in this table start at 0.
const ModuleNode<long long>& SweeperNodes::endless =
    neverDestroyed<ModuleNode<long long>>({"endless", ints(0, 1), 0, paramOrdinary});
// Two points are the fewest that can hold both ends of a range.
const ModuleNode<long long>& SweeperNodes::sampleCount =
    neverDestroyed<ModuleNode<long long>>({"samplecount", ints(2, 100000), 100, paramOrdinary});
// Shares its upper bound with `averaging/time`, so both waits keep to the same longest time.
const ModuleNode<double>& SweeperNodes::settlingTime =
    neverDestroyed<ModuleNode<double>>({"settling/time", refusedOutside(0.0, longestModuleTime), 0.0, paramOrdinary});
const ModuleNode<double>& SweeperNodes::settlingTc =
    neverDestroyed<ModuleNode<double>>({"settling/tc", doubles(0.0, 1000000.0), 5.0, paramOrdinary});
// The lower bound keeps 0 out: an exponentially settling filter would reach it only after infinite
// time. The default of 0.01 is one percent.
const ModuleNode<double>& SweeperNodes::settlingInaccuracy =
    neverDestroyed<ModuleNode<double>>({"settling/inaccuracy", doubles(1e-15, 0.1), 0.01, paramOrdinary});
const ModuleNode<long long>& SweeperNodes::xMapping =
    neverDestroyed<ModuleNode<long long>>({"xmapping", ints(0, 1), 0, paramOrdinary});
const ModuleNode<long long>& SweeperNodes::phaseUnwrap =
    neverDestroyed<ModuleNode<long long>>({"phaseunwrap", ints(0, 1), 0, paramOrdinary});
const ModuleNode<long long>& SweeperNodes::scan =
    neverDestroyed<ModuleNode<long long>>({"scan", ints(0, 3), 0, paramOrdinary});
// 0 lies below the orders a device takes: the bandwidth modes leave the order alone then.
const ModuleNode<long long>& SweeperNodes::order =
    neverDestroyed<ModuleNode<long long>>({"order", ints(0, 8), 0, paramOrdinary});
// Any finite number: 0 and below select the automatic mode; an infinity is refused.
const ModuleNode<double>& SweeperNodes::bandwidth =
    neverDestroyed<ModuleNode<double>>({"bandwidth", refusedOutside(lowest, highest), 100.0, paramOrdinary});
const ModuleNode<double>& SweeperNodes::maxBandwidth =
    neverDestroyed<ModuleNode<double>>({"maxbandwidth", doubles(0.0, 600000000.0), 1250000.0, paramOrdinary});
const ModuleNode<long long>& SweeperNodes::bandwidthOverlap =
    neverDestroyed<ModuleNode<long long>>({"bandwidthoverlap", ints(0, 1), 0, paramOrdinary});
const ModuleNode<double>& SweeperNodes::omegaSuppression =
    neverDestroyed<ModuleNode<double>>({"omegasuppression", doubles(0.0, 1000.0), 60.0, paramOrdinary});
// Each point averages for this many of its time constants: the time it takes is bounded.
const ModuleNode<double>& SweeperNodes::averagingTc =
    neverDestroyed<ModuleNode<double>>({"averaging/tc", refusedOutside(0.0, mostTimeConstants), 5.0, paramOrdinary});
// At least one sample, so that an average has something to work on; the upper bound is merely that
// of the type.
const ModuleNode<long long>& SweeperNodes::averagingSample =
    neverDestroyed<ModuleNode<long long>>({"averaging/sample", ints(1, largestInt), 1, paramOrdinary});
const ModuleNode<double>& SweeperNodes::averagingTime =
    neverDestroyed<ModuleNode<double>>({"averaging/time", refusedOutside(0.0, longestModuleTime), 0.001, paramOrdinary});
// The default 2 is the automatic mode, the same number as `automaticBandwidthMode` in the data
// saver. Both must change together.
const ModuleNode<long long>& SweeperNodes::bandwidthControl =
    neverDestroyed<ModuleNode<long long>>({"bandwidthcontrol", ints(0, 2), 2, paramOrdinary});
const ModuleNode<long long>& SweeperNodes::sincFilter =
    neverDestroyed<ModuleNode<long long>>({"sincfilter", ints(0, 1), 0, paramOrdinary});
const ModuleNode<long long>& SweeperNodes::clearHistory =
    neverDestroyed<ModuleNode<long long>>({"clearhistory", ints(0, 1), 0, paramOrdinary});
// 0 is within the limits, so code that trims to this length must cope with keeping nothing.
const ModuleNode<long long>& SweeperNodes::historyLength =
    neverDestroyed<ModuleNode<long long>>({"historylength", ints(0, 1000000), 100000, paramOrdinary});
// NaN means that no time is known. It compares false with everything, itself included, so a reader
// has to test for it with `isnan`. The parameter is read-only, so its limits merely span the
// finite numbers.
const ModuleNode<double>& SweeperNodes::remainingTime =
    neverDestroyed<ModuleNode<double>>({"remainingtime", doubles(lowest, highest),
                                        std::numeric_limits<double>::quiet_NaN(), paramReadOnly});
const ModuleNode<long long>& SweeperNodes::awgControl =
    neverDestroyed<ModuleNode<long long>>({"awgcontrol", ints(0, 1), 0, paramOrdinary});
const ModuleNode<long long>& SweeperNodes::filterMode =
    neverDestroyed<ModuleNode<long long>>({"filtermode", ints(0, 1), 0, paramOrdinary});

}  // namespace vornak::detail
