#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vornak::tracing {

// Trace and span ids are byte arrays, as the wire formats carry them; all zeros means "none".
template <std::size_t N>
struct SpanIdBytes {
  std::array<uint8_t, N> bytes{};

  bool isValid() const noexcept {
    for (auto b : bytes) {
      if (b != 0) {
        return true;
      }
    }
    return false;
  }
  // Lower-case hexadecimal, two digits per byte.
  std::string toHex() const;

  friend bool operator==(const SpanIdBytes&, const SpanIdBytes&) = default;
};

using TraceId = SpanIdBytes<16>;
using SpanId = SpanIdBytes<8>;

// What a child needs of its parent, and what the wire formats call a span's identity.
struct SpanContext {
  TraceId traceId;
  SpanId spanId;

  bool isValid() const noexcept { return traceId.isValid() && spanId.isValid(); }
  friend bool operator==(const SpanContext&, const SpanContext&) = default;
};

// Random, never all zeros. Each thread draws from a generator of its own.
TraceId makeTraceId();
SpanId makeSpanId();

extern template struct SpanIdBytes<16>;
extern template struct SpanIdBytes<8>;

}  // namespace vornak::tracing
