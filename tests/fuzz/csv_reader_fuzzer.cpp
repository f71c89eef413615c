// libFuzzer entry: arbitrary bytes as a text wave file.
#include "waveform/wave_file_fuzz_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  vornak::test::fuzzCsvReader(data, size);
  return 0;
}
