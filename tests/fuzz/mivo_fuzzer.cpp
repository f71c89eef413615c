// libFuzzer entry: arbitrary bytes as a Mivo program through the scanner and the parser.
#include "parser/mivo_fuzz_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  vornak::test::fuzzMivoFrontEnd(data, size);
  return 0;
}
