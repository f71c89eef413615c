/*
 * Drops log texts that repeat too soon. A throttled record gathers its text in a buffer and, in
 * its destructor, asks its throttle whether to write it. The throttle passes text and interval to
 * one tracker shared by the whole process, which compares hashes under its mutex and remembers
 * what it lets through.
 */
#include "logging/throttled_log_record.hpp"

#include <functional>

#include "logging/log_record.hpp"

namespace vornak::logging::detail {

TrackedMessage::TrackedMessage(const std::string& text, std::chrono::seconds interval,
                               Clock::time_point time)
    : hash(std::hash<std::string>{}(text)), interval(interval), time(time) {}

bool MessageTracker::isFresh(const std::string& text, std::chrono::seconds interval) {
  // Hashing and taking the time happen before the lock, so the mutex is held just for the lookup.
  const TrackedMessage message(text, interval);
  std::lock_guard lock(mutex_);
  return isFresh(message);
}

bool MessageTracker::isFresh(const TrackedMessage& message) {
  const auto found = messages_.find(message);
  const bool tracked = found != messages_.end();
  // The time is copied out first because cleanupStale may erase the entry that `found` points to.
  const auto trackedTime = tracked ? found->time : TrackedMessage::Clock::time_point{};
  cleanupStale(message.time);
  // With an interval of 5 s, a repeat after exactly 5 s is still refused.
  if (tracked && message.interval >= message.time - trackedTime) {
    return false;
  }
  messages_.insert(message);
  return true;
}

void MessageTracker::cleanupStale(TrackedMessage::Clock::time_point now) {
  std::erase_if(messages_, [now](const TrackedMessage& m) { return now - m.time > m.interval; });
}

void MessageTracker::clear() {
  std::lock_guard lock(mutex_);
  messages_.clear();
}

MessageTracker* MessageTrackerSingleton::messageTracker_ = nullptr;
std::once_flag MessageTrackerSingleton::initialized_;

void MessageTrackerSingleton::initialize() { messageTracker_ = new MessageTracker(); }

MessageTracker* MessageTrackerSingleton::getInstance() {
  std::call_once(initialized_, &MessageTrackerSingleton::initialize);
  return messageTracker_;
}

bool LoggerThrottle::let(const std::string& text) const {
  return MessageTrackerSingleton::getInstance()->isFresh(text, interval_);
}

void LoggerThrottle::clear() { MessageTrackerSingleton::getInstance()->clear(); }

ThrottledLogRecord::~ThrottledLogRecord() {
  try {
    const std::string text = buffer_.str();
    if (throttle_.let(text)) {
      record(severity_) << text;
    }
  } catch (...) {
    // A record must never throw out of its destructor.
  }
}

}  // namespace vornak::logging::detail
