#pragma once

#include <memory>
#include <utility>

namespace vornak {

// Keeps objects of any type alive together: whatever a stage of a data-stream chain needs to
// outlive it (the connections upstream of it, typically). Entries are released newest first, so
// a stage added after the stages it depends on goes before them.
class AttachmentsContainer {
public:
  AttachmentsContainer() = default;
  AttachmentsContainer(AttachmentsContainer&& other) noexcept : head_(std::move(other.head_)) {}
  AttachmentsContainer& operator=(AttachmentsContainer&& other) noexcept {
    if (this != &other) {
      clear();
      head_ = std::move(other.head_);
    }
    return *this;
  }
  AttachmentsContainer(const AttachmentsContainer&) = delete;
  AttachmentsContainer& operator=(const AttachmentsContainer&) = delete;
  ~AttachmentsContainer() { clear(); }

  // Puts `entry` at the front.
  void add(std::shared_ptr<void> entry) {
    head_ = std::make_unique<Link>(Link{std::move(entry), std::move(head_)});
  }

  bool empty() const noexcept { return head_ == nullptr; }

  // Releases the entries from the front to the back; a loop rather than the recursion of
  // nested unique pointers, so that a long chain cannot exhaust the stack.
  void clear() noexcept {
    while (head_) {
      std::unique_ptr<Link> next = std::move(head_->next);
      head_.reset();
      head_ = std::move(next);
    }
  }

private:
  struct Link {
    std::shared_ptr<void> entry;
    std::unique_ptr<Link> next;
  };

  std::unique_ptr<Link> head_;
};

}  // namespace vornak
