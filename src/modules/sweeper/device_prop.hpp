#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "device/common/device_family.hpp"
#include "qvTypes.h"

namespace vornak {

class ClientSession;

// The sweep's own records; other modules keep device records of the same names.
namespace detail::sweeper {

struct DemodInfo {
  bool active = false;
  bool subscribed = false;
  bool usedByImpedance = false;
  bool sincOn = false;
  std::uint64_t harmonic = 1;
  std::uint64_t filterOrder = 1;
  double timeConstant = std::numeric_limits<double>::quiet_NaN();
  double sampleRate = std::numeric_limits<double>::quiet_NaN();
  std::uint64_t oscillator = 0;
  double noiseBandwidth = std::numeric_limits<double>::quiet_NaN();
  std::uint64_t sampleCount = 1;
};

// The start state of a record; `active` and `subscribed` stay.
void reset(DemodInfo& info);

struct ImpedanceInfo {
  bool enabled = false;
  bool controlled = false;
  bool subscribed = false;
  double sampleRate = std::numeric_limits<double>::quiet_NaN();
  std::uint64_t currentDemod = 0;
};

struct BoxcarInfo {
  bool enabled = false;
  bool subscribed = false;
};

// What a sweep needs to know of one device of its list.
struct DeviceProp {
  explicit DeviceProp(std::string serial) : name(std::move(serial)) {}

  // Clears the subscription marks of every channel.
  void unsubscribeAll();

  std::string name;
  DeviceFamily family = DeviceFamily::KT5;
  bool isKt5 = false;
  double timebase = 1.0 / 210e6;
  // 420 MHz over 2^48.
  double frequencyResolution = 1.4921397450962104e-6;
  std::vector<DemodInfo> demods;
  std::vector<ImpedanceInfo> imps;
  std::vector<BoxcarInfo> boxcars;
  std::uint64_t autoRangeSuppressedUntil = 0;
  bool frequencyChangeSeen = false;
  bool hasControlledDemod = false;
  std::uint64_t frequencyChangeTimestamp = 0;
  std::string gridPath;
};

// The poll buffer of a sweep: one event and how many of its values have been used.
class StreamBuffer {
public:
  StreamBuffer() : event_(std::make_unique<QVEvent>()) {}

  // Waits up to `timeout` for one event of the session's subscriptions.
  void poll(ClientSession& session, std::chrono::milliseconds timeout = std::chrono::milliseconds(500));
  const QVEvent& buffer() const { return *event_; }
  bool processed() const { return processedCount_ >= event_->count; }
  bool empty() const { return event_->valueType == 0 || processedCount_ >= event_->count; }
  std::uint64_t firstToProcess() const { return processedCount_; }
  void setProcessedCount(std::uint64_t count) { processedCount_ = count; }

private:
  // Zeroed when made: a first look finds no event.
  std::unique_ptr<QVEvent> event_;
  std::uint64_t processedCount_ = 0;
};

}  // namespace detail::sweeper
}  // namespace vornak
