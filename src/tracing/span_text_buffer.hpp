#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace vornak::tracing {

// Text that an export thread appends to while other threads read or clear it.
class SpanTextBuffer {
public:
  void append(std::string_view text) {
    std::lock_guard lock(mutex_);
    text_ += text;
  }
  std::string read() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    text_.clear();
  }

private:
  mutable std::mutex mutex_;
  std::string text_;
};

}  // namespace vornak::tracing
