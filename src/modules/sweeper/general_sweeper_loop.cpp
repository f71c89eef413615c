// The general sweeper's loop: one polled event per pass of the module thread drives the point
// state machine (write the grid value, find the switch in the data, average after settling,
// store the point), then saving and the hand-over of results to a waiting reader.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <type_traits>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/regex.hpp>

#include "foundation/never_destroyed.hpp"
#include "nodes/paths_and_props/path_signal_components.hpp"
#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "modules/sweeper/general_sweeper.hpp"
#include "modules/sweeper/general_sweeper_paths.hpp"
#include "nodes/paths_and_props/pather.hpp"
#include "qvInterface/qvCore/nodes/CoreEvent.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/nodes/value_type_table.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"

namespace vornak::detail {

using sweeper::BoxcarInfo;
using sweeper::DemodInfo;
using sweeper::DeviceProp;
using sweeper::ImpedanceInfo;
using sweeper::StreamBuffer;
using sweeper::demodAt;
using sweeper::impAt;
using sweeper::used;
using namespace sweeper::states;

namespace {

using namespace std::chrono_literals;

// Group 2 is the device name and group 3 the oscillator number: "/dev1/oscs/0/freq" gives "dev1"
// and "0". handleGridNodeEvent depends on this numbering.
const auto& reOscs = neverDestroyed<boost::regex>(R"((\/(dev[0-9]+)\/oscs\/([0-9]+)\/)freq$)", boost::regex::icase);


// Grid values below this make impedance units renew their auto-range suppression.
constexpr double autoRangeSuppressionBelow = 10.0;

// Copies the first eight bytes, since the event data need not be aligned for a 64-bit read. The
// caller must have made sure that the value type carries a time stamp and that the event is not
// empty.
std::uint64_t firstTimestamp(const QVEvent& event) {
  std::uint64_t stamp = 0;
  std::memcpy(&stamp, event.data, sizeof stamp);
  return stamp;
}

// Value types whose events the sweeper takes.
bool isSweptEventType(std::uint32_t type) { return moduleUseOf(type) == ModuleUse::all; }

// The sample type of the statistics of nodes of value type T: plain numbers for the scalars.
template <class T>
struct StatisticsSample {
  using type = T;
};
// Scalars are averaged as plain numbers, so their node type is mapped to the number type that the
// statistics are built for.
template <>
struct StatisticsSample<CoreDouble> {
  using type = double;
};
template <>
struct StatisticsSample<CoreInteger> {
  using type = std::int64_t;
};

template <class T>
std::shared_ptr<EventStatistics> makeEntry(bool hasTimestamp, std::uint64_t device = 0, std::uint64_t demod = 0,
                                           bool unwrap = false) {
  return std::make_shared<BasicEventStatistics<T>>(hasTimestamp, device, demod, unwrap);
}

// The channel index of a sample path: its fourth "/"-separated piece ("/dev1/demods/3/sample").
std::uint64_t channelOfPath(const std::string& path) {
  std::vector<std::string> pieces;
  // Repeated slashes count as one, but the leading slash still yields an empty first piece.
  // "/dev1/demods/3/sample" thus splits into "", "dev1", "demods", "3", "sample", and the channel
  // is piece 3.
  boost::algorithm::split(pieces, path, boost::algorithm::is_any_of("/"), boost::algorithm::token_compress_on);
  if (pieces.size() < 4) {
    return 0;
  }
  const std::string& text = pieces[3];
  const bool negative = !text.empty() && text.front() == '-';
  const std::string digits = !text.empty() && (text.front() == '-' || text.front() == '+') ? text.substr(1) : text;
  // Up to 19 digits fit into 64 bits without fail, so the conversion below cannot overflow.
  if (digits.empty() || digits.size() > 19 || !std::all_of(digits.begin(), digits.end(), ::isdigit)) {
    QV_THROW(QVAPIException("The channel index '" + text + "' of path " + path + " is not a number."));
  }
  const std::uint64_t value = std::stoull(digits);
  return negative ? 0 - value : value;
}

}  // namespace

// One pass handles requests first, so a start, stop or parameter change applies to the event
// polled next. At most one event is taken per pass. The saving at the end runs in the idle state
// too, which lets a reader get results after the sweep has ended.
void GeneralSweeper::run() {
  handleExternalRequests();
  if (clearHistory_) {
    clearHistory();
  }
  if (finished_) {
    // Not sweeping (before the execute, after the end), the module still takes in what its
    // subscriptions stream, and drops it: a socket left unread fills up, the server's sending to
    // it stalls, and the next request (the execute's first) waits seconds for its reply. The
    // wait paces the idle loop.
    pollEvent_.poll(session(), 10ms);
  } else {
    pollEvent_.poll(session());
    const QVEvent& event = pollEvent_.buffer();
    if (!isValid(event)) {
      // Nothing was waiting; the short sleep keeps the thread from spinning while the sweep waits
      // for data.
      std::this_thread::sleep_for(1ms);
    } else {
      const std::string path = getPathLower(event);
      std::shared_ptr<EventStatistics> entry;
      // Streams that are averaged have an entry under their lower-case path. updateStatsList makes
      // one at the first event and declines filter orders, raw nodes and the grid node, which go
      // on to handleGridNodeEvent.
      if (const auto found = statisticsList_.find(path); found != statisticsList_.end()) {
        entry = found->second;
      } else if (!updateStatsList(path, entry)) {
        entry.reset();
      }
      // The entry is held here: a restart while the event is handled empties the list.
      if (entry) {
        handleStatisticsEvent(*entry, path);
      } else {
        handleGridNodeEvent(path);
      }
    }
  }
  saveAndTransfer();
}

DeviceProp& GeneralSweeper::deviceAt(std::uint64_t index) {
  // Entries of scalar streams carry device index 0, so with an empty device list they end up here
  // as well.
  if (index >= devices_.size()) {
    QV_THROW(QVAPIException("The sweep has no device of index " + std::to_string(index) + "."));
  }
  return devices_[index];
}

void GeneralSweeper::handleStatisticsEvent(EventStatistics& entry, const std::string& path) {
  const QVEvent& event = pollEvent_.buffer();
  if (entry.hasTimestamp() && event.valueType == demodSamples) {
    lastDemodTimestamp_ = entry.lastTimestamp();
  }
  // Streams without time stamps borrow the last one noted from a demodulator, which allows them to
  // be compared with the settled time stamps of the points.
  if (!entry.hasTimestamp()) {
    entry.setLastTimestamp(lastDemodTimestamp_);
  }
  switch (pointState_) {
    case nextPointState:
      nextPoint(completedPoints_, entry, path);
      break;
    case preparePointState:
      preparePoint(entry, path);
      break;
    case awaitFrequencyChange:
      // The event in which the switch is found goes straight on to averaging, because it may
      // already hold samples from after the settling.
      if (checkFrequencyChange(targetGridValue_, entry.demodIndex(), deviceAt(entry.deviceIndex()))) {
        averagePoints(entry, path);
      }
      break;
    case awaitSynchronousSettleState:
      awaitSynchronousSettle(entry, path);
      break;
    case awaitAwgStep:
      // The result is not needed here: averagePoints handles just the points counted in
      // pointsSwitched_ and does nothing for this entry if there is none to work on.
      findAwgIndex(deviceAt(entry.deviceIndex()).timebase);
      averagePoints(entry, path);
      break;
    case averaging:
      averagePoints(entry, path);
      break;
    // nextPoint sets this state and returns, so the pass ends with the next statistics event and
    // not with the one that completed the last point.
    case loopDone:
      endPass();
      break;
    default:
      break;
  }
  // The index is checked first because a restart during the event may have left the grid shorter
  // or empty.
  if (fastMode_ && currentPoint_ < gridValues_.size() && gridValues_[currentPoint_] < autoRangeSuppressionBelow) {
    renewAutoRangeSuppression(entry);
  }
}

void GeneralSweeper::renewAutoRangeSuppression(EventStatistics& entry) {
  // This is a side task of the sweep, so an index without a device is passed over instead of
  // raising the exception of deviceAt.
  if (entry.deviceIndex() >= devices_.size()) {
    return;
  }
  auto& device = devices_[entry.deviceIndex()];
  if (!device.imps.empty() && entry.lastTimestamp() >= device.autoRangeSuppressedUntil) {
    suppressAutoRange(device, entry.lastTimestamp());
  }
}

// Takes a position in the order of visiting, not a grid index; sequence_ translates between them
// and must be as long as gridValues_. With the sequence 0, 4, 2, position 1 prepares grid index 4.
// A position past the last point ends the pass, which for an empty grid is at once.
void GeneralSweeper::nextPoint(std::uint64_t position, EventStatistics& entry, const std::string& path) {
  if (position >= gridValues_.size()) {
    std::fill(switchTimestamps_.begin(), switchTimestamps_.end(), 0);
    std::fill(settledTimestamps_.begin(), settledTimestamps_.end(), 0);
    std::fill(skippedPoints_.begin(), skippedPoints_.end(), 0);
    pointState_ = loopDone;
    return;
  }
  currentPoint_ = sequence_[position];
  // Set before the call, so that if a write in preparePoint throws and the loop goes on, the next
  // event prepares the same point again.
  pointState_ = preparePointState;
  preparePoint(entry, path);
}

double GeneralSweeper::pointAveragingTime(std::size_t i) const {
  // With 5 time constants of 0.0001 s this is 0.0005 s; where demodulators count samples, a least
  // averaging time of 0.001 s wins.
  const double byTc = averagingTc_ * pointEffectiveTc_[i];
  return demodsAverage_ && pointOnePeriod_[i] == 0 ? std::max(byTc, averagingTime_) : byTc;
}

// Works in a fixed order: sample counts, current range, filters, and the grid value last, so that
// the settling that begins with the switch also covers the other changes. The state to wait in
// depends on who steps the grid: the AWG, writes to all devices in fast mode, or one synchronous
// write.
void GeneralSweeper::preparePoint(EventStatistics& entry, const std::string&) {
  const std::uint64_t p = currentPoint_;
  for (auto& device : devices_) {
    // Each device has to show the new switch for itself, so what was seen for the previous point
    // is cleared.
    device.frequencyChangeSeen = false;
    for (auto& demod : device.demods) {
      if (!used(demod)) {
        continue;
      }
      // The time based count is cut off, the one by time constants rounded. At 1674 samples per
      // second, 0.001 s gives 1.674 and so 1, while 5 time constants of 0.0004 s give 3.348 and so
      // 3. With averagingSample_ at 1 the count is 3.
      const auto byTime = saturatingTicks(averagingTime_ * demod.sampleRate);
      const auto byTc = saturatingTicks(averagingTc_ * pointEffectiveTc_[p] * demod.sampleRate + 0.5);
      std::uint64_t count = std::max({static_cast<std::uint64_t>(averagingSample_), byTime, byTc});
      // A count of at least 1 is kept, as a point without samples has nothing to average.
      // Impedance demodulators in a one-period point without the filter take exactly one sample.
      if (count == 0 || (demod.usedByImpedance && pointOnePeriod_[p] != 0 && filterMode_ == 0)) {
        count = 1;
      }
      demod.sampleCount = count;
    }
  }
  try {
    if (currentMinRangePerBand_ && currentInputAutoRange_ && !frequencyLimits_.empty()) {
      // Finds the first limit below the grid value. With limits of 1e7, 1e6 and 1000 Hz, a point
      // at 20000 Hz gets the third entry.
      const auto band = std::find_if(frequencyLimits_.begin(), frequencyLimits_.end(),
                                     [&](const auto& limit) { return limit.second < gridValues_[p]; });
      if (band != frequencyLimits_.end()) {
        const auto k = static_cast<std::size_t>(band - frequencyLimits_.begin());
        const double value = band->first == 0.0 ? 1e-7 : band->first;
        // True when the previous point was in another band. Band k reaches from its own limit,
        // excluded, up to the limit of entry k - 1, included; the first band has no upper end. The
        // range is therefore written on entering a band and not at each point.
        const bool outside = k == 0 ? previousGridValue_ <= frequencyLimits_[0].second
                                    : previousGridValue_ <= frequencyLimits_[k].second ||
                                          previousGridValue_ > frequencyLimits_[k - 1].second;
        // The first point writes in any case, since the previous value does not tell what the
        // devices hold.
        if (completedPoints_ == 0 || outside) {
          asyncSetDoubleAllDevices("raw/currins/0/rangestep/minrange", value);
        }
      }
    }
    // The first point is left out because it runs a full auto range further down instead.
    if (rangeStepTrigger_ && completedPoints_ != 0) {
      if (currentInputAutoRange_ && voltageInputAutoRange_) {
        asyncSetIntAllDevices("raw/impedance/rangesteptrigger", 1);
      } else if (currentInputAutoRange_) {
        asyncSetIntAllDevices("currins/0/rangestep/trigger", 1);
      } else if (voltageInputAutoRange_) {
        asyncSetIntAllDevices("sigins/0/rangestep/trigger", 1);
      }
    }
  } catch (const Exception&) {
    // A range step that does not happen costs accuracy, not the sweep.
  }
  if (fastMode_ && bandwidthControl_ != manualBandwidth) {
    // Writes the filter just when it differs from what the devices have. These writes are
    // synchronous and followed by an echo, so they are through before the grid value goes out.
    if ((pointSinc_[p] != 0) != sincActive_) {
      for (auto& device : devices_) {
        for (std::size_t d = 0; d < device.demods.size(); ++d) {
          if (used(device.demods[d])) {
            session().setInt(NodePath("/" + device.name + "/demods/" + std::to_string(d) + "/sinc"),
                             pointSinc_[p] != 0 ? 1 : 0);
          }
        }
      }
      echoAllDevices();
      sincActive_ = pointSinc_[p] != 0;
    }
    // lastTimeConstant_ starts as NaN, which equals nothing, so the first point writes its time
    // constant without a special case.
    if (!(pointTimeConstants_[p] == lastTimeConstant_)) {
      // On the way up the grid node is first set 1% above the new value, 1010 for a target of
      // 1000, before the time constant changes; the value itself follows below.
      if (preStepBeforeTcChange_ && gridValues_[p] > previousGridValue_) {
        asyncSetDoubleAllDevices(gridNode_, gridValues_[p] * 1.01);
      }
      for (auto& device : devices_) {
        for (std::size_t d = 0; d < device.demods.size(); ++d) {
          if (used(device.demods[d])) {
            session().asyncSetDouble(NodePath("/" + device.name + "/demods/" + std::to_string(d) + "/timeconstant"),
                                     pointTimeConstants_[p]);
          }
        }
      }
      lastTimeConstant_ = pointTimeConstants_[p];
    }
  }
  std::uint32_t next = awaitSynchronousSettleState;
  // The AWG steps the grid itself; it needs the value from here unless it plays its own grid.
  if (awgControl_) {
    if (!awgTriggerGrid_) {
      asyncSetDoubleAllDevices("raw/awgs/0/sweeps/0/value", gridValues_[p]);
    }
    next = awaitAwgStep;
  } else if (fastMode_) {
    if (rangeStepTrigger_ && completedPoints_ == 0) {
      // The full auto range runs 1% beside the first point. For a nonzero grid value the write
      // that follows is then a real change, even if the node already stood at the target.
      syncSetDoubleAllDevices(gridNode_, gridValues_[p] * 1.01);
      executeFullAutoRange();
    }
    // With the sinc filter the write waits for its reply, and updateStatsList then replaces the
    // target by the value that the grid node reports.
    if (sincActive_) {
      syncSetDoubleAllDevices(gridNode_, gridValues_[p]);
    } else {
      asyncSetDoubleAllDevices(gridNode_, gridValues_[p]);
    }
    targetGridValue_ = gridValues_[p];
    next = awaitFrequencyChange;
  } else {
    // Without fast mode the grid node of the first device alone is stepped. The echo comes after
    // the write so that awaitSynchronousSettle can take the next stamped event as the start of the
    // point.
    if (!devices_.empty()) {
      session().setDouble(NodePath("/" + devices_.front().name + "/" + gridNode_), gridValues_[p]);
    }
    if (rangeStepTrigger_ && completedPoints_ == 0) {
      executeFullAutoRange();
    }
    echoAllDevices();
  }
  pointState_ = next;
  // Updated last, because the band test and the step before a time constant change both need the
  // value of the point before.
  previousGridValue_ = gridValues_[p];
  if (fastMode_) {
    renewAutoRangeSuppression(entry);
  }
}

void GeneralSweeper::awaitSynchronousSettle(EventStatistics& entry, const std::string& path) {
  const QVEvent& event = pollEvent_.buffer();
  if (pollEvent_.empty()) {
    return;
  }
  if (!isSweptEventType(event.valueType)) {
    QV_THROW(Exception("Unknown event type."));
  }
  // An event without a time stamp cannot date the switch, so the state stays and the next event is
  // tried.
  if (!valueTypeFacts(event.valueType)->stamped) {
    return;
  }
  const std::uint64_t p = currentPoint_;
  const std::uint64_t t = firstTimestamp(event);
  switchTimestamps_[p] = t;
  // Converts the settling time into ticks of the device that sent the event: 0.2 s on a 60 MHz
  // clock is 12,000,000 ticks after the switch.
  settledTimestamps_[p] = t + saturatingTicks(pointSettlingTimes_[p] / deviceAt(entry.deviceIndex()).timebase);
  // Opens the point for averaging: averagePoints works on positions below this counter, so both
  // time stamps must be in place before.
  ++pointsSwitched_;
  pointState_ = averaging;
  averagePoints(entry, path);
}

// An impedance unit has no count of its own and takes that of its current demodulator. Other
// streams use the plain sample number. The cast is there because deviceAt gives access for
// writing; nothing is changed through it.
std::uint64_t GeneralSweeper::sampleCountFor(const EventStatistics& entry) const {
  const std::uint32_t type = pollEvent_.buffer().valueType;
  if (type != impedanceSamples && type != demodSamples) {
    return static_cast<std::uint64_t>(averagingSample_);
  }
  auto& self = const_cast<GeneralSweeper&>(*this);
  auto& device = self.deviceAt(entry.deviceIndex());
  const std::string context = pollEvent_.buffer().path;
  std::uint64_t demod = entry.demodIndex();
  if (type == impedanceSamples) {
    demod = impAt(device, entry.demodIndex(), context).currentDemod;
  }
  return demodAt(device, demod, context).sampleCount;
}

// Each stream advances through the points at its own pace, while the sweep as a whole moves on
// when the slowest stream that counts has stored its point. After that the next point is prepared
// within the same event.
void GeneralSweeper::averagePoints(EventStatistics& entry, const std::string& path) {
  const QVEvent& event = pollEvent_.buffer();
  std::uint64_t i = entry.nextSweepIndex();
  bool saved = false;
  // One event can finish several points if more than one switch was already found, so it is
  // offered to each following point until one needs more data.
  while (i < pointsSwitched_) {
    const std::uint64_t q = sequence_[i];
    if (skippedPoints_[q] == 0) {
      if (!entry.process(event, settledTimestamps_[q], sampleCountFor(entry))) {
        // The point needs more samples. The entry is not reset, so what it has gathered is
        // continued with the next event.
        break;
      }
      saved = true;
      saveSweepPoint(path, q, entry);
    }
    // Comes after saving, since saveSweepPoint reads the statistics and the time stamp from the
    // entry.
    entry.reset();
    ++i;
    entry.setNextSweepIndex(i);
    entry.setNextProcessingIndex(0);
  }
  if (!saved) {
    return;
  }
  // The smallest position of the streams is the number of completed points: with 7 points switched
  // and streams at 7 and 5, five are complete.
  std::uint64_t m = pointsSwitched_;
  for (const auto& [entryPath, other] : statisticsList_) {
    if (dynamic_cast<const BasicEventStatistics<CoreDemodSample>*>(other.get()) != nullptr) {
      // A demodulator that is not subscribed itself never holds the sweep back.
      if (other->deviceIndex() >= devices_.size() ||
          other->demodIndex() >= devices_[other->deviceIndex()].demods.size() ||
          !devices_[other->deviceIndex()].demods[other->demodIndex()].subscribed) {
        continue;
      }
    }
    m = std::min(m, other->nextSweepIndex());
  }
  if (m <= completedPoints_) {
    return;
  }
  // Works on a copy and stores the result once, so API threads do not see the steps in between.
  double estimate = remainingTimeEstimate_;
  for (std::uint64_t c = completedPoints_; c < m; ++c) {
    const std::uint64_t q = sequence_[c];
    // Takes off exactly what the plan added for this point, including the period, under the same
    // 2e-7 bound as in handleOnePeriod.
    if (pointOnePeriod_[q] != 0 && gridValues_[q] > 2e-7) {
      estimate += -1.0 / gridValues_[q];
    }
    estimate -= pointOverhead_ + pointSettlingTimes_[q] + pointAveragingTime(q);
  }
  estimate = std::max(estimate, 0.0);
  remainingTimeEstimate_ = estimate;
  if (awgControl_) {
    remainingTimeParam_->set(estimate);
  } else {
    const auto now = std::chrono::steady_clock::now();
    lastRemainingUpdate_ = now.time_since_epoch().count();
    const double elapsed = std::chrono::duration<double>(now - sweepStartTime_).count();
    // Scales the plan by the speed seen so far. After 30 s, with 80 of 100 planned seconds left,
    // the factor is 30 / 20 = 1.5 and 120 s are shown. The two bounds keep an early, rough ratio
    // out and the divisor above 10.
    if (elapsed > 10.0 && sweepTime_ - estimate > 10.0) {
      remainingTimeFactor_ = elapsed / (sweepTime_ - estimate);
    }
    timestampCalls_ = 0;
    remainingTimeParam_->set(estimate * remainingTimeFactor_);
  }
  // m exceeds completedPoints_ here and so is at least 1; the subtraction cannot wrap.
  const std::uint64_t last = sequence_[m - 1];
  // The module time stamp only grows: readers take a smaller one for no change.
  if (settledTimestamps_[last] > resultTimestamp_) {
    resultTimestamp_ = settledTimestamps_[last];
  }
  recordings_.updateTimestamp(path, settledTimestamps_[last]);
  // Must be set before nextPoint, because preparePoint recognises the first point of a pass by a
  // count of zero.
  completedPoints_ = m;
  pointState_ = nextPointState;
  nextPoint(m, entry, path);
}

void GeneralSweeper::endPass() {
  ++loopsCompleted_;
  recordings_.markFinished();
  // Tested after a pass, so even a loop count of 0 runs one. Once finished_ is set, run just
  // drains the streams.
  if (!endless_ && loopsCompleted_ >= loopCount_) {
    finished_.exchange(true);
    return;
  }
  // Zero also makes preparePoint treat the next point as a first one, with its full auto range.
  // The last time constant and the sinc state are kept, so filters are written again just where
  // they differ.
  completedPoints_ = 0;
  currentPoint_ = sequence_.empty() ? 0 : sequence_.front();
  pointsSwitched_ = 0;
  lastAwgTimestamp_ = 0;
  std::fill(switchTimestamps_.begin(), switchTimestamps_.end(), 0);
  std::fill(settledTimestamps_.begin(), settledTimestamps_.end(), 0);
  std::fill(skippedPoints_.begin(), skippedPoints_.end(), 0);
  // The streams stay the same in the next pass, so the entries are kept and just sent back to the
  // first point.
  for (auto& [path, entry] : statisticsList_) {
    entry->setNextSweepIndex(0);
    entry->setNextProcessingIndex(0);
  }
  // Under manual control preparePoint writes no filters, so each new pass puts back the order and
  // time constant recorded for the subscribed demodulators.
  if (bandwidthControl_ == manualBandwidth) {
    for (auto& device : devices_) {
      for (std::size_t d = 0; d < device.demods.size(); ++d) {
        const auto& demod = device.demods[d];
        if (demod.subscribed) {
          const std::string base = "/" + device.name + "/demods/" + std::to_string(d) + "/";
          session().asyncSetInt(NodePath(base + "order"), static_cast<long long>(demod.filterOrder));
          session().asyncSetDouble(NodePath(base + "timeconstant"), demod.timeConstant);
        }
      }
    }
  }
  pointState_ = nextPointState;
  remainingTimeEstimate_ = sweepTime_;
  remainingTimeParam_->set(sweepTime_);
  if (awgControl_) {
    restartAwg();
  } else {
    // The measured speed belongs to the pass that ended; the next one starts from the unscaled
    // plan and a new start time.
    remainingTimeFactor_ = 1.0;
    sweepStartTime_ = std::chrono::steady_clock::now();
    lastRemainingUpdate_ = sweepStartTime_.time_since_epoch().count();
  }
  // Follows markFinished at the top, so the points of the next pass go into a recording of their
  // own.
  recordings_.startNewRecording();
}

void GeneralSweeper::handleGridNodeEvent(const std::string& path) {
  // Matters just while fast mode waits for a switch. Events of raw nodes and filter orders arrive
  // here too and are dropped by the path test.
  if (pointState_ != awaitFrequencyChange || !boost::algorithm::iends_with(path, gridNode_)) {
    return;
  }
  boost::smatch match;
  // A grid node other than an oscillator frequency ends here, since there is no oscillator number
  // to check.
  if (!boost::regex_match(path, match, reOscs) || !match[1].matched || !match[2].matched || !match[3].matched) {
    return;
  }
  const std::uint64_t oscillator = std::stoull(match[3].str());
  const std::string name = match[2].str();
  const auto found = std::find_if(devices_.begin(), devices_.end(), [&](const DeviceProp& device) {
    return boost::algorithm::iequals(device.name, name);
  });
  const std::uint64_t index = found == devices_.end() ? 0 : static_cast<std::uint64_t>(found - devices_.begin());
  const bool switched = checkFrequencyChange(targetGridValue_, oscillator, deviceAt(index));
  logging::debug() << "Oscillator " << oscillator << " on device " << name << " result " << switched;
}

// ---- Statistics list and sweep points -------------------------------------------------------

bool GeneralSweeper::updateStatsList(const std::string& path, std::shared_ptr<EventStatistics>& entry) {
  // Decides at the first event of a path whether it is averaged. The false returns come first:
  // these paths get no entry, so they pass through here at each event, which is what allows order
  // and grid changes to be noticed.
  const QVEvent& event = pollEvent_.buffer();
  if (boost::algorithm::icontains(path, "raw")) {
    return false;
  }
  if (boost::algorithm::iends_with(path, "order")) {
    qvData<CoreInteger> node(true);
    node.resize(1);
    node.appendData(event);
    // Under manual control the order is the user's to change, so a change then does not restart
    // the sweep.
    if (fastMode_ && bandwidthControl_ != manualBandwidth) {
      const auto order = node.getLastDataChunk().data.empty() ? node.lastValue().value
                                                               : node.getLastDataChunk().data.back().value;
      if (order != static_cast<std::int64_t>(effectiveOrder_)) {
        logging::status() << "Detected a demodulator filter order change during the sweep.";
        // The settling times and bandwidths were planned for the old order, so the whole plan has
        // to be made again.
        restart();
      }
    }
    return false;
  }
  if (boost::algorithm::iends_with(path, gridNode_)) {
    if (fastMode_ && sincActive_) {
      qvData<CoreDouble> node(true);
      node.resize(1);
      node.appendData(event);
      if (!node.getLastDataChunk().data.empty()) {
        // Takes the value as the grid node reports it, so checkFrequencyChange compares the data
        // with that and not with the requested value.
        targetGridValue_ = node.getLastDataChunk().data.back().value;
      }
    }
    return false;
  }
  auto deviceIndex = [&] {
    const std::string device = extractDeviceFromPath(path);
    for (std::size_t i = 0; i < devices_.size(); ++i) {
      if (boost::algorithm::iequals(devices_[i].name, device)) {
        return static_cast<std::uint64_t>(i);
      }
    }
    return std::uint64_t{0};
  };
  auto made = visitNodeType(event.valueType, session().apiLevel(),
                            [&]<class Row, class T>() -> std::shared_ptr<EventStatistics> {
                              // Resolved at compile time, so statistics are not instantiated for
                              // value types that the sweeper does not take. The null pointer leads
                              // to the exception below, as does a type the table does not know.
                              if constexpr (Row::modules != ModuleUse::all) {
                                return nullptr;
                              } else if constexpr (std::is_same_v<T, CoreDemodSample> ||
                                                   std::is_same_v<T, CoreImpedanceSample>) {
                                // Just these two kinds need a device and channel, to find their
                                // sample count and filter settings; for the others both stay 0.
                                return makeEntry<T>(Row::stamped, deviceIndex(), channelOfPath(path), phaseUnwrap_);
                              } else {
                                return makeEntry<typename StatisticsSample<T>::type>(Row::stamped);
                              }
                            });
  if (!made || !*made) {
    QV_THROW(Exception("Unknown event type."));
  }
  entry = statisticsList_.emplace(path, *made).first->second;
  return true;
}

void GeneralSweeper::saveSweepPoint(const std::string& path, std::uint64_t q, const EventStatistics& entry) {
  const std::uint32_t type = pollEvent_.buffer().valueType;
  const bool demodulatorData = type == demodSamples || type == impedanceSamples;
  SweeperDataSaver::StatisticsMetaData meta;
  // Each point carries the clock of its own device.
  const std::string device = extractDeviceFromPath(path);
  const auto own = std::find_if(devices_.begin(), devices_.end(),
                                [&](const DeviceProp& d) { return boost::algorithm::iequals(d.name, device); });
  // Without a matching record the clock of the first device is used, and 0 if there is no device
  // at all.
  meta.timeBase = own != devices_.end() ? own->timebase : (devices_.empty() ? 0.0 : devices_.front().timebase);
  meta.grid = gridValues_[q];
  meta.bandwidth = pointBandwidths_[q];
  // Filter and settling values describe demodulated data; for other streams these fields keep
  // their defaults.
  if (demodulatorData) {
    meta.tc = pointTimeConstants_[q];
    meta.tcMeas = pointTimeConstants_[q];
    meta.settling = pointSettlingTimes_[q];
    meta.setTimestamp = switchTimestamps_[q];
  }
  meta.timestamp = entry.lastTimestamp();
  meta.nextTimestamp = settledTimestamps_[q];
  meta.sampleCount = gridValues_.size();
  meta.pointIndex = q;
  meta.sweepMode = static_cast<std::uint64_t>(scan_);
  meta.bandwidthMode = static_cast<std::uint64_t>(bandwidthControl_);
  meta.demodulatorData = demodulatorData;
  meta.sincFilter = sincFilter_;
  meta.phaseUnwrap = phaseUnwrap_;
  if (demodulatorData && bandwidthControl_ == manualBandwidth) {
    // Manual control leaves the filters to the user: the point records their own settings.
    auto& owner = deviceAt(entry.deviceIndex());
    std::uint64_t demod = entry.demodIndex();
    // An impedance sample has no filter of its own, so the settings come from the demodulator that
    // measures its current.
    if (type == impedanceSamples) {
      demod = impAt(owner, entry.demodIndex(), path).currentDemod;
    }
    const auto& info = demodAt(owner, demod, path);
    meta.bandwidth = info.noiseBandwidth;
    meta.tc = info.timeConstant;
  }
  recordings_.append(path, entry.statistics(), meta);
}

}  // namespace vornak::detail
