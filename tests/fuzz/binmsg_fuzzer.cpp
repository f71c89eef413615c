// libFuzzer entry: arbitrary server bytes through the stream and payload decoders.
#include "transport/binmsg_fuzz_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  vornak::test::fuzzBinmsgDecoders(data, size);
  return 0;
}
