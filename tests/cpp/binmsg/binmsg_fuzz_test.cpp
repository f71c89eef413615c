/*
 * Feeds fuzzBinmsgDecoders two kinds of input: hand-built message streams with random edits, and
 * plain random bytes. Neither test states an expectation of its own; a run fails when the decoders
 * crash, abort or let an exception escape that the entry function does not catch. The fixed
 * generator seeds make the same build produce the same inputs on each run, so a failure can be
 * repeated.
 */
#include <random>

#include <gtest/gtest.h>

#include "binmsg_fuzz_entry.hpp"
#include "support/console_log_capture.hpp"
#include "wire.hpp"

namespace vornak {
namespace {

using test::Bytes;

std::vector<std::vector<uint8_t>> corpus() {
  auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
    // Control byte for fuzzBinmsgDecoders: 0x23 & 0x1F is 3, giving reads of 1 + 3 * 7 = 22 bytes,
    // and 0x23 >> 5 is 1, which picks QV_API_LEVEL4.
    std::vector<uint8_t> all{0x23};
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  Bytes vector;
  vector.put<uint64_t>(1).put<uint16_t>(48).put<uint32_t>(1).put<uint32_t>(0).put<uint32_t>(5).put<uint32_t>(16);
  vector.put<uint32_t>(0).put<uint32_t>(0).put<uint32_t>(0).put<uint32_t>(0).raw(std::vector<uint8_t>(16, 3));
  Bytes scope;
  scope.put<uint16_t>(2).put<double>(60e6).put<uint16_t>(60);
  for (uint32_t n = 0; n < 2; ++n) {
    scope.put<uint32_t>(1).put<uint32_t>(2 | (1u << 24)).put<uint32_t>(n).put<uint32_t>(0).put<uint32_t>(0);
    scope.put<uint32_t>(8).put<float>(1).put<float>(1).put<int32_t>(0).put<uint32_t>(2).put<uint32_t>(0);
    scope.put<uint64_t>(7).put<uint64_t>(0x0004000300020001);
  }
  return {
      cat({test::block(15, 0, test::valuePayload(3, 1, "/dev1/demods/0/sample", std::vector<uint8_t>(64, 1)))}),
      cat({test::block(15, 0, test::valuePayload(38, 1, "/a", Bytes().put<uint64_t>(1).put<uint32_t>(3).text("abc").data))}),
      cat({test::block(15, 0, test::valuePayload(67, 1, "/v", vector.data))}),
      cat({test::block(15, 0, test::valuePayload(35, 2, "/s", scope.data))}),
      cat({test::block(16, 4, Bytes().put<uint16_t>(0x8013).put<uint32_t>(2).text("no").data),
           test::block(6, 5, Bytes().put<int32_t>(1).data), test::block(2, 1, Bytes().counted("/x").data)}),
  };
}

TEST(BinmsgFuzz, decoders_survive_the_corpus_and_its_mutations) {
  test::LogCapture quiet{logging::Severity::fatal};
  std::mt19937 random{20261214};
  for (const auto& seed : corpus()) {
    test::fuzzBinmsgDecoders(seed.data(), seed.size());
    for (int round = 0; round < 300; ++round) {
      auto input = seed;
      const int edits = 1 + static_cast<int>(random() % 8);
      for (int e = 0; e < edits; ++e) {
        // Every edit must leave at least one byte, or the next modulo by input.size() would divide
        // by zero. Erasing starts at index 1 and spares the control byte; overwriting and
        // inserting may change it.
        switch (random() % 4) {
          case 0: input[random() % input.size()] = static_cast<uint8_t>(random()); break;
          case 1: input.insert(input.begin() + static_cast<long>(random() % input.size()), static_cast<uint8_t>(random())); break;
          case 2: if (input.size() > 2) input.erase(input.begin() + 1 + static_cast<long>(random() % (input.size() - 1))); break;
          case 3: input.resize(1 + random() % input.size()); break;
        }
      }
      test::fuzzBinmsgDecoders(input.data(), input.size());
    }
  }
}

TEST(BinmsgFuzz, decoders_survive_random_bytes) {
  test::LogCapture quiet{logging::Severity::fatal};
  std::mt19937 random{7};
  for (int round = 0; round < 2000; ++round) {
    // One control byte plus up to 399 stream bytes.
    std::vector<uint8_t> input(1 + random() % 400);
    for (auto& b : input) b = static_cast<uint8_t>(random());
    test::fuzzBinmsgDecoders(input.data(), input.size());
  }
}

}  // namespace
}  // namespace vornak
