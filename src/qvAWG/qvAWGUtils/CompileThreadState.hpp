#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <memory_resource>
#include <random>
#include <utility>

#include "qvAWG/qvAWGUtils/CompilerStageExceptions.hpp"
#include "utils/long_operation_callbacks.hpp"

namespace vornak {

// Numbering shared by the stages of one compilation. A compilation runs on one thread from
// start to end, so the counters are per thread: compilations on other threads never disturb
// each other's numbers and need no lock.
struct CompileThreadState {
  // Ids of instruction records, handed out in creation order.
  std::int32_t nextRecordId = 0;
  // Bytes of the instruction records and prefetch-tree nodes made since the numbering of
  // records last started (`AsmList::Asm::createUniqueID`): what the instruction lists of an
  // evaluation hold, which its bound counts.
  std::uint64_t recordBytes = 0;
  // The next free virtual register; R0 always reads zero and is never handed out.
  std::int32_t reg = 1;
  // The next label number, shared by all label prefixes.
  std::int32_t labelIndex = 0;
  // The compiler's random engine, seeded with the standard default seed.
  std::mt19937_64 random_i{5489u};
  // Ids of timing-report elements and links. They are never reset, and 0 or less means
  // "none" to their readers, so they start at 1 and wrap back to 1.
  std::int32_t nextTimingElementId = 1;
  std::int32_t nextTimingLinkId = 1;
  // Memory for the results of evaluation steps, which a large compilation makes and drops by
  // the million among its long-lived waves: from a pool of their own they reuse a few hot
  // blocks instead of scattering the heap's free lists. Made anew for each compilation; every
  // block holds its pool, so a result that outlives its compilation keeps its memory.
  std::shared_ptr<std::pmr::memory_resource> resultPool;
  // The cancel callback of the compilation running on this thread (see `CancelScope`), which
  // `pollCancel` asks, and the polls since it last asked.
  std::shared_ptr<CancelCallback> cancel;
  std::uint32_t polls = 0;
  // When `pollCancel` last asked.
  std::chrono::steady_clock::time_point asked{};
  // A yes (or the callback's own exception) that `askCancelQuietly` received where nothing
  // may throw, for the next `pollCancel` to throw.
  bool cancelPending = false;
  std::exception_ptr cancelFailure;
  // Units of the work of the compilation on this thread, as counted where it is done: each
  // token read and statement built, syntax node made and let go of, evaluation result and
  // instruction record made, and each step of a stage's long loops (a `pollCancel`). Between
  // two questions to the cancel callback they measure the stretch without a clock.
  std::uint64_t work = 0;
  // Bytes of long strings copied out of their shared buffers (`Value::toString`) since the
  // evaluation last took them: work that its step budget counts.
  std::uint64_t textBytesCopied = 0;

  static CompileThreadState& current();

  // Called once when a compilation builds its global scope; the compilation's results then
  // come from a pool of its own.
  void resetScopeCounters();
  // The result pool of the running compilation; made on first use.
  const std::shared_ptr<std::pmr::memory_resource>& currentResultPool();

  std::int32_t takeRecordId() { return nextRecordId++; }
  std::int32_t takeRegister() { return reg++; }
  std::int32_t takeLabelIndex() { return labelIndex++; }
  std::int32_t takeTimingElementId() { return takeWrapping(nextTimingElementId); }
  std::int32_t takeTimingLinkId() { return takeWrapping(nextTimingLinkId); }

private:
  static std::int32_t takeWrapping(std::int32_t& counter);
};

// Has the heap merge the small blocks freed since the last question: it merges them all when
// a large block is next freed or asked for, and a loop letting go of a long structure frees
// millions (a chain of 50,000 else-if levels, merged at its end, took 13 ms). Asked for a block
// of a few kilobytes, the heap merges what it holds of them first.
void mergeFreedBlocks() noexcept;

// Counts one call of `pollCancel` or `pollCancelQuietly`: true where it is to ask.
inline bool dueToAsk(CompileThreadState& state) {
  ++state.work;
  if (!state.cancel || ++state.polls % 16 != 0) {
    return false;
  }
  const auto now = std::chrono::steady_clock::now();
  if (state.polls % 256 != 0 && now - state.asked < std::chrono::milliseconds(1)) {
    return false;
  }
  state.asked = now;
  mergeFreedBlocks();
  return true;
}

// Called in the long loops of every stage of a compilation: asks the running compilation's
// cancel callback at every 256th call, and at every 16th once a millisecond has passed since
// it last asked, and throws CompilationCancelled once it has answered true. Most loops do a
// fraction of a microsecond per call; the clock bounds the wait in those whose steps are
// heavy (a scope let go of, a level of a long chain), where 256 steps take milliseconds.
inline void pollCancel() {
  CompileThreadState& state = CompileThreadState::current();
  if (state.cancelPending) {
    state.cancelPending = false;
    if (state.cancelFailure) {
      std::rethrow_exception(std::exchange(state.cancelFailure, nullptr));
    }
    throw CompilationCancelled();
  }
  if (dueToAsk(state) && state.cancel->cancel()) {
    throw CompilationCancelled();
  }
}

// Asks the running compilation's cancel callback now, where nothing may throw (a destructor
// freeing a large block piece by piece): a yes, or the callback's exception, is kept for the
// next `pollCancel`, which every stage reaches soon after. Once a yes is kept, asks no more.
inline void askCancelQuietly() noexcept {
  CompileThreadState& state = CompileThreadState::current();
  if (!state.cancel || state.cancelPending) {
    return;
  }
  try {
    state.cancelPending = state.cancel->cancel();
  } catch (...) {
    state.cancelFailure = std::current_exception();
    state.cancelPending = true;
  }
}

// `pollCancel` where nothing may throw (a destructor releasing a long structure piece by
// piece): asks as often, and keeps the answer as `askCancelQuietly` does.
inline void pollCancelQuietly() noexcept {
  CompileThreadState& state = CompileThreadState::current();
  if (!state.cancelPending && dueToAsk(state)) {
    askCancelQuietly();
  }
}

// Destroys the elements of a container one at a time, from the back where it can, asking as
// `pollCancelQuietly` does, and gives back its storage: a compilation's millions of messages,
// source lines or waves, freed at once, take tens of milliseconds without a question.
template <typename Container>
void clearQuietly(Container& items) noexcept {
  while (!items.empty()) {
    if constexpr (requires { items.pop_back(); }) {
      items.pop_back();
    } else {
      items.erase(items.begin());
    }
    pollCancelQuietly();
  }
  Container().swap(items);
}

// Gives back the whole pages of a large block that is about to be freed, a slice at a time,
// asking the running compilation's cancel callback after each (as `askCancelQuietly`): handed
// back at once, the pages of a block of tens of megabytes take milliseconds, and the free that
// follows then has nothing left to give back. Its contents are read no more (objects in it are
// destroyed first), and the allocator's own records lie outside the whole pages of the block
// or are written only when it is freed. Outside a compilation it does nothing.
void releasePagesGradually(const void* data, std::size_t bytes) noexcept;

// Makes a compilation's cancel callback the one `pollCancel` asks on this thread for the
// lifetime of the object, and puts the one before back afterwards.
class CancelScope {
public:
  explicit CancelScope(const std::weak_ptr<CancelCallback>& callback)
      : saved_(std::exchange(CompileThreadState::current().cancel, callback.lock())) {
    if (saved_ != CompileThreadState::current().cancel) {
      forgetPending();
    }
  }
  ~CancelScope() {
    CompileThreadState& state = CompileThreadState::current();
    const bool same = state.cancel == saved_;
    state.cancel = std::move(saved_);
    if (!same) {
      forgetPending();
    }
  }
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

private:
  // An answer kept for one callback is no answer for another; scopes nested within one
  // compilation (the same callback) keep it.
  static void forgetPending() {
    CompileThreadState& state = CompileThreadState::current();
    state.cancelPending = false;
    state.cancelFailure = nullptr;
  }

  std::shared_ptr<CancelCallback> saved_;
};

}  // namespace vornak
