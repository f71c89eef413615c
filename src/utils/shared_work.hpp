#pragma once

#include <cstddef>
#include <type_traits>

namespace vornak::utils {

// Runs the pieces of one job on the calling thread and on a helper thread of the process, for
// work whose speed one core's memory traffic bounds (the columns a poll writes). The caller takes
// pieces until none is left and then waits only for the pieces the helper has begun, so a
// helper that is not scheduled costs the caller nothing but doing them itself. One job at a
// time has the helper; a caller that finds it taken runs its pieces alone.
class SharedWork {
public:
  // Calls piece(k) once for every k in [0, pieces), and returns when every call has returned.
  // Pieces may run at once on two threads; what they write is visible to the caller on return.
  // A piece must not throw: the other thread may be running the job's next one.
  template <class Piece>
  static void run(std::size_t pieces, Piece&& piece) {
    run(
        pieces,
        [](void* context, std::size_t k) noexcept { (*static_cast<std::remove_reference_t<Piece>*>(context))(k); },
        &piece);
  }

  using Call = void (*)(void*, std::size_t) noexcept;
  static void run(std::size_t pieces, Call call, void* context);
};

}  // namespace vornak::utils
