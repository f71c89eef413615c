#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "device/types/device_type.hpp"
#include "modules/common/basic_core_module.hpp"
#include "modules/common/module_save.hpp"
#include "modules/sweeper/requested_subscriptions.hpp"
#include "modules/sweeper/wqt/observable_parameter.hpp"
#include "modules/sweeper/wqt/wqt_lockin_strategy.hpp"
#include "modules/sweeper/wqt/wqt_statistics_sink.hpp"
#include "modules/sweeper/wqt/wqt_sweeper_nodes.hpp"
#include "utils/shared_maker.hpp"

namespace vornak {

class LazyDeviceType;

namespace detail {

// The sweep of the WQT and YTG lock-ins (WQTLI, YTGLI). Each pass of the module thread runs one
// task of the sweep strategy, which waits for streamed demodulator data, measures the settled
// points and writes the next one; the module restarts the strategy on parameter changes, counts
// loops and hands the recordings to readers.
//
// All sweep state lives on the module thread. API threads read progress, the last measured
// time stamp and the finished flag (atomics) and read the recordings through the framework,
// waiting at most 8 s for the module thread to hand them over.
class WqtSweeper : public BasicCoreModule, public utils::SharedMaker<WqtSweeper> {
public:
  WqtSweeper(const std::string& name, threading::ExceptionCarrier& carrier, ClientSession& session,
             const std::string& baseDirectory, const std::string& extraString);
  ~WqtSweeper() override;

  static bool isSupported(DeviceFamily family);

  void pre() override;
  void run() override;

protected:
  double doProgress() override { return progress_.load(); }
  bool doTimestamp(uint64_t& stamp) override { return getTimeStampImpl(stamp, lastMeasuredTimestamp_.load()); }
  bool recordsSubscriptions() const override { return true; }
  void readSpecifics(CoreNodeTree& tree) override;
  void handOverRecordings(CoreNodeTree& tree) override;
  std::optional<std::shared_ptr<ModuleSigInfo>> subscribeDetail(const PathSignalPair& pair, bool internal) override;
  void unsubscribeDetail(const PathSignalPair& pair, const std::shared_ptr<ModuleSigInfo>& info,
                         bool internal) override;
  void resetState() override;
  void doSubscribe(const std::string& path) override;
  void doUnsubscribe(const std::string& path) override;
  void serveSaves() override;
  bool copyResultsBeside(CoreNodeTree& copy, DeviceType& device) override;
  void saveLookupImpl(const CoreNodeTree& tree, const std::string& fileName, const FileFormatProperties& properties,
                      const DeviceType& deviceType) override;

private:
  void flagRestart();
  void manageStrategy();
  LazyDeviceType deviceType();
  // Reads the type of the sweep's first device once it changes, so that a save on a caller's
  // thread names it without asking the server.
  void learnDevice();
  void onChangeGridPointIndex(std::uint64_t index);
  ScopedSubscription subscribeToProgress();
  ScopedSubscription subscribeToTimestamp();
  ScopedSubscription subscribeToGridPointIndex();

  // Before the parameter nodes: their construction already asks for a restart.
  bool restartFlag_ = true;
  std::uint64_t loopCount_ = 0;
  std::atomic<double> progress_{0.0};
  std::atomic<std::uint64_t> lastMeasuredTimestamp_{0};

  WqtSweeperNodes nodes_;
  WqtSweeperStatisticsSink statisticsSink_;
  SweepTasks tasks_;
  std::unique_ptr<WqtSweepStrategy> strategy_;
  ScopedSubscription progressSubscription_;
  ScopedSubscription timestampSubscription_;
  ScopedSubscription gridPointIndexSubscription_;
  RequestedSubscriptions requested_;
  // The device whose type the recordings know; empty for none.
  std::string learnedDevice_;
  // Last, so that its save thread stops first.
  std::unique_ptr<ModuleSave> moduleSave_;
};

}  // namespace detail
}  // namespace vornak
