// libFuzzer entry: arbitrary bytes through the MAT element reader. Compressed elements may
// inflate to 2 GiB in all, so run it with -rss_limit_mb=4096.
#include "files/mat_fuzz_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  vornak::test::fuzzMatReader(data, size);
  return 0;
}
