// The memory traffic of a stream's first poll, without the client: threads that each map fresh
// memory and have the system provide it at a set pace, in pieces of 1 MiB as the library's
// providing threads ask for them, and optionally write each piece with streaming stores as the
// poll's column writes do.
//
//   bench_fresh_pages THREADS GB_PER_S_EACH SECONDS provide|provide-and-write|write
//
// "write" writes one mapping over and over, already provided: the steady polls' traffic.
// Prints each thread's rate when SECONDS have passed.

#include <emmintrin.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/mman.h>

#include "utils/provided_pages.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t region = std::size_t{1} << 30;
constexpr std::size_t piece = std::size_t{1} << 20;

enum class Mode { provide, provideAndWrite, write };

std::optional<Mode> modeNamed(std::string_view name) {
  if (name == "provide") {
    return Mode::provide;
  }
  if (name == "provide-and-write") {
    return Mode::provideAndWrite;
  }
  if (name == "write") {
    return Mode::write;
  }
  return std::nullopt;
}

void streamPiece(std::uint8_t* at) {
  const __m128i value = _mm_set1_epi32(7);
  for (std::size_t k = 0; k < piece; k += sizeof value) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(at + k), value);
  }
  _mm_sfence();
}

double run(Mode mode, double bytesPerSecond, std::chrono::duration<double> duration) {
  const auto start = Clock::now();
  const auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start); };
  std::size_t done = 0;
  while (elapsed() < duration) {
    void* mapped = ::mmap(nullptr, region, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
      std::perror("mmap");
      return 0;
    }
    auto* bytes = static_cast<std::uint8_t*>(mapped);
    do {
      for (std::size_t at = 0; at < region && elapsed() < duration; at += piece) {
        while (static_cast<double>(done) > bytesPerSecond * elapsed().count()) {
          // Paced: the stream fills a poll's memory no faster than it arrives.
        }
        if (mode != Mode::write) {
          vornak::utils::providePages(bytes + at, piece);
        }
        if (mode != Mode::provide) {
          streamPiece(bytes + at);
        }
        done += piece;
      }
    } while (mode == Mode::write && elapsed() < duration);
    ::munmap(mapped, region);
  }
  return static_cast<double>(done) / elapsed().count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s THREADS GB_PER_S_EACH SECONDS provide|provide-and-write|write\n", argv[0]);
    return 2;
  }
  const int threads = std::stoi(argv[1]);
  const double rate = std::stod(argv[2]) * 1e9;
  const std::chrono::duration<double> seconds(std::stod(argv[3]));
  const auto mode = modeNamed(argv[4]);
  if (!mode) {
    std::fprintf(stderr, "unknown mode %s: provide, provide-and-write or write\n", argv[4]);
    return 2;
  }
  std::vector<double> rates(static_cast<std::size_t>(threads));
  std::vector<std::thread> running;
  for (int i = 0; i < threads; ++i) {
    running.emplace_back([&, i] { rates[static_cast<std::size_t>(i)] = run(*mode, rate, seconds); });
  }
  for (auto& thread : running) {
    thread.join();
  }
  for (double r : rates) {
    std::printf("%.2f GB/s\n", r / 1e9);
  }
  return 0;
}
