#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>

#if defined(__SSE2__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "qvInterface/qvCore/nodes/CoreTypes.hpp"

// How the samples of a stream become numpy arrays: one array a field, in the field order of the
// result's dictionary. The conversion of a poll's result and the columns filled while a poll
// receives (py_poll_columns.hpp) read the same table.
namespace vornak::python {

template <class T, class Get>
struct Field {
  using type = T;
  const char* key;
  Get get;
};

template <class T, class Get>
constexpr Field<T, Get> field(const char* key, Get get) {
  return {key, get};
}

inline constexpr auto timestampField = [](const auto& s) -> std::uint64_t { return s.timestamp; };

// The fields of a sample type, by an overload on a null pointer of the type.
inline auto sampleFields(const CoreDemodSample*) {
  using S = CoreDemodSample;
  return std::make_tuple(field<std::uint64_t>("timestamp", timestampField),
                         field<double>("x", [](const S& s) { return s.x; }),
                         field<double>("y", [](const S& s) { return s.y; }),
                         field<double>("frequency", [](const S& s) { return s.frequency; }),
                         field<double>("phase", [](const S& s) { return s.phase; }),
                         field<std::uint32_t>("dio", [](const S& s) { return s.dio; }),
                         field<std::uint32_t>("trigger", [](const S& s) { return s.trigger; }),
                         field<double>("auxin0", [](const S& s) { return s.auxin0; }),
                         field<double>("auxin1", [](const S& s) { return s.auxin1; }));
}

inline auto sampleFields(const CoreAuxInSample*) {
  using S = CoreAuxInSample;
  return std::make_tuple(field<std::uint64_t>("timestamp", timestampField),
                         field<double>("auxin0", [](const S& s) { return s.ch0; }),
                         field<double>("auxin1", [](const S& s) { return s.ch1; }));
}

inline auto sampleFields(const CoreDioSample*) {
  return std::make_tuple(field<std::uint64_t>("timestamp", timestampField),
                         field<std::uint32_t>("dio", [](const CoreDioSample& s) { return s.dio; }));
}

inline auto sampleFields(const CoreImpedanceSample*) {
  using S = CoreImpedanceSample;
  return std::make_tuple(
      field<std::uint64_t>("timestamp", timestampField),
      field<std::complex<double>>("z", [](const S& s) { return std::complex<double>(s.realz, s.imagz); }),
      field<double>("frequency", [](const S& s) { return s.frequency; }),
      field<double>("phase", [](const S& s) { return s.phase; }),
      field<std::uint32_t>("flags", [](const S& s) { return s.flags; }),
      field<std::uint32_t>("trigger", [](const S& s) { return s.trigger; }),
      field<double>("param0", [](const S& s) { return s.param0; }),
      field<double>("param1", [](const S& s) { return s.param1; }),
      field<double>("drive", [](const S& s) { return s.drive; }),
      field<double>("bias", [](const S& s) { return s.bias; }));
}

inline auto sampleFields(const CoreCounterSample*) {
  using S = CoreCounterSample;
  return std::make_tuple(
      field<std::uint64_t>("timestamp", timestampField),
      field<std::int32_t>("counter", [](const S& s) { return s.counter; }),
      field<std::int32_t>("trigger", [](const S& s) { return static_cast<std::int32_t>(s.trigger); }));
}

inline auto sampleFields(const CoreTriggerSample*) {
  using S = CoreTriggerSample;
  return std::make_tuple(field<std::uint64_t>("timestamp", timestampField),
                         field<std::uint64_t>("sampletick", [](const S& s) { return s.sampletick; }),
                         field<std::uint32_t>("trigger", [](const S& s) { return s.trigger; }),
                         field<std::uint32_t>("missedtriggers", [](const S& s) { return s.missedtriggers; }),
                         field<std::uint32_t>("awgtrigger", [](const S& s) { return s.awgtrigger; }),
                         field<std::uint32_t>("dio", [](const S& s) { return s.dio; }),
                         field<std::uint32_t>("sequenceindex", [](const S& s) { return s.sequenceindex; }));
}

inline auto sampleFields(const CoreComplex*) {
  return std::make_tuple(field<std::uint64_t>("timestamp", timestampField),
                         field<std::complex<double>>("value", [](const CoreComplex& s) {
                           return std::complex<double>(s.real, s.imag);
                         }));
}

template <class Sample>
using SampleFields = decltype(sampleFields(static_cast<const Sample*>(nullptr)));

template <class Sample>
inline constexpr std::size_t fieldCount = std::tuple_size_v<SampleFields<Sample>>;

// Writes field j of samples [from, to) into elements [from, to) of column j, in one pass.
template <class Sample, std::size_t... I>
void writeColumns(const Sample* samples, std::size_t from, std::size_t to, void* const* columns,
                  std::index_sequence<I...>) {
  const auto fields = sampleFields(static_cast<const Sample*>(nullptr));
  using Fields = decltype(fields);
  const std::tuple<typename std::tuple_element_t<I, Fields>::type*...> typed{
      static_cast<typename std::tuple_element_t<I, Fields>::type*>(columns[I])...};
  for (std::size_t k = from; k < to; ++k) {
    ((std::get<I>(typed)[k] = std::get<I>(fields).get(samples[k])), ...);
  }
}

template <class Sample>
void writeColumns(const Sample* samples, std::size_t from, std::size_t to, void* const* columns) {
  writeColumns(samples, from, to, columns, std::make_index_sequence<fieldCount<Sample>>{});
}

// Stores a value around the cache, straight towards memory, where the processor has such stores.
template <class T>
void storeAroundCache(T* to, const T& value) noexcept {
#if defined(__SSE2__) && defined(__x86_64__)
  static_assert(sizeof(T) % 4 == 0);
  const auto* from = reinterpret_cast<const unsigned char*>(&value);
  auto* into = reinterpret_cast<unsigned char*>(to);
  if constexpr (sizeof(T) % 8 == 0) {
    for (std::size_t at = 0; at < sizeof(T); at += 8) {
      long long piece;
      std::memcpy(&piece, from + at, sizeof piece);
      _mm_stream_si64(reinterpret_cast<long long*>(into + at), piece);
    }
  } else {
    for (std::size_t at = 0; at < sizeof(T); at += 4) {
      int piece;
      std::memcpy(&piece, from + at, sizeof piece);
      _mm_stream_si32(reinterpret_cast<int*>(into + at), piece);
    }
  }
#else
  *to = value;
#endif
}

// Writes elements [from, to) of one column: its whole cache lines around the cache, as a column
// larger than the cache would only have its lines read from memory to be overwritten and pushed
// out again; the partial lines at either end through the cache, where the next write, which
// continues the last one, finds its line.
template <class T, class Sample, class Get>
void writeColumnAroundCache(const Sample* samples, std::size_t from, std::size_t to, T* column, const Get& get) {
  constexpr std::size_t line = 64;
  constexpr std::size_t perLine = line / sizeof(T);
  static_assert(perLine * sizeof(T) == line);
  std::size_t k = from;
  for (; k < to && reinterpret_cast<std::uintptr_t>(column + k) % line != 0; ++k) {
    column[k] = get(samples[k]);
  }
  const std::size_t wholeLines = k + (to - k) / perLine * perLine;
  for (; k < wholeLines; ++k) {
    storeAroundCache(column + k, get(samples[k]));
  }
  for (; k < to; ++k) {
    column[k] = get(samples[k]);
  }
}

// As writeColumns, one column after the other, each around the cache (writeColumnAroundCache).
template <class Sample, std::size_t... I>
void writeColumnsAroundCache(const Sample* samples, std::size_t from, std::size_t to, void* const* columns,
                             std::index_sequence<I...>) {
  const auto fields = sampleFields(static_cast<const Sample*>(nullptr));
  using Fields = decltype(fields);
  (writeColumnAroundCache(samples, from, to, static_cast<typename std::tuple_element_t<I, Fields>::type*>(columns[I]),
                          std::get<I>(fields).get),
   ...);
#if defined(__SSE2__) && defined(__x86_64__)
  // Streaming stores are not ordered with the stores around them: the fence has them land
  // before the columns are handed on.
  _mm_sfence();
#endif
}

template <class Sample>
void writeColumnsAroundCache(const Sample* samples, std::size_t from, std::size_t to, void* const* columns) {
  writeColumnsAroundCache(samples, from, to, columns, std::make_index_sequence<fieldCount<Sample>>{});
}

}  // namespace vornak::python
