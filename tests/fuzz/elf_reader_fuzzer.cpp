// libFuzzer entry: arbitrary bytes as an ELF image.
#include "waveform/wave_file_fuzz_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  vornak::test::fuzzElfReader(data, size);
  return 0;
}
