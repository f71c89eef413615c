#pragma once

#include <cstdint>
#include <memory>

namespace vornak::tracing {

class Span;

// What is current on a thread: for now only the active span, which new spans take as parent.
// Immutable; "changing" it makes a copy.
class Context {
public:
  Context() = default;

  const std::shared_ptr<Span>& activeSpan() const noexcept { return activeSpan_; }
  Context withActiveSpan(std::shared_ptr<Span> span) const;

private:
  std::shared_ptr<Span> activeSpan_;
};

// Undoes one attachContext when it is destroyed or detached, and restores the context that was
// current before it. Detaching out of order also detaches what was attached after it; a token
// detached on another thread than its own does nothing.
class ContextToken {
public:
  ContextToken() = default;
  ContextToken(ContextToken&& other) noexcept : id_(other.id_) { other.id_ = 0; }
  ContextToken& operator=(ContextToken&& other) noexcept;
  ContextToken(const ContextToken&) = delete;
  ContextToken& operator=(const ContextToken&) = delete;
  ~ContextToken() { detach(); }

  void detach() noexcept;
  bool isAttached() const noexcept { return id_ != 0; }

private:
  friend ContextToken attachContext(Context context);
  explicit ContextToken(uint64_t id) noexcept : id_(id) {}

  uint64_t id_ = 0;
};

// The calling thread's current context; an empty one when nothing is attached.
Context currentContext();

// Makes `context` current on the calling thread until the token is detached.
[[nodiscard]] ContextToken attachContext(Context context);

}  // namespace vornak::tracing
