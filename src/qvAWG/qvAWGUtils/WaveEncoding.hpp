#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vornak::util::wave {

// Sample words of wave memory. Samples beyond full scale are clamped to it.
// 14-bit sample in bits 15..2, marker bits 1 and 0.
std::uint16_t double2awg(double sample, std::uint32_t markers);
// 15-bit sample in bits 15..1, one marker bit in bit 0.
std::uint16_t double2awg1m(double sample, std::uint32_t marker);
// 16-bit sample, no marker.
std::uint16_t double2awg16(double sample);

// Decoders of words read from wave files; the full scale is always the 16-bit one.
double awg2double(std::uint16_t word);
std::uint32_t awg2marker(std::uint16_t word);
// The sample sits in bits 17..2 of the 32-bit word.
double awg2double16(std::uint32_t word);

// SHA-1 digest as its five words h0..h4. An unreadable file hashes as an empty one.
std::vector<std::uint32_t> sha1(const std::string& path);
std::vector<std::uint32_t> sha1(const void* buffer, std::uint64_t count);
std::vector<std::uint32_t> hash(const std::string& path);
// Eight lowercase hexadecimal digits per word, nothing between them.
std::string hash2str(const std::vector<std::uint32_t>& words);

}  // namespace vornak::util::wave
