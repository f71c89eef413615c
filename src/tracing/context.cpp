/*
 * Keeps a stack of contexts per thread. attachContext pushes an entry and returns a token holding
 * its id, currentContext copies the top entry, and detach cuts the stack back to what lay below
 * the token's entry. Id 0 means a token holds nothing, so ids start at 1.
 */
#include "tracing/context.hpp"

#include <atomic>
#include <utility>
#include <vector>

namespace vornak::tracing {
namespace {

struct Attached {
  uint64_t id;
  Context context;
};

// Ids are unique across threads, so a token can never detach another thread's entry.
std::atomic<uint64_t> nextId{1};

std::vector<Attached>& threadStack() {
  thread_local std::vector<Attached> stack;
  return stack;
}

}  // namespace

Context Context::withActiveSpan(std::shared_ptr<Span> span) const {
  Context copy = *this;
  copy.activeSpan_ = std::move(span);
  return copy;
}

ContextToken& ContextToken::operator=(ContextToken&& other) noexcept {
  if (this != &other) {
    detach();
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void ContextToken::detach() noexcept {
  if (id_ == 0) {
    return;
  }
  auto& stack = threadStack();
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    if (it->id == id_) {
      // base() points one past the match, so prev gives the match itself. With 1, 2 and 3
      // attached, detaching 2 erases 2 and 3.
      stack.erase(std::prev(it.base()), stack.end());
      break;
    }
  }
  id_ = 0;
}

Context currentContext() {
  const auto& stack = threadStack();
  return stack.empty() ? Context{} : stack.back().context;
}

ContextToken attachContext(Context context) {
  const auto id = nextId.fetch_add(1, std::memory_order_relaxed);
  threadStack().push_back({id, std::move(context)});
  return ContextToken{id};
}

}  // namespace vornak::tracing
