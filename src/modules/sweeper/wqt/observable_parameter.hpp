#pragma once

#include <functional>
#include <utility>

#include <boost/signals2/connection.hpp>
#include <boost/signals2/dummy_mutex.hpp>
#include <boost/signals2/optional_last_value.hpp>
#include <boost/signals2/signal.hpp>

namespace vornak::detail {

// The order in which subscribers of one value run: every subscriber of group 0 (in connection
// order), then every subscriber of group 1. Group 1 is for the stages that must see what all
// ordinary subscribers did at this change.
enum class EvalGroup : int { ordinary = 0, afterOrdinary = 1 };

// Disconnects its connection when destroyed, so that an owner stops receiving values when it
// goes. Movable, not copyable.
class ScopedSubscription {
public:
  ScopedSubscription() = default;
  explicit ScopedSubscription(boost::signals2::connection connection) : connection_(std::move(connection)) {}
  ScopedSubscription(ScopedSubscription&& other) noexcept : connection_(std::move(other.connection_)) {
    other.connection_ = {};
  }
  ScopedSubscription& operator=(ScopedSubscription&& other) noexcept {
    if (this != &other) {
      disconnect();
      connection_ = std::move(other.connection_);
      other.connection_ = {};
    }
    return *this;
  }
  ScopedSubscription(const ScopedSubscription&) = delete;
  ScopedSubscription& operator=(const ScopedSubscription&) = delete;
  ~ScopedSubscription() { disconnect(); }

  void disconnect() { connection_.disconnect(); }
  bool connected() const { return connection_.connected(); }

private:
  boost::signals2::connection connection_;
};

// A value with a change signal. A set notifies only when the value differs from the stored one
// (by Equal) or when no value was set yet, synchronously and before set returns. Single-threaded
// by design: the signal uses a dummy mutex, so owner and subscribers share one thread.
template <class T, class Equal = std::equal_to<T>>
class ObservableParameter {
public:
  using Signal = boost::signals2::signal<void(T), boost::signals2::optional_last_value<void>, int, std::less<int>,
                                         boost::function<void(T)>,
                                         boost::function<void(const boost::signals2::connection&, T)>,
                                         boost::signals2::dummy_mutex>;

  const T& get() const noexcept { return value_; }
  bool hasValue() const noexcept { return hasValue_; }

  // The value is stored before the subscribers run; a throwing subscriber leaves it stored and
  // keeps the ones behind it from running for this change.
  void set(const T& value) {
    if (hasValue_ && Equal{}(value_, value)) {
      return;
    }
    value_ = value;
    hasValue_ = true;
    changed_(value_);
  }

  // The next set notifies even with an unchanged value; the value stays.
  void reset() noexcept { hasValue_ = false; }

  boost::signals2::connection subscribe(std::function<void(T)> subscriber, EvalGroup group = EvalGroup::ordinary) {
    return changed_.connect(static_cast<int>(group), std::move(subscriber), boost::signals2::at_back);
  }

private:
  T value_{};
  bool hasValue_ = false;
  Signal changed_;
};

}  // namespace vornak::detail
