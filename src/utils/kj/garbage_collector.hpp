#pragma once

#include <memory>
#include <utility>

#include <kj/async.h>

#include "utils/kj/destructor_catcher.hpp"

namespace vornak::kj_asio {

// A handle to an object in the custody of an event loop. The object can be read from any
// thread while the handle lives. Dropping the handle, on any thread, hands the object back to
// its loop, which destroys it there; when that loop has already gone, the handle, as the last
// holder, destroys it itself. Movable, not copyable.
template <typename T>
class CrossThreadUniquePtr {
public:
  CrossThreadUniquePtr(std::shared_ptr<T> object,
                       kj::Own<kj::CrossThreadPromiseFulfiller<void>> release)
      : object_(std::move(object)), release_(kj::mv(release)) {}
  CrossThreadUniquePtr(CrossThreadUniquePtr&&) noexcept = default;
  CrossThreadUniquePtr& operator=(CrossThreadUniquePtr&&) = default;
  CrossThreadUniquePtr(const CrossThreadUniquePtr&) = delete;
  CrossThreadUniquePtr& operator=(const CrossThreadUniquePtr&) = delete;

  ~CrossThreadUniquePtr() {
    // Our share goes first, so that the loop's share is the last one when the loop sees the
    // release.
    object_.reset();
  }

  T* get() const noexcept { return object_.get(); }
  T& operator*() const noexcept { return *object_; }
  T* operator->() const noexcept { return object_.get(); }

private:
  std::shared_ptr<T> object_;
  // Dropped after our share (see the destructor): that ends the loop's custody task.
  utils::DestructorCatcher<kj::Own<kj::CrossThreadPromiseFulfiller<void>>> release_;
};

template <typename T>
using CrossThreadSharedPtr = std::shared_ptr<CrossThreadUniquePtr<T>>;

// Keeps objects that belong to the calling thread's event loop (RPC answers above all) alive
// for holders on other threads, and destroys each on the loop once its handle is gone. The
// custody tasks are owned by the event loop itself, not by the collector: an object whose
// handle outlives the collector (and the connection owning it) stays readable.
class GarbageCollector {
public:
  // Must be called on the thread of the event loop that is to destroy the object.
  template <typename T>
  CrossThreadUniquePtr<T> takeIntoCustody(std::unique_ptr<T> object) {
    std::shared_ptr<T> shared(std::move(object));
    auto paf = kj::newPromiseAndCrossThreadFulfiller<void>();
    // The fulfiller is never fulfilled: dropping it breaks the promise, which ends the task.
    paf.promise.catch_([](kj::Exception&&) {})
        .attach(kj::heap<std::shared_ptr<T>>(shared))
        .detach([](kj::Exception&&) {});
    return CrossThreadUniquePtr<T>(std::move(shared), kj::mv(paf.fulfiller));
  }
};

}  // namespace vornak::kj_asio
