#pragma once

#include <memory>
#include <utility>

namespace vornak::utils {

// Base of objects that exist only inside a std::shared_ptr. makeShared runs the virtual `init`
// once the object is owned, so an override may already use shared_from_this(). A class with a
// non-public constructor befriends SharedMaker<T>.
template <typename T>
class SharedMaker {
public:
  virtual ~SharedMaker() = default;

  template <typename... Args>
  static std::shared_ptr<T> makeShared(Args&&... args) {
    std::shared_ptr<T> object(new T(std::forward<Args>(args)...));
    object->init();
    return object;
  }

  virtual void init() {}
};

}  // namespace vornak::utils
