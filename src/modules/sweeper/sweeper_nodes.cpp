#include "modules/sweeper/sweeper_nodes.hpp"

#include <limits>

#include "modules/common/module_time.hpp"

namespace vornak::detail {

namespace {

constexpr double lowest = std::numeric_limits<double>::lowest();
constexpr double highest = std::numeric_limits<double>::max();
constexpr long long largestInt = std::numeric_limits<long long>::max();

ParamLimits<double> doubles(double min, double max) { return {min, max, nullptr, nullptr}; }
ParamLimits<long long> ints(long long min, long long max) { return {min, max, nullptr, nullptr}; }

}  // namespace

const ModuleNode<std::string> SweeperNodes::device{"device", {}, "", paramOrdinary};
const ModuleNode<std::string> SweeperNodes::gridNode{"gridnode", {}, "oscs/0/freq", paramOrdinary};
const ModuleNode<double> SweeperNodes::start{"start", doubles(lowest, highest), 1000.0, paramOrdinary};
const ModuleNode<double> SweeperNodes::stop{"stop", doubles(lowest, highest), 1000000.0, paramOrdinary};
const ModuleNode<long long> SweeperNodes::loopCount{"loopcount", ints(1, 1000), 1, paramOrdinary};
const ModuleNode<long long> SweeperNodes::endless{"endless", ints(0, 1), 0, paramOrdinary};
const ModuleNode<long long> SweeperNodes::sampleCount{"samplecount", ints(2, 100000), 100, paramOrdinary};
const ModuleNode<double> SweeperNodes::settlingTime{"settling/time", refusedOutside(0.0, longestModuleTime), 0.0,
                                                    paramOrdinary};
const ModuleNode<double> SweeperNodes::settlingTc{"settling/tc", doubles(0.0, 1000000.0), 5.0, paramOrdinary};
const ModuleNode<double> SweeperNodes::settlingInaccuracy{"settling/inaccuracy", doubles(1e-15, 0.1), 0.01,
                                                          paramOrdinary};
const ModuleNode<long long> SweeperNodes::xMapping{"xmapping", ints(0, 1), 0, paramOrdinary};
const ModuleNode<long long> SweeperNodes::phaseUnwrap{"phaseunwrap", ints(0, 1), 0, paramOrdinary};
const ModuleNode<long long> SweeperNodes::scan{"scan", ints(0, 3), 0, paramOrdinary};
// 0 lies below the orders a device takes: the bandwidth modes leave the order alone then.
const ModuleNode<long long> SweeperNodes::order{"order", ints(0, 8), 0, paramOrdinary};
// Any finite number: 0 and below select the automatic mode; an infinity is refused.
const ModuleNode<double> SweeperNodes::bandwidth{"bandwidth", refusedOutside(lowest, highest), 100.0, paramOrdinary};
const ModuleNode<double> SweeperNodes::maxBandwidth{"maxbandwidth", doubles(0.0, 600000000.0), 1250000.0,
                                                    paramOrdinary};
const ModuleNode<long long> SweeperNodes::bandwidthOverlap{"bandwidthoverlap", ints(0, 1), 0, paramOrdinary};
const ModuleNode<double> SweeperNodes::omegaSuppression{"omegasuppression", doubles(0.0, 1000.0), 60.0,
                                                        paramOrdinary};
const ModuleNode<double> SweeperNodes::averagingTc{"averaging/tc", doubles(0.0, highest), 5.0, paramOrdinary};
const ModuleNode<long long> SweeperNodes::averagingSample{"averaging/sample", ints(1, largestInt), 1, paramOrdinary};
const ModuleNode<double> SweeperNodes::averagingTime{"averaging/time", refusedOutside(0.0, longestModuleTime), 0.001,
                                                     paramOrdinary};
const ModuleNode<long long> SweeperNodes::bandwidthControl{"bandwidthcontrol", ints(0, 2), 2, paramOrdinary};
const ModuleNode<long long> SweeperNodes::sincFilter{"sincfilter", ints(0, 1), 0, paramOrdinary};
const ModuleNode<long long> SweeperNodes::clearHistory{"clearhistory", ints(0, 1), 0, paramOrdinary};
const ModuleNode<long long> SweeperNodes::historyLength{"historylength", ints(0, 1000000), 100000, paramOrdinary};
const ModuleNode<double> SweeperNodes::remainingTime{"remainingtime", doubles(lowest, highest),
                                                     std::numeric_limits<double>::quiet_NaN(), paramReadOnly};
const ModuleNode<long long> SweeperNodes::awgControl{"awgcontrol", ints(0, 1), 0, paramOrdinary};
const ModuleNode<long long> SweeperNodes::filterMode{"filtermode", ints(0, 1), 0, paramOrdinary};

}  // namespace vornak::detail
