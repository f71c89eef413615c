#include "tracing/span_context.hpp"

#include <random>

namespace vornak::tracing {
namespace {

template <std::size_t N>
SpanIdBytes<N> makeRandomId() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  SpanIdBytes<N> id;
  do {
    for (std::size_t i = 0; i < N; i += 8) {
      auto word = engine();
      for (std::size_t k = 0; k < 8 && i + k < N; ++k) {
        id.bytes[i + k] = static_cast<uint8_t>(word >> (8 * k));
      }
    }
  } while (!id.isValid());
  return id;
}

}  // namespace

template <std::size_t N>
std::string SpanIdBytes<N>::toHex() const {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text(2 * N, '0');
  for (std::size_t i = 0; i < N; ++i) {
    text[2 * i] = digits[bytes[i] >> 4];
    text[2 * i + 1] = digits[bytes[i] & 0xF];
  }
  return text;
}

template struct SpanIdBytes<16>;
template struct SpanIdBytes<8>;

TraceId makeTraceId() { return makeRandomId<16>(); }
SpanId makeSpanId() { return makeRandomId<8>(); }

}  // namespace vornak::tracing
