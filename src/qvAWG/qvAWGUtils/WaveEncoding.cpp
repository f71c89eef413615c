// Encoded words must not depend on whether the compiler fuses multiply and add. The setting is
// restored at the end of the file, as a batch compiles other sources after this one.
#if defined(__clang__)
#pragma float_control(push)
#pragma clang fp contract(off)
#else
#pragma GCC push_options
#pragma GCC optimize("fp-contract=off")
#endif

#include "qvAWG/qvAWGUtils/WaveEncoding.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>

#include <boost/uuid/detail/sha1.hpp>

namespace vornak::util::wave {

namespace {

double clamp(double sample) {
  if (sample > 1.0) {
    return 1.0;
  }
  if (sample < -1.0) {
    return -1.0;
  }
  return sample;
}

// std::lround over the encoders' range (at most 32767 in size), without the call, which costs
// more than the rest of an encoding: the whole part and the remainder of such a value are exact.
long roundHalfAway(double x) {
  if (std::isnan(x)) {
    return std::lround(x);
  }
  const auto whole = static_cast<long>(x);
  const double rest = x - static_cast<double>(whole);
  return whole + static_cast<long>(rest >= 0.5) - static_cast<long>(rest <= -0.5);
}

std::uint16_t low16(long value) {
  return static_cast<std::uint16_t>(static_cast<std::uint64_t>(value) & 0xFFFFu);
}

// The one place that knows which SHA-1 implementation is used.
class Sha1 {
public:
  void update(const void* data, std::size_t count) { engine_.process_bytes(data, count); }
  std::vector<std::uint32_t> digest() {
    boost::uuids::detail::sha1::digest_type words;
    engine_.get_digest(words);
    return std::vector<std::uint32_t>(std::begin(words), std::end(words));
  }

private:
  boost::uuids::detail::sha1 engine_;
};

}  // namespace

std::uint16_t double2awg(double sample, std::uint32_t markers) {
  return low16(roundHalfAway(clamp(sample) * 8191.0) * 4 + static_cast<long>(markers & 3u));
}

std::uint16_t double2awg1m(double sample, std::uint32_t marker) {
  return low16(roundHalfAway(clamp(sample) * 16383.0) * 2 + static_cast<long>(marker & 1u));
}

std::uint16_t double2awg16(double sample) {
  return low16(roundHalfAway(clamp(sample) * 32767.0));
}

double awg2double(std::uint16_t word) {
  return static_cast<double>(static_cast<std::int16_t>(word & 0xFFFCu)) / 32767.0;
}

std::uint32_t awg2marker(std::uint16_t word) { return word & 3u; }

double awg2double16(std::uint32_t word) {
  return static_cast<double>(static_cast<std::int16_t>((word >> 2) & 0xFFFFu)) / 32767.0;
}

std::vector<std::uint32_t> sha1(const std::string& path) {
  Sha1 engine;
  std::ifstream in(path, std::ios::binary);
  std::array<char, 1024> buffer{};
  while (in) {
    in.read(buffer.data(), buffer.size());
    const std::streamsize got = in.gcount();
    if (got > 0) {
      engine.update(buffer.data(), static_cast<std::size_t>(got));
    }
  }
  return engine.digest();
}

std::vector<std::uint32_t> sha1(const void* buffer, std::uint64_t count) {
  Sha1 engine;
  if (count > 0) {
    engine.update(buffer, static_cast<std::size_t>(count));
  }
  return engine.digest();
}

std::vector<std::uint32_t> hash(const std::string& path) { return sha1(path); }

std::string hash2str(const std::vector<std::uint32_t>& words) {
  std::string text;
  text.reserve(words.size() * 8);
  char digits[9];
  for (const std::uint32_t word : words) {
    std::snprintf(digits, sizeof digits, "%08x", word);
    text += digits;
  }
  return text;
}

}  // namespace vornak::util::wave

#if defined(__clang__)
#pragma float_control(pop)
#else
#pragma GCC pop_options
#endif
