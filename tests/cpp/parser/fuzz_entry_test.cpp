/*
 * Runs the fuzz entry over fixed programs and random mutations of them. There are no expectations
 * on results: a failure shows as a crash or an escaping exception.
 */
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "parser/mivo_fuzz_entry.hpp"

namespace vornak {
namespace {

void feed(const std::string& text) {
  test::fuzzMivoFrontEnd(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

TEST(MivoFuzzEntry, seeds_and_mutations_pass_without_faults) {
  // The last seed states its length because it contains a zero byte; built from the pointer alone
  // it would end after 9 characters.
  const std::vector<std::string> seeds = {
      "",
      "wave w = gauss(1024, 512, 100);\nwhile (1) { playWave(w); waitWave(); }\n",
      "var f(var a, const b) { if (a > b) return a; else return b; }\nvar x = f(1, 2);",
      "switch (x) { case 1: case 2: a += 1; break; default: b <<= 2; }",
      "for (var i = 0; i < 10; i++) { repeat (3) { x[i] = 'c' ? 0x1F : 0b101; } }",
      "/* open comment \n // x */ y = 1.5e-3; @ \"unterminated\n",
      "do { --a; } while (!(a && b || ~c));",
      "if (x == 0) { a; }\nelse if (x == 1) { b; }\nelse if (x == 2) { c; }\nelse { d; }\n",
      std::string("wait(1);\n\0wait(2); /* never closed\n", 35),
  };
  // A fixed seed gives the same sequence on each run, so a failure can be reproduced.
  std::mt19937 random(7);
  for (const auto& seed : seeds) {
    feed(seed);
    // An empty seed is fed once but not mutated, as picking a position would divide by zero.
    for (int round = 0; round < 200 && !seed.empty(); ++round) {
      std::string mutated = seed;
      const int edits = 1 + static_cast<int>(random() % 4);
      for (int e = 0; e < edits; ++e) {
        const std::size_t at = random() % mutated.size();
        switch (random() % 3) {
          case 0:
            mutated[at] = static_cast<char>(random() % 256);
            break;
          case 1:
            mutated.erase(at, 1 + random() % 3);
            break;
          default:
            mutated.insert(at, 1, "(){}[];,=+*/'\"\n"[random() % 15]);
            break;
        }
        // Erasing can remove the last character, and a further edit would then take a remainder by
        // zero.
        if (mutated.empty()) {
          break;
        }
      }
      feed(mutated);
    }
  }
}

}  // namespace
}  // namespace vornak
