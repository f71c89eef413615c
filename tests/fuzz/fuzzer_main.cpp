// libFuzzer entry of one target, chosen at build time: arbitrary bytes through one decoder.
#include "fuzzing/fuzz_entries.hpp"

#define VORNAK_FUZZ_CONCAT(a, b) a##b
#define VORNAK_FUZZ_ENTRY(name) VORNAK_FUZZ_CONCAT(vornak::test::fuzz_, name)

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vornak::test::quietFuzzLogging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  VORNAK_FUZZ_ENTRY(VORNAK_FUZZ_TARGET)(data, size);
  return 0;
}
