/*
 * Runs each fuzz entry as an ordinary test over the seed files stored for it in the source tree.
 * The table pairs an entry with the folder its seeds come from, and the test calls the entry with
 * every seed unchanged, then with up to 100 edited copies. Entries return nothing, so a run fails
 * by crashing, aborting or letting an exception out.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_info.hpp"

#include "fuzzing/fuzz_entries.hpp"
#include "files/mat_fuzz_entry.hpp"
#include "support/console_log_capture.hpp"

namespace vornak {
namespace {

using Entry = void (*)(const uint8_t*, std::size_t);

struct Target {
  const char* name;
  Entry entry;
  // Mutations of the seeds too. Not for HDF5 files: damaged ones reach the HDF5 library's own
  // failures (crashes, hangs, huge allocations) below anything the loader checks.
  bool mutated = true;
};

// Each name is also the folder below tests/fuzz/corpus, so a new row needs a folder with at least
// one seed.
const Target targets[] = {
    {"binmsg", test::fuzz_binmsg},       {"scope", test::fuzz_scope},
    {"vector", test::fuzz_vector},       {"wqt", test::fuzz_wqt},
    {"listing", test::fuzz_listing},     {"discovery", test::fuzz_discovery},
    {"memfile", test::fuzz_memfile},     {"nodeprops", test::fuzz_nodeprops},
    {"calfile", test::fuzz_calfile},     {"calblob", test::fuzz_calblob},
    {"csvload", test::fuzz_csvload},     {"fairqueue", test::fuzz_fairqueue},
    {"hdf5load", test::fuzz_hdf5load, false}, {"mat_reader", test::fuzzMatReader},
    {"sxmsave", test::fuzz_sxmsave},
};

std::vector<std::vector<uint8_t>> seeds(const std::string& target) {
  std::vector<std::vector<uint8_t>> all;
  const std::filesystem::path folder = std::filesystem::path(build::sourceRoot) / "tests" / "fuzz" / "corpus" / target;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
  // Directory order is unspecified, and one generator runs on through all seeds of a target, so
  // without sorting the mutations would differ between machines.
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    all.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return all;
}

// The seeds, and what the fuzzers once found, stay harmless in every build, not only under
// the fuzzers; so do some mutations of them.
TEST(FuzzCorpus, every_entry_survives_its_seeds_and_their_mutations) {
  test::LogCapture quiet{logging::Severity::fatal};
  for (const auto& target : targets) {
    const auto corpus = seeds(target.name);
    EXPECT_FALSE(corpus.empty()) << target.name;
    // Starting afresh for each target keeps its mutations independent of the other rows.
    std::mt19937 random{20261214};
    for (const auto& seed : corpus) {
      SCOPED_TRACE(target.name);
      target.entry(seed.data(), seed.size());
      for (int round = 0; round < 100 && target.mutated && !seed.empty(); ++round) {
        auto input = seed;
        const int edits = 1 + static_cast<int>(random() % 6);
        // Erasing or resizing can empty the input, and the modulo below would then divide by zero.
        for (int e = 0; e < edits && !input.empty(); ++e) {
          const auto at = static_cast<long>(random() % input.size());
          switch (random() % 4) {
            case 0: input[at] = static_cast<uint8_t>(random()); break;
            case 1: input.insert(input.begin() + at, static_cast<uint8_t>(random())); break;
            case 2: input.erase(input.begin() + at); break;
            // Only shortens or keeps the length: 5 bytes become 0 to 5.
            case 3: input.resize(random() % (input.size() + 1)); break;
          }
        }
        target.entry(input.data(), input.size());
      }
    }
  }
}

}  // namespace
}  // namespace vornak
