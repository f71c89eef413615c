#pragma once

// What one load of a data file may hold, counted in bytes as the process holds them: the values
// it reads, the structures that keep them (elements of a tree, nodes, the bookkeeping of a
// container) and the buffers it reads through. A loader charges each part before it takes it,
// so that a file cannot make the process hold more than the budget, however little of the file
// it takes to ask for it (one dataset reached through many links, one huge compressed chunk,
// many empty elements).

#include <cstdint>
#include <string>
#include <type_traits>

namespace vornak {

// 2 GiB: the most that one load holds.
inline constexpr std::uint64_t kLoadBudgetBytes = std::uint64_t{1} << 31;

// The bytes a heap block of `bytes` takes: what the allocator adds to each block.
constexpr std::uint64_t heapBytes(std::uint64_t bytes) { return bytes + 16; }

class LoadBudget {
public:
  explicit LoadBudget(std::uint64_t limit = kLoadBudgetBytes) : limit_(limit) {}

  // Counts `bytes` more. Exception "<subject> would bring what the load holds to <n> bytes; a
  // load holds at most <limit> bytes (2 GiB)." when the budget cannot take them; nothing is
  // counted then. A loader that charges every element or row passes a callable that makes the
  // subject, which is then made only for the refusal.
  template <class MakeSubject>
    requires std::is_invocable_r_v<std::string, MakeSubject&>
  void charge(std::uint64_t bytes, MakeSubject&& subject) {
    if (bytes > limit_ - held_) {
      refuse(bytes, subject());
    }
    held_ += bytes;
  }
  void charge(std::uint64_t bytes, const std::string& subject) {
    charge(bytes, [&subject] { return subject; });
  }
  // Gives back bytes of a buffer the load no longer holds.
  void release(std::uint64_t bytes) noexcept { held_ -= bytes < held_ ? bytes : held_; }
  std::uint64_t held() const noexcept { return held_; }
  std::uint64_t limit() const noexcept { return limit_; }

private:
  [[noreturn]] void refuse(std::uint64_t bytes, const std::string& subject) const;

  std::uint64_t limit_;
  std::uint64_t held_ = 0;
};

}  // namespace vornak
