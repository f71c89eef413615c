#pragma once

#include <memory>
#include <mutex>

namespace vornak {

// An object made on first use and shared with whoever is using it, so that emptying the slot
// from one thread never pulls the object from under another thread's running call: the
// object ends with its last user. Only the slot itself is guarded; users of the object
// coordinate among themselves.
//
// T may be incomplete where the slot is only emptied or destroyed; getOrCreate needs it
// complete.
template <typename T>
class LazySlot {
public:
  LazySlot() noexcept = default;
  LazySlot(const LazySlot&) = delete;
  LazySlot& operator=(const LazySlot&) = delete;

  // Throws what constructing T throws (std::bad_alloc included); the slot stays empty then.
  std::shared_ptr<T> getOrCreate() {
    return getOrCreate([] { return std::make_shared<T>(); });
  }
  // The same, with the object made by `make` when the slot is empty.
  template <typename Make>
  std::shared_ptr<T> getOrCreate(Make&& make) {
    std::lock_guard lock(mutex_);
    if (!instance_) {
      instance_ = make();
    }
    return instance_;
  }

  // The object, if one was made; never makes one.
  std::shared_ptr<T> get() noexcept {
    std::lock_guard lock(mutex_);
    return instance_;
  }

  // The object, if any, ends here unless a call still uses it; it ends outside the lock since
  // ending may take long (a session stops its module threads).
  void reset() noexcept {
    std::shared_ptr<T> previous;
    {
      std::lock_guard lock(mutex_);
      previous.swap(instance_);
    }
  }

private:
  std::mutex mutex_;
  std::shared_ptr<T> instance_;
};

}  // namespace vornak
