#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vornak::detail {

// Completes the ends of modules whose caller stopped waiting for them (Ctrl-C, a destroyed
// handle). Such a module was asked to end before the caller's first wait, so it does no more
// work; what the caller left (applying its writes, its saves, joining its threads, releasing it
// and its connection) is done by a thread of this object, which calls `complete` with the
// handles handed over since its last call. `complete` takes the session's call lock as a caller
// would; the thread has no stop check, so its waits go on to their end. The thread runs only
// while there is work.
class ModuleEndCompleter {
public:
  using Handle = std::uint64_t;

  // `complete` must not throw.
  explicit ModuleEndCompleter(std::function<void(const std::vector<Handle>&)> complete);
  // Finishes first.
  ~ModuleEndCompleter();
  ModuleEndCompleter(const ModuleEndCompleter&) = delete;
  ModuleEndCompleter& operator=(const ModuleEndCompleter&) = delete;

  // Throws what starting a thread throws; the end is not handed over then.
  void handOver(Handle handle);
  // Returns once every end handed over is complete and the thread has ended.
  void finish() noexcept;

private:
  void run() noexcept;

  const std::function<void(const std::vector<Handle>&)> complete_;
  std::mutex mutex_;
  std::vector<Handle> pending_;
  bool running_ = false;
  std::thread thread_;
};

}  // namespace vornak::detail
