#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>

#include "qvInterface/qvCore/nodes/CoreTypes.hpp"
#include "qvTypes.h"
#include "utils/statistics/node_statistics.hpp"

namespace vornak {

struct CorePwaWave;
class CoreScopeWave;
class CoreVectorData;

namespace detail {

// The statistics of one node over one sweep point and what the loop keeps between the events
// of that node: which point the node measures next and where in the current event it stopped.
class EventStatistics {
public:
  EventStatistics(bool hasTimestamp, std::uint64_t deviceIndex, std::uint64_t demodIndex, bool unwrap)
      : hasTimestamp_(hasTimestamp), unwrap_(unwrap), deviceIndex_(deviceIndex), demodIndex_(demodIndex) {}
  virtual ~EventStatistics() = default;
  EventStatistics(const EventStatistics&) = delete;
  EventStatistics& operator=(const EventStatistics&) = delete;

  // A fresh accumulator; indices, time stamp and the constructor's arguments stay.
  virtual void reset() = 0;
  // Adds the event's samples later than `threshold`, from the current processing index on,
  // until the accumulator holds `count`. True when it does: the processing index then names
  // the first record left for the next point. False when the event is used up.
  virtual bool process(const QVEvent& event, std::uint64_t threshold, std::uint64_t count);

  std::size_t size() const;
  const NodeStatistics& statistics() const { return accumulator_; }
  bool unwrap() const { return unwrap_; }
  std::uint64_t demodIndex() const { return demodIndex_; }
  std::uint64_t deviceIndex() const { return deviceIndex_; }
  bool hasTimestamp() const { return hasTimestamp_; }
  std::uint64_t nextSweepIndex() const { return nextSweepIndex_; }
  void setNextSweepIndex(std::uint64_t index) { nextSweepIndex_ = index; }
  std::uint64_t lastTimestamp() const { return lastTimestamp_; }
  void setLastTimestamp(std::uint64_t timestamp) { lastTimestamp_ = timestamp; }
  std::uint64_t nextProcessingIndex() const { return nextProcessingIndex_; }
  void setNextProcessingIndex(std::uint64_t index) { nextProcessingIndex_ = index; }

protected:
  NodeStatistics accumulator_;
  std::uint64_t lastTimestamp_ = 0;

private:
  bool hasTimestamp_;
  bool unwrap_;
  std::uint64_t deviceIndex_;
  std::uint64_t demodIndex_;
  std::uint64_t nextSweepIndex_ = 0;
  std::uint64_t nextProcessingIndex_ = 0;
};

// What the statistics of one node sample type collect and from which records.
template <class T>
struct SampleAccumulation {
  // Types whose samples never make a point.
  static constexpr bool accumulates = false;
};

template <>
struct SampleAccumulation<double> {
  static constexpr bool accumulates = true;
  static constexpr std::uint32_t plainType = QV_VALUE_TYPE_DOUBLE_DATA;
  using Record = QVDoubleDataTS;
  using Accumulator = Statistics;
  static Record record(const QVEvent& event, std::size_t i) { return event.records.doubleDataTS[i]; }
  static bool plainValue(const QVEvent& event, std::size_t i, double& value) {
    value = event.records.doubleData[i];
    return !std::isnan(value);
  }
  // A NaN neither counts nor moves the node's time.
  static bool add(Accumulator& a, const Record& r) {
    if (std::isnan(r.value)) {
      return false;
    }
    a.push(r.value);
    return true;
  }
};

template <>
struct SampleAccumulation<std::int64_t> {
  static constexpr bool accumulates = true;
  static constexpr std::uint32_t plainType = QV_VALUE_TYPE_INTEGER_DATA;
  using Record = QVIntegerDataTS;
  using Accumulator = Statistics;
  static Record record(const QVEvent& event, std::size_t i) { return event.records.integerDataTS[i]; }
  static bool plainValue(const QVEvent& event, std::size_t i, double& value) {
    value = static_cast<double>(event.records.integerData[i]);
    return true;
  }
  static bool add(Accumulator& a, const Record& r) {
    a.push(static_cast<double>(r.value));
    return true;
  }
};

template <>
struct SampleAccumulation<CoreDemodSample> {
  static constexpr bool accumulates = true;
  static constexpr std::uint32_t plainType = 0;
  using Record = QVDemodSample;
  using Accumulator = DemodStatistics;
  static Record record(const QVEvent& event, std::size_t i) { return event.records.demodSample[i]; }
  // The accumulator skips a sample with a NaN part; its time stamp still counts.
  static bool add(Accumulator& a, const Record& r) {
    a.addSample(r);
    return true;
  }
};

template <>
struct SampleAccumulation<CoreAuxInSample> {
  static constexpr bool accumulates = true;
  static constexpr std::uint32_t plainType = 0;
  using Record = QVAuxInSample;
  using Accumulator = AuxInStatistics;
  static Record record(const QVEvent& event, std::size_t i) { return event.records.auxInSample[i]; }
  static bool add(Accumulator& a, const Record& r) {
    a.addSample(r);
    return true;
  }
};

template <>
struct SampleAccumulation<CoreImpedanceSample> {
  static constexpr bool accumulates = true;
  static constexpr std::uint32_t plainType = 0;
  using Record = QVImpedanceSample;
  using Accumulator = ImpedanceStatistics;
  static Record record(const QVEvent& event, std::size_t i) { return event.records.impedanceSample[i]; }
  static bool add(Accumulator& a, const Record& r) {
    a.addSample(r);
    return true;
  }
};

template <>
struct SampleAccumulation<CoreCounterSample> {
  static constexpr bool accumulates = true;
  static constexpr std::uint32_t plainType = 0;
  using Record = QVCntSample;
  using Accumulator = Statistics;
  static Record record(const QVEvent& event, std::size_t i) { return event.records.cntSample[i]; }
  static bool add(Accumulator& a, const Record& r) {
    a.push(static_cast<double>(r.counter));
    return true;
  }
};

// The statistics of the nodes whose samples are of type T (double, std::int64_t or a device
// sample type); scope, vector, text and the other non-numeric types never complete a point.
template <class T>
class BasicEventStatistics final : public EventStatistics {
  using Traits = SampleAccumulation<T>;

public:
  BasicEventStatistics(bool hasTimestamp, std::uint64_t deviceIndex, std::uint64_t demodIndex, bool unwrap)
      : EventStatistics(hasTimestamp, deviceIndex, demodIndex, unwrap) {
    reset();
  }

  void reset() override {
    if constexpr (Traits::accumulates) {
      initStatistics();
    } else {
      accumulator_ = Statistics();
    }
  }

  void initStatistics() {
    if constexpr (!Traits::accumulates) {
      accumulator_ = Statistics();
    } else if constexpr (std::is_same_v<typename Traits::Accumulator, DemodStatistics> ||
                         std::is_same_v<typename Traits::Accumulator, ImpedanceStatistics>) {
      accumulator_ = typename Traits::Accumulator(unwrap());
    } else {
      accumulator_ = typename Traits::Accumulator();
    }
  }

  bool process(const QVEvent& event, std::uint64_t threshold, std::uint64_t count) override {
    if constexpr (!Traits::accumulates) {
      return false;
    } else {
      auto& accumulator = std::get<typename Traits::Accumulator>(accumulator_);
      const bool plain = Traits::plainType != 0 && event.valueType == Traits::plainType;
      const std::size_t records = plain ? recordCount<std::uint64_t>(event) : recordCount<typename Traits::Record>(event);
      for (std::size_t i = nextProcessingIndex(); i < records; ++i) {
        if (size() >= count) {
          setNextProcessingIndex(i);
          return true;
        }
        if constexpr (Traits::plainType != 0) {
          if (plain) {
            double value = 0.0;
            if (lastTimestamp_ > threshold && Traits::plainValue(event, i, value)) {
              accumulator.push(value);
            }
            continue;
          }
        }
        const auto record = Traits::record(event, i);
        if (record.timestamp > threshold && Traits::add(accumulator, record)) {
          lastTimestamp_ = record.timestamp;
        }
      }
      if (!plain && nextProcessingIndex() < records) {
        const auto stamp = Traits::record(event, nextProcessingIndex()).timestamp;
        if (lastTimestamp_ < stamp) {
          lastTimestamp_ = stamp;
        }
      }
      return false;
    }
  }

private:
  // Records of the event's count that fit its data area.
  template <class Record>
  static std::size_t recordCount(const QVEvent& event) {
    constexpr std::size_t fitting = QV_EVENT_DATA_SIZE / sizeof(Record);
    return event.count < fitting ? event.count : fitting;
  }
};

}  // namespace detail
}  // namespace vornak
