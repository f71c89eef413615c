// The data acquisition module's trigger scheduling: when a trigger fires, which windows it
// opens and the records it makes of them.
#include "modules/daq/data_acquisition_module.hpp"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>
#include <thread>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/regex.hpp>

#include "nodes/paths_and_props/node_path.hpp"
#include "nodes/paths_and_props/path_signal_components.hpp"
#include "device/types/device_type_lookup.hpp"
#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "modules/common/demodulator_filter.hpp"
#include "modules/common/module_param_factory.hpp"
#include "modules/daq/data_acquisition_helpers.hpp"
#include "modules/daq/data_resampler.hpp"
#include "modules/daq/grid_store.hpp"
#include "modules/triggers/hw_trigger.hpp"
#include "modules/triggers/software_triggers.hpp"
#include "nodes/paths_and_props/node_path_strings.hpp"
#include "nodes/paths_and_props/pather.hpp"
#include "qvInterface/qvCore/nodes/CoreEvent.hpp"
#include "qvInterface/qvCore/nodes/value_type_table.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeFactory.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "logging/exception_logging.hpp"
#include "utils/statistics/statistics.hpp"

namespace vornak {

using namespace daq;

namespace {

template <class T>
std::shared_ptr<qvTrigger> makeHw(double timeBase, const TriggerSetting& setting) {
  return std::make_shared<qvHWTrigger<T>>(timeBase, setting);
}

}  // namespace

void DataAcquisitionModule::triggerStep(const std::string& path) {
  if (setting_.type == 0) {
    return;
  }
  const bool isTriggerPath = path == triggerPath_;
  auto found = triggers_.find(path);
  if (found == triggers_.end()) {
    const double base = deviceTimeBase(path);
    std::shared_ptr<qvTrigger> trigger;
    if (isTriggerPath) {
      const auto type = eventBuffer_->valueType;
      if (moduleUseOf(type) == ModuleUse::none) {
        QV_THROW(Exception("Unknown event type."));
      }
      // Software triggers pair with the types they read; the others never trigger.
      trigger = type == QV_VALUE_TYPE_TRIG_SAMPLE ? makeHw<CoreTriggerSample>(base, setting_)
                                                  : makeSoftwareTrigger(type, setting_.type, base, setting_);
    }
    if (!trigger) {
      // Sources the trigger table does not pair with the type never trigger.
      trigger = std::make_shared<qvTrigger>(base, setting_);
    }
    found = triggers_.emplace(path, trigger).first;
  }
  if (!isTriggerPath) {
    return;
  }
  const std::size_t limit = static_cast<std::size_t>(
      std::min<double>(static_cast<double>(setting_.count) * setting_.gridRepetitions * setting_.gridRows, 1e15));
  found->second->search(*eventBuffer_, pendingTriggers_, limit, latestTimestamp_);
  if (setting_.findlevel && found->second->foundLevels()) {
    setting_.level = found->second->getLevel();
    setting_.updateHysteresis(found->second->getHysteresis());
    setting_.findlevel = false;
    findLevel_->setWithoutCallback(0LL);
    level_->setWithoutCallback(setting_.level);
    hysteresis_->setWithoutCallback(setting_.hysteresis);
  }
}

void DataAcquisitionModule::handleTrigger() {
  if (!(timeBase_ > 0.0)) {
    const auto now = Clock::now();
    if (now - lastTimeBaseWarning_ > std::chrono::seconds(5)) {
      lastTimeBaseWarning_ = now;
      logging::warning() << "No device time base known yet; the trigger stage waits for a subscribed device.";
    }
    updateTimeBase();
    return;
  }
  if (manualTrigger_.exchange(false)) {
    if (latestTimestamp_ > 1) {
      pendingTriggers_.push_back(TriggerTime{latestTimestamp_, 0});
    } else {
      // Asked for before any data: it waits for data.
      manualTrigger_ = true;
    }
  }
  if (setting_.type == 0) {
    scheduleContinuousTriggers();
  }
  if (!triggeredState_ && !pendingTriggers_.empty()) {
    triggeredState_ = true;
    triggered_->setWithoutCallback(1LL);
  }
  passStart_ = Clock::now();
  if (passStart_ <= processDeadline_) {
    return;
  }
  // Low-pass hand-over.
  if (!device_.empty()) {
    const auto lowpass = inputNodes_.find(Pather("device", device_).str("/$device$/trigger/lowpass"));
    if (lowpass != inputNodes_.end()) {
      if (auto* node = dynamic_cast<qvData<CoreDouble>*>(lowpass->second.get())) {
        for (auto& [path, trigger] : triggers_) {
          trigger->appendLowpass(node->getLastDataChunk());
        }
      }
    }
  }
  // Sampling interval.
  std::optional<std::uint64_t> smallest;
  for (const auto& [path, node] : inputNodes_) {
    if (path.size() >= 7 && boost::iequals(path.substr(path.size() - 7), "lowpass")) {
      continue;
    }
    const std::uint64_t delta = node->getTimeStampDelta();
    smallest = smallest ? std::min(*smallest, delta) : delta;
  }
  if (smallest) {
    if (*smallest == 0) {
      logging::status() << "Rate change detected.";
    } else if (!(samplingIntervalKnown_ && samplingInterval_ == *smallest)) {
      samplingIntervalKnown_ = true;
      samplingInterval_ = *smallest;
      if (setting_.gridMode == 4) {
        setting_.duration = static_cast<double>(*smallest) * setting_.gridCols * timeBase_;
        logging::status() << "Updating duration to " << setting_.duration << "s (" << *smallest << ")"
                          << " to get samples on grid.";
        detail::clear(queues_);
        targets_.clear();
        currentRow_ = 0;
        rowComplete_ = true;
        if (setting_.type == 0) {
          // The module's own schedule was laid out for the old duration; its windows would
          // fall between the samples. The schedule starts again with the new one.
          pendingTriggers_.clear();
        }
        try {
          onChangeDuration();
        } catch (const QVOutOfRangeException&) {
          // The duration the device's clock asks for: the run cannot go on with it.
          endRun(std::current_exception());
          return;
        }
        // Only now: a duration beyond the parameter's range would be held as its end.
        duration_->setWithoutCallback(setting_.duration);
      }
    }
  }
  // Ready triggers.
  const std::int64_t margin = toSignedTicks(bufferMargin_, timeBase_);
  const std::int64_t delayTicks = toSignedTicks(setting_.delay, timeBase_);
  const std::uint64_t old = timestampRing_.empty() ? latestTimestamp_ : timestampRing_[timestampRingIndex_];
  std::size_t ready = 0;
  for (const auto& trigger : pendingTriggers_) {
    const std::uint64_t start = trigger.timestamp + static_cast<std::uint64_t>(delayTicks - margin / 2);
    if (deltaTimestamp(start, old) < 0) {
      break;
    }
    ++ready;
  }
  const double budget = std::max(1u, setting_.gridRows) * static_cast<double>(historyLength_) *
                        std::max(1u, setting_.gridRepetitions) * budgetFactor_;
  const std::size_t limit = static_cast<std::size_t>(std::max(5.0, std::min(std::trunc(budget), 1e15)));
  if (ready > limit) {
    for (std::size_t i = 0; i < ready - limit; ++i) {
      pendingTriggers_.pop_front();
    }
    ready = limit;
  }
  if (ready == 0 && preview_ && rowsDone_ == 0 && gridsDone_ == 0 && !pendingTriggers_.empty()) {
    makeRecord(pendingTriggers_.front(), true, limit);
  }
  for (std::size_t i = 0; i < ready; ++i) {
    makeRecord(pendingTriggers_.front(), false, limit);
    pendingTriggers_.pop_front();
  }
  if (!advanceRecordingBuffers()) {
    return;
  }
  previousDeadline_ = processDeadline_;
  processDeadline_ = passStart_ + bufferDuration(bufferSize_);
  if (!timestampRing_.empty()) {
    timestampRing_[timestampRingIndex_] = latestTimestamp_;
    timestampRingIndex_ = (timestampRingIndex_ + 1) % timestampRing_.size();
  }
  triggered_->setWithoutCallback(triggeredState_ ? 1LL : 0LL);
  triggeredState_ = false;
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - passStart_).count();
  if (took >= 101) {
    budgetFactor_ = std::max(0.001, 50.0 / static_cast<double>(took) * budgetFactor_);
  } else if (took < 50) {
    budgetFactor_ = std::min(1.0, 1.1 * budgetFactor_);
  }
}

void DataAcquisitionModule::scheduleContinuousTriggers() {
  const std::uint64_t columnStep = std::max<std::uint64_t>(
      1, toTicks(setting_.duration / static_cast<double>(setting_.gridCols) + 0.5 * timeBase_, timeBase_));
  if (!continuousScheduled_) {
    std::uint64_t columns = setting_.gridCols;
    if (spectrumEnabled_ && overlapped_) {
      const double windows = std::trunc(bufferSize_ / (static_cast<double>(columnStep) * timeBase_) + 0.5);
      columns = std::max<std::uint64_t>(1, detail::ticksFromDouble(windows));
    }
    if (__builtin_mul_overflow(columnStep, columns, &continuousStep_) ||
        continuousStep_ > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      std::ostringstream message;
      message << "A grid of " << columns << " columns of " << columnStep
              << " ticks each spans more ticks than a time stamp difference holds, at a time base of " << timeBase_
              << " s per tick. Reduce duration or grid/cols.";
      QV_THROW(QVOutOfRangeException(message.str()));
    }
    nextContinuousTrigger_ = latestTimestamp_;
    continuousScheduled_ = true;
    return;
  }
  const std::size_t keep =
      2 * std::max<std::size_t>(bufferCount_,
                                static_cast<std::size_t>(std::max(0.0, bufferSize_ / setting_.duration)));
  // The list keeps no more than `keep` triggers, so those it would drop at once are not made:
  // after a jump of the time stamps the loop stays as short as the list.
  if (const std::int64_t behind = deltaTimestamp(nextContinuousTrigger_, latestTimestamp_); behind > 0) {
    const std::uint64_t due = static_cast<std::uint64_t>(behind) / continuousStep_;
    if (due > keep + 1) {
      nextContinuousTrigger_ += (due - keep - 1) * continuousStep_;
    }
  }
  while (deltaTimestamp(nextContinuousTrigger_ + continuousStep_, latestTimestamp_) > 0 && !isStopRequested()) {
    while (pendingTriggers_.size() > keep) {
      pendingTriggers_.pop_front();
    }
    nextContinuousTrigger_ += continuousStep_;
    pendingTriggers_.push_back(TriggerTime{nextContinuousTrigger_, 0});
  }
}

void DataAcquisitionModule::makeRecord(const TriggerTime& trigger, bool preview, std::size_t limit) {
  const std::uint64_t cols = setting_.gridCols;
  const std::uint64_t step = std::max<std::uint64_t>(1, toTicks(setting_.duration / static_cast<double>(cols), timeBase_));
  const double shift = setting_.duration > 0 ? static_cast<double>(cols) * setting_.delay / setting_.duration : 0.0;
  const double offset =
      setting_.gridMode == 4 ? static_cast<double>(step) * std::round(shift) : std::trunc(static_cast<double>(step) * shift);
  const std::uint64_t start = trigger.timestamp + static_cast<std::uint64_t>(static_cast<std::int64_t>(offset));
  auto record = std::make_shared<detail::TriggerMetaData>(trigger, step, shift);
  for (const auto& [path, node] : inputNodes_) {
    const auto entry = subscriptions_.find(path);
    if (entry == subscriptions_.end()) {
      continue;
    }
    const auto& signals = entry->second.signals;
    auto& meta = record->getByPath(path, signals.size(), cols);
    double frequency = 0.0;
    DataResampler resampler(meta, signals, start, step, cols, static_cast<std::uint32_t>(setting_.gridMode), frequency,
                            preview);
    node->accept(resampler);
    for (const auto& [name, signal] : entry->second.signalTable) {
      const auto* info = dynamic_cast<const DataAcquisitionModuleSigInfo*>(signal.info.get());
      if (!info || !info->fft) {
        continue;
      }
      double tc = std::numeric_limits<double>::quiet_NaN();
      std::uint64_t order = 0;
      if (const auto demod = demodIndexFromPath(path)) {
        auto& list = demodList(extractDeviceFromPath(path));
        if (*demod < list.size()) {
          tc = list[*demod].timeConstant;
          order = static_cast<std::uint64_t>(list[*demod].order);
        }
      }
      bool foundX = false;
      bool foundY = true;
      const std::uint64_t x = positionOf(signals, info->signalIndex, foundX);
      std::uint64_t y = 0;
      if (info->sourceSel == SOURCE_SEL_COMPLEX) {
        y = positionOf(signals, info->imagSignalIndex, foundY);
      }
      if (!foundX || !foundY) {
        logging::error() << "Unknown signal index, using first registered signal.";
      }
      meta.addFFTReq(signal.signal, node->getTimeBase(), step, x, y, info->sourceSel,
                     static_cast<FftWindowType>(fftWindow_), tc, order, frequency);
    }
  }
  queues_.processing->push(record, limit);
}

}  // namespace vornak
