#pragma once

#include <cstddef>
#include <memory>

namespace vornak::utils {

// Has the system provide, now and in one call, the pages of [begin, begin + bytes) that a write
// would otherwise fault in one at a time; pages already provided stay as they are, and so does
// what they hold. Every page that holds a byte of the range, so that ranges provided one after
// another leave no page between them to fault. Advice: where the system does not know it,
// the pages come as they are written. Worth it only for large fresh ranges: it still walks the
// pages already there.
void providePages(void* begin, std::size_t bytes) noexcept;

// Gives the whole free pages of the C library's heap back to the system. The heap gives back on
// its own only what lies free at its top: what is freed below an allocation that stays (a queue
// of buffers drained while other memory was taken after it) stays resident until this is
// called. It walks the whole heap: for after a large release, not for every free.
void giveBackFreeHeapPages() noexcept;

// Provides the pages of one writer's memory on a thread of its own, ahead of the writer: fresh
// memory costs the system a cleared page for every 4 KiB, which a writer that streams into it
// would otherwise pay for on its own thread, page by page, in the middle of its work. The pages
// come as providePages gives them, in the order the ranges were asked for; a page the writer
// reaches first is faulted in by its write as usual, and what it holds stays as written.
//
// Two threads serve every owner in the process, an owner's ranges one after the other; they
// start when there is work and end when they have had none for a while.
class PagesAhead {
public:
  PagesAhead();
  // Settles first.
  ~PagesAhead();
  PagesAhead(const PagesAhead&) = delete;
  PagesAhead& operator=(const PagesAhead&) = delete;

  // Asks for the pages of [begin, begin + bytes) to be provided, and returns at once.
  void provide(void* begin, std::size_t bytes);
  // Drops the ranges not reached yet, and returns at once: the piece being provided goes on.
  // An owner of several writers stops them all before it settles any, so that it waits for the
  // pieces in hand, not for those the threads would take up while it waits for another.
  void stop() noexcept;
  // Stops, and returns once no page of the ranges asked for is being provided: before the
  // memory moves, is unmapped, or is handed to another owner. The end of the ranges that were
  // provided since the last settle (null when none was): asked for in order of address, that is
  // how far the memory is in place.
  void* settle() noexcept;

  struct Target;

private:
  std::shared_ptr<Target> target_;
};

}  // namespace vornak::utils
