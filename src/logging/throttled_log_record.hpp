#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

#include "logging/severity.hpp"

namespace vornak::logging::detail {

// A text that was let through; only its hash is kept, so equal hashes count as one text.
struct TrackedMessage {
  using Clock = std::chrono::steady_clock;

  TrackedMessage(const std::string& text, std::chrono::seconds interval,
                 Clock::time_point time = Clock::now());

  bool operator<(const TrackedMessage& other) const { return hash < other.hash; }

  uint64_t hash;
  std::chrono::seconds interval;
  Clock::time_point time;
};

// The texts let through recently, with the interval each was let through under.
class MessageTracker {
public:
  bool isFresh(const std::string& text, std::chrono::seconds interval);
  // Whether `message` may be logged: false while a text with its hash was let through no more
  // than `message.interval` before `message.time`. A fresh message is remembered; the caller
  // holds the mutex.
  bool isFresh(const TrackedMessage& message);
  // Forgets every entry older than its own interval at `now`; the caller holds the mutex.
  void cleanupStale(TrackedMessage::Clock::time_point now);
  void clear();

private:
  std::mutex mutex_;
  std::set<TrackedMessage> messages_;
};

// The tracker every throttle of the process shares.
class MessageTrackerSingleton {
public:
  static MessageTracker* getInstance();
  static void initialize();

private:
  // Never destroyed: threads may log while the process exits.
  static MessageTracker* messageTracker_;
  static std::once_flag initialized_;
};

class LoggerThrottle {
public:
  explicit LoggerThrottle(std::chrono::seconds interval) : interval_(interval) {}

  bool let(const std::string& text) const;
  // Forgets every tracked text, not only this throttle's.
  static void clear();

private:
  std::chrono::seconds interval_;
};

// Like a log record, but written only if the same text was not written within `interval`.
// The text is always formatted, since the decision rests on it.
class ThrottledLogRecord {
public:
  ThrottledLogRecord(Severity severity, std::chrono::seconds interval)
      : severity_(severity), throttle_(interval) {}
  ~ThrottledLogRecord();
  ThrottledLogRecord(const ThrottledLogRecord&) = delete;
  ThrottledLogRecord& operator=(const ThrottledLogRecord&) = delete;

  template <typename T>
  ThrottledLogRecord& operator<<(const T& value) {
    buffer_ << value;
    return *this;
  }

private:
  Severity severity_;
  std::ostringstream buffer_;
  LoggerThrottle throttle_;
};

}  // namespace vornak::logging::detail

namespace vornak::logging {

// `logging::throttled(Severity::warning, 5s) << "text";`, emitted at the end of the expression.
inline detail::ThrottledLogRecord throttled(Severity severity, std::chrono::seconds interval) {
  return detail::ThrottledLogRecord{severity, interval};
}

}  // namespace vornak::logging
