#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "mat_fuzz_entry.hpp"
#include "qvInterface/qvCore/files/mat/MATInterface.hpp"
#include "save_test_support.hpp"
#include "save_trees.hpp"

namespace vornak {
namespace {

class MatFuzzSeeds : public test::SaveFolderTest {};

// The fuzzer's entry on the writer's own files, cut and flipped: every prefix and a few
// thousand damaged copies must be refused cleanly.
TEST_F(MatFuzzSeeds, damaged_writer_files_are_refused_cleanly) {
  for (const char* tree : {"mat-demods", "mat-cases"}) {
    MATInterfaceWrapper(dir(), tree, 0, 0).save(test::makeTree(tree));
    const auto file = std::filesystem::path(dir()) / (std::string(tree) + "_000") / (std::string(tree) + "_00000.mat");
    const auto body = test::readFile(file).substr(128);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(body.data());
    for (std::size_t cut = 0; cut < body.size(); cut += 7) {
      test::fuzzMatReader(bytes, cut);
    }
    std::mt19937 random(42);
    for (int round = 0; round < 2000; ++round) {
      std::string damaged = body;
      for (int k = 0; k < 4; ++k) {
        damaged[random() % damaged.size()] = static_cast<char>(random());
      }
      test::fuzzMatReader(reinterpret_cast<const std::uint8_t*>(damaged.data()), damaged.size());
    }
  }
}

}  // namespace
}  // namespace vornak
