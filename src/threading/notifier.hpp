#pragma once

#include <memory>
#include <shared_mutex>

namespace vornak::threading {

class Notifier;

namespace detail {

class Notifiable;

// The indirection between notifiers and their target: a notification that arrives while the
// target is being destroyed either completes before the target goes or finds it detached.
class SharedNotifiable {
public:
  explicit SharedNotifiable(Notifiable& target) : target_(&target) {}

  void getNotifiedFrom(const Notifier& notifier) const;
  // Waits for notifications in progress; later ones do nothing.
  void detach();

private:
  mutable std::shared_mutex mutex_;
  Notifiable* target_;
};

// Target of notifications. A derived class whose notification handler uses its own members
// calls detachNotifications() first thing in its destructor, so that no notification runs on a
// half-destroyed object.
class Notifiable {
public:
  Notifiable() : shared_(std::make_shared<SharedNotifiable>(*this)) {}
  virtual ~Notifiable() { detachNotifications(); }
  Notifiable(const Notifiable&) = delete;
  Notifiable& operator=(const Notifiable&) = delete;

  void getNotifiedFrom(const Notifier& notifier) { doGetNotifiedFrom(notifier); }
  int registerNotifier() { return doRegisterNotifier(); }
  const std::shared_ptr<SharedNotifiable>& sharedSelf() const { return shared_; }

protected:
  void detachNotifications() { shared_->detach(); }

private:
  virtual void doGetNotifiedFrom(const Notifier& notifier) = 0;
  virtual int doRegisterNotifier() = 0;

  std::shared_ptr<SharedNotifiable> shared_;
};

}  // namespace detail

// A copyable handle that tells its target that something happened; the default one tells
// nobody.
class Notifier {
public:
  Notifier() = default;
  explicit Notifier(detail::Notifiable& target)
      : id_(target.registerNotifier()), target_(target.sharedSelf()) {}

  void notify() const {
    if (target_) {
      target_->getNotifiedFrom(*this);
    }
  }
  void swap(Notifier& other) noexcept {
    std::swap(id_, other.id_);
    target_.swap(other.target_);
  }
  int id() const { return id_; }

private:
  int id_ = -1;
  std::shared_ptr<detail::SharedNotifiable> target_;
};

namespace detail {

inline void SharedNotifiable::getNotifiedFrom(const Notifier& notifier) const {
  std::shared_lock lock(mutex_);
  if (target_) {
    target_->getNotifiedFrom(notifier);
  }
}

inline void SharedNotifiable::detach() {
  std::unique_lock lock(mutex_);
  target_ = nullptr;
}

}  // namespace detail
}  // namespace vornak::threading
