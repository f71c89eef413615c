#include "modules/sweeper/wqt/wqt_sweeper_parameters.hpp"

#include "modules/sweeper/sweeper_nodes.hpp"
#include "utils/float_compare.hpp"

namespace vornak::detail {

bool operator==(const DemodulatorProperties& a, const DemodulatorProperties& b) {
  return utils::almostEqual(a.timeConstant, b.timeConstant) && utils::almostEqual(a.bandwidth, b.bandwidth) &&
         a.order == b.order;
}

ConstWqtSweeperParameters::ConstWqtSweeperParameters(ClientSession& session)
    : averagingSamples(static_cast<std::uint64_t>(SweeperNodes::averagingSample.defaultValue)),
      averagingTime(SweeperNodes::averagingTime.defaultValue),
      averagingTc(SweeperNodes::averagingTc.defaultValue),
      deviceProps(session),
      phaseUnwrap(SweeperNodes::phaseUnwrap.defaultValue != 0),
      scan(SweeperNodes::scan.defaultValue),
      bandwidthControl(SweeperNodes::bandwidthControl.defaultValue) {
  devices.max_load_factor(1.0F);
  subscribedPaths.max_load_factor(1.0F);
}

WqtSweeperParameters::WqtSweeperParameters() = default;

boost::signals2::connection WqtSweeperParameters::subscribeToGridPointIndex(
    std::function<void(std::uint64_t)> subscriber, EvalGroup group) {
  return gridPointIndex_.subscribe(std::move(subscriber), group);
}

boost::signals2::connection WqtSweeperParameters::subscribeToLastGridPointSettingTimestamp(
    std::function<void(std::uint64_t)> subscriber) {
  return lastGridPointSettingTimestamp_.subscribe(std::move(subscriber));
}

boost::signals2::connection WqtSweeperParameters::subscribeToLastMeasuredTimestamp(
    std::function<void(std::uint64_t)> subscriber) {
  return lastMeasuredTimestamp_.subscribe(std::move(subscriber));
}

boost::signals2::connection WqtSweeperParameters::subscribeToSettlingTime(std::function<void(double)> subscriber) {
  return settlingTime_.subscribe(std::move(subscriber));
}

boost::signals2::connection WqtSweeperParameters::subscribeToDemodulatorsProperties(
    std::function<void(const DemodulatorsPropertiesMap&)> subscriber) {
  return demodulatorsProperties_.subscribe(
      [subscriber = std::move(subscriber)](DemodulatorsPropertiesMap properties) { subscriber(properties); });
}

}  // namespace vornak::detail
