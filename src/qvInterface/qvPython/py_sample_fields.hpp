#pragma once

#include <algorithm>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>

#if defined(__SSE2__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "io/session/prefetch.hpp"
#include "qvInterface/qvCore/nodes/CoreTypes.hpp"

// How the samples of a stream become numpy arrays: one array a field, in the field order of the
// result's dictionary. The conversion of a poll's result and the columns that a poll writes
// while it receives (py_poll_columns.hpp) read the same table.
namespace vornak::python {

// No reader of the field in a received record: the field is not one of its members as it is.
struct NoRecordRead {};

template <class T, class Get, class Set, class Read = NoRecordRead>
struct Field {
  using type = T;
  const char* key;
  Get get;
  // Writes the field's value back into a sample: for samples whose values are kept as columns
  // and wanted as records again.
  Set set;
  // Reads the field from a received record of a sample type whose records are its values byte
  // for byte (detail::isRecordLayout), wherever the record lies.
  Read read{};
};

template <class T, class Get, class Set>
constexpr Field<T, Get, Set> field(const char* key, Get get, Set set) {
  return {key, get, set};
}

template <class>
struct MemberOf;
template <class T, class S>
struct MemberOf<T S::*> {
  using type = T;
  using sample = S;
};

// Where `member` lies in its sample; the compiler folds it into a constant.
template <auto member>
std::size_t memberOffset() noexcept {
  using S = typename MemberOf<decltype(member)>::sample;
  const S sample{};
  return static_cast<std::size_t>(reinterpret_cast<const unsigned char*>(&(sample.*member)) -
                                  reinterpret_cast<const unsigned char*>(&sample));
}

// A field that is a member of the sample as it is. The member is a template argument, so that
// the writers of a column read it at a fixed offset.
template <auto member>
constexpr auto memberField(const char* key) {
  using T = typename MemberOf<decltype(member)>::type;
  using S = typename MemberOf<decltype(member)>::sample;
  const auto get = [](const S& s) { return s.*member; };
  const auto set = [](S& s, T value) { s.*member = value; };
  const auto read = [](const std::uint8_t* record) {
    T value;
    std::memcpy(&value, record + memberOffset<member>(), sizeof value);
    return value;
  };
  return Field<T, decltype(get), decltype(set), decltype(read)>{key, get, set, read};
}

// The fields of a sample type, by an overload on a null pointer of the type; the first is always
// its time stamp.
inline auto sampleFields(const CoreDemodSample*) {
  using S = CoreDemodSample;
  return std::make_tuple(memberField<&S::timestamp>("timestamp"), memberField<&S::x>("x"), memberField<&S::y>("y"),
                         memberField<&S::frequency>("frequency"), memberField<&S::phase>("phase"),
                         memberField<&S::dio>("dio"), memberField<&S::trigger>("trigger"),
                         memberField<&S::auxin0>("auxin0"), memberField<&S::auxin1>("auxin1"));
}

inline auto sampleFields(const CoreAuxInSample*) {
  using S = CoreAuxInSample;
  return std::make_tuple(memberField<&S::timestamp>("timestamp"), memberField<&S::ch0>("auxin0"),
                         memberField<&S::ch1>("auxin1"));
}

inline auto sampleFields(const CoreDioSample*) {
  using S = CoreDioSample;
  return std::make_tuple(memberField<&S::timestamp>("timestamp"), memberField<&S::dio>("dio"));
}

inline auto sampleFields(const CoreImpedanceSample*) {
  using S = CoreImpedanceSample;
  return std::make_tuple(
      memberField<&S::timestamp>("timestamp"),
      field<std::complex<double>>(
          "z", [](const S& s) { return std::complex<double>(s.realz, s.imagz); },
          [](S& s, std::complex<double> z) {
            s.realz = z.real();
            s.imagz = z.imag();
          }),
      memberField<&S::frequency>("frequency"), memberField<&S::phase>("phase"), memberField<&S::flags>("flags"),
      memberField<&S::trigger>("trigger"), memberField<&S::param0>("param0"), memberField<&S::param1>("param1"),
      memberField<&S::drive>("drive"), memberField<&S::bias>("bias"));
}

inline auto sampleFields(const CoreCounterSample*) {
  using S = CoreCounterSample;
  return std::make_tuple(
      memberField<&S::timestamp>("timestamp"), memberField<&S::counter>("counter"),
      field<std::int32_t>(
          "trigger", [](const S& s) { return static_cast<std::int32_t>(s.trigger); },
          [](S& s, std::int32_t trigger) { s.trigger = static_cast<std::uint32_t>(trigger); }));
}

inline auto sampleFields(const CoreTriggerSample*) {
  using S = CoreTriggerSample;
  return std::make_tuple(memberField<&S::timestamp>("timestamp"), memberField<&S::sampletick>("sampletick"),
                         memberField<&S::trigger>("trigger"), memberField<&S::missedtriggers>("missedtriggers"),
                         memberField<&S::awgtrigger>("awgtrigger"), memberField<&S::dio>("dio"),
                         memberField<&S::sequenceindex>("sequenceindex"));
}

inline auto sampleFields(const CoreComplex*) {
  using S = CoreComplex;
  return std::make_tuple(memberField<&S::timestamp>("timestamp"),
                         field<std::complex<double>>(
                             "value", [](const S& s) { return std::complex<double>(s.real, s.imag); },
                             [](S& s, std::complex<double> z) {
                               s.real = z.real();
                               s.imag = z.imag();
                             }));
}

template <class Sample>
using SampleFields = decltype(sampleFields(static_cast<const Sample*>(nullptr)));

template <class Sample>
inline constexpr std::size_t fieldCount = std::tuple_size_v<SampleFields<Sample>>;

// Where the writers of columns read the values: `field<I>(k)` is field I of value k, and
// `tile(k)` the values from k on, whose `field<I, J>()` is field I of value k + J.
template <class Sample>
struct SamplesAt {
  const Sample* samples;
  std::size_t first = 0;  // the value at `samples`

  template <std::size_t I>
  auto field(std::size_t k) const {
    return std::get<I>(sampleFields(static_cast<const Sample*>(nullptr))).get(samples[k - first]);
  }

  struct Tile {
    const Sample* samples;
    template <std::size_t I, std::size_t J>
    auto field() const {
      return std::get<I>(sampleFields(static_cast<const Sample*>(nullptr))).get(samples[J]);
    }
  };
  Tile tile(std::size_t k) const { return {samples + (k - first)}; }
  const std::uint8_t* bytesAt(std::size_t k) const {
    return reinterpret_cast<const std::uint8_t*>(samples + (k - first));
  }
};

// Received records of a sample type whose records are its values byte for byte, which may lie
// unaligned: each field read where it lies, nothing else of the record.
template <class Sample>
struct RecordsAt {
  const std::uint8_t* records;
  std::size_t first = 0;  // the value at `records`

  template <std::size_t I>
  auto field(std::size_t k) const {
    return std::get<I>(sampleFields(static_cast<const Sample*>(nullptr))).read(records + (k - first) * sizeof(Sample));
  }

  struct Tile {
    const std::uint8_t* records;
    // At a fixed distance from `records`, which the compiler folds into the load.
    template <std::size_t I, std::size_t J>
    auto field() const {
      return std::get<I>(sampleFields(static_cast<const Sample*>(nullptr))).read(records + J * sizeof(Sample));
    }
  };
  Tile tile(std::size_t k) const { return {records + (k - first) * sizeof(Sample)}; }
  const std::uint8_t* bytesAt(std::size_t k) const { return records + (k - first) * sizeof(Sample); }
};

// Writes field j of value k into element k of column j, for k in [from, to), in one pass.
template <class Sample, class Source, std::size_t... I>
void writeColumnsFrom(const Source& source, std::size_t from, std::size_t to, void* const* columns,
                      std::index_sequence<I...>) {
  using Fields = SampleFields<Sample>;
  const std::tuple<typename std::tuple_element_t<I, Fields>::type*...> typed{
      static_cast<typename std::tuple_element_t<I, Fields>::type*>(columns[I])...};
  for (std::size_t k = from; k < to; ++k) {
    ((std::get<I>(typed)[k] = source.template field<I>(k)), ...);
  }
}

template <class Sample, class Source>
void writeColumnsFrom(const Source& source, std::size_t from, std::size_t to, void* const* columns) {
  writeColumnsFrom<Sample>(source, from, to, columns, std::make_index_sequence<fieldCount<Sample>>{});
}

// Writes field j of samples [from, to) into elements [from, to) of column j, in one pass.
template <class Sample>
void writeColumns(const Sample* samples, std::size_t from, std::size_t to, void* const* columns) {
  writeColumnsFrom<Sample>(SamplesAt<Sample>{samples}, from, to, columns);
}

// How far ahead of the writing of columns their received records are asked for.
inline constexpr std::size_t recordsAhead = 4096;

// Values written around the cache go a tile at a time: sixteen values fill whole cache lines of
// every column, 4-byte elements one line, wider ones more.
inline constexpr std::size_t tileValues = 16;

#if defined(__SSE2__) && defined(__x86_64__)
// Sixteen bytes of column I from the tile, elements J .. J + 16 / sizeof(T) - 1, assembled in
// registers: built through memory, they would be read back as one piece that no single store
// can forward.
template <std::size_t I, class T, std::size_t J, class Tile>
__m128i sixteenBytes(const Tile& tile) {
  const auto bits = [&](auto value) {
    if constexpr (sizeof(T) == 4) {
      std::uint32_t word;
      std::memcpy(&word, &value, 4);
      return _mm_cvtsi32_si128(static_cast<int>(word));
    } else if constexpr (sizeof(T) == 8) {
      std::uint64_t word;
      std::memcpy(&word, &value, 8);
      return _mm_cvtsi64_si128(static_cast<long long>(word));
    } else {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&value));
    }
  };
  if constexpr (sizeof(T) == 4) {
    const __m128i low = _mm_unpacklo_epi32(bits(tile.template field<I, J>()), bits(tile.template field<I, J + 1>()));
    const __m128i high =
        _mm_unpacklo_epi32(bits(tile.template field<I, J + 2>()), bits(tile.template field<I, J + 3>()));
    return _mm_unpacklo_epi64(low, high);
  } else if constexpr (sizeof(T) == 8) {
    return _mm_unpacklo_epi64(bits(tile.template field<I, J>()), bits(tile.template field<I, J + 1>()));
  } else {
    static_assert(sizeof(T) == 16);
    return bits(tile.template field<I, J>());
  }
}

// Column I's part of a tile, at `to`, which starts a cache line: straight towards memory.
template <std::size_t I, class T, class Tile, std::size_t... Q>
void streamTile(const Tile& tile, T* to, std::index_sequence<Q...>) {
  constexpr std::size_t perStore = 16 / sizeof(T);
  auto* into = reinterpret_cast<__m128i*>(to);
  (_mm_stream_si128(into + Q, sixteenBytes<I, T, Q * perStore>(tile)), ...);
}

// A demodulator record is eight 8-byte words, its two 4-byte fields sharing the sixth, so its
// columns are the words of a tile's records transposed: eight records at a time in 64-byte
// vector registers, where each column's cache line of the tile is one streaming store.
// Assembled sixteen bytes at a time, every line takes four stores, and the lines of all nine
// columns stay open together in the buffers that the loads of the next records need as well.
// Processors without the 64-byte vectors take the sixteen-byte path.
inline bool demodTilesWide() noexcept {
  static const bool supported = __builtin_cpu_supports("avx512f");
  return supported;
}

// GCC's vector intrinsics start their results from an undefined value, which its analysis of
// uninitialised reads then reports wherever they are inlined.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// The whole tiles of `tiles` * tileValues records at `records` (any alignment) into columns of
// demodulator values from element `at` on, which starts a tile of line-aligned columns.
__attribute__((target("avx512f"))) inline void streamDemodTiles(const std::uint8_t* records, std::size_t tiles,
                                                                void* const* columns, std::size_t at) {
  using S = CoreDemodSample;
  static_assert(sizeof(S) == 64 && offsetof(S, timestamp) == 0 && offsetof(S, x) == 8 && offsetof(S, y) == 16 &&
                offsetof(S, frequency) == 24 && offsetof(S, phase) == 32 && offsetof(S, dio) == 40 &&
                offsetof(S, trigger) == 44 && offsetof(S, auxin0) == 48 && offsetof(S, auxin1) == 56);
  static_assert(tileValues == 16 && fieldCount<S> == 9);
  // The column of each word, in the fields' order; the sixth is split into two.
  constexpr std::size_t columnOfWord[8] = {0, 1, 2, 3, 4, 5, 7, 8};
  constexpr std::size_t tileBytes = tileValues * sizeof(S);
  constexpr std::size_t tilesAhead = recordsAhead / tileBytes;
  const __m512i lowHalves = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i highHalves = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  for (std::size_t tile = 0; tile < tiles; ++tile, at += tileValues) {
    const std::uint8_t* from = records + tile * tileBytes;
    if (tile + tilesAhead < tiles) {
      prefetchForRead(from + tilesAhead * tileBytes, tileBytes);
    }
    // words[h][w]: word w of records 8h .. 8h + 7.
    __m512i words[2][8];
    #pragma GCC unroll 8
    for (std::size_t h = 0; h < 2; ++h) {
      __m512i r[8];
      #pragma GCC unroll 8
      for (std::size_t j = 0; j < 8; ++j) {
        r[j] = _mm512_loadu_si512(from + (8 * h + j) * sizeof(S));
      }
      // Within each 16-byte lane: the even words of two records, then the odd ones.
      __m512i pairs[8];
      #pragma GCC unroll 8
      for (std::size_t j = 0; j < 8; j += 2) {
        pairs[j] = _mm512_unpacklo_epi64(r[j], r[j + 1]);
        pairs[j + 1] = _mm512_unpackhi_epi64(r[j], r[j + 1]);
      }
      // Words 0 and 4, 2 and 6, 1 and 5, 3 and 7, of four records each.
      __m512i quads[8];
      #pragma GCC unroll 8
      for (std::size_t j = 0; j < 8; j += 4) {
        quads[j] = _mm512_shuffle_i64x2(pairs[j], pairs[j + 2], 0x88);
        quads[j + 1] = _mm512_shuffle_i64x2(pairs[j], pairs[j + 2], 0xDD);
        quads[j + 2] = _mm512_shuffle_i64x2(pairs[j + 1], pairs[j + 3], 0x88);
        quads[j + 3] = _mm512_shuffle_i64x2(pairs[j + 1], pairs[j + 3], 0xDD);
      }
      words[h][0] = _mm512_shuffle_i64x2(quads[0], quads[4], 0x88);
      words[h][4] = _mm512_shuffle_i64x2(quads[0], quads[4], 0xDD);
      words[h][2] = _mm512_shuffle_i64x2(quads[1], quads[5], 0x88);
      words[h][6] = _mm512_shuffle_i64x2(quads[1], quads[5], 0xDD);
      words[h][1] = _mm512_shuffle_i64x2(quads[2], quads[6], 0x88);
      words[h][5] = _mm512_shuffle_i64x2(quads[2], quads[6], 0xDD);
      words[h][3] = _mm512_shuffle_i64x2(quads[3], quads[7], 0x88);
      words[h][7] = _mm512_shuffle_i64x2(quads[3], quads[7], 0xDD);
    }
    #pragma GCC unroll 8
    for (std::size_t w = 0; w < 8; ++w) {
      if (w == 5) {
        continue;
      }
      auto* column = static_cast<std::uint64_t*>(columns[columnOfWord[w]]) + at;
      _mm512_stream_si512(reinterpret_cast<__m512i*>(column), words[0][w]);
      _mm512_stream_si512(reinterpret_cast<__m512i*>(column + 8), words[1][w]);
    }
    _mm512_stream_si512(reinterpret_cast<__m512i*>(static_cast<std::uint32_t*>(columns[5]) + at),
                        _mm512_permutex2var_epi32(words[0][5], lowHalves, words[1][5]));
    _mm512_stream_si512(reinterpret_cast<__m512i*>(static_cast<std::uint32_t*>(columns[6]) + at),
                        _mm512_permutex2var_epi32(words[0][5], highHalves, words[1][5]));
  }
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

// As writeColumnsFrom, the columns' whole cache lines around the cache: columns larger than the
// cache would only have their lines read from memory to be overwritten and pushed out again.
// A tile of values at a time, small enough to stay in the nearest cache, every column's lines
// of it written whole before the next tile, so that the values are read from memory once. The
// values before the first whole tile and after the last go through the cache, where the next
// write, which continues this one, finds their lines; so do columns that do not start a cache
// line, written one value at a time.
// Streaming stores are not ordered with the stores around them: true when some were made, which
// fenceStreamedColumns has land before the columns are handed on. One fence after many writes
// lets the stores of each drain while the next one is prepared.
template <class Sample, class Source, std::size_t... I>
bool streamColumnsAroundCacheFrom(const Source& source, std::size_t from, std::size_t to, void* const* columns,
                                  std::index_sequence<I...>) {
#if defined(__SSE2__) && defined(__x86_64__)
  using Fields = SampleFields<Sample>;
  constexpr std::size_t line = 64;
  const bool linesAligned = ((reinterpret_cast<std::uintptr_t>(columns[I]) % line == 0) && ...);
  const std::size_t tilesFrom = std::min(to, (from + tileValues - 1) / tileValues * tileValues);
  const std::size_t tilesTo = std::max(tilesFrom, to / tileValues * tileValues);
  if (linesAligned && tilesFrom < tilesTo) {
    writeColumnsFrom<Sample>(source, from, tilesFrom, columns);
    bool wide = false;
    if constexpr (std::is_same_v<Sample, CoreDemodSample>) {
      wide = demodTilesWide();
    }
    if (wide) {
      streamDemodTiles(source.bytesAt(tilesFrom), (tilesTo - tilesFrom) / tileValues, columns, tilesFrom);
    } else {
      // The records further than recordsAhead into a long block are asked for that far ahead of
      // each tile; a run's writer asks for the first ones while it writes the blocks before them.
      constexpr std::size_t tilesAhead = recordsAhead / sizeof(Sample) / tileValues * tileValues;
      for (std::size_t k = tilesFrom; k < tilesTo; k += tileValues) {
        if (k + tilesAhead < tilesTo) {
          prefetchForRead(source.bytesAt(k + tilesAhead), tileValues * sizeof(Sample));
        }
        const auto tile = source.tile(k);
        (streamTile<I>(tile, static_cast<typename std::tuple_element_t<I, Fields>::type*>(columns[I]) + k,
                       std::make_index_sequence<tileValues * sizeof(typename std::tuple_element_t<I, Fields>::type) / 16>{}),
         ...);
      }
    }
    writeColumnsFrom<Sample>(source, tilesTo, to, columns);
    return true;
  }
#endif
  writeColumnsFrom<Sample>(source, from, to, columns);
  return false;
}

template <class Sample, class Source>
bool streamColumnsAroundCacheFrom(const Source& source, std::size_t from, std::size_t to, void* const* columns) {
  return streamColumnsAroundCacheFrom<Sample>(source, from, to, columns, std::make_index_sequence<fieldCount<Sample>>{});
}

inline void fenceStreamedColumns() {
#if defined(__SSE2__) && defined(__x86_64__)
  _mm_sfence();
#endif
}

template <class Sample, class Source>
void writeColumnsAroundCacheFrom(const Source& source, std::size_t from, std::size_t to, void* const* columns) {
  if (streamColumnsAroundCacheFrom<Sample>(source, from, to, columns)) {
    fenceStreamedColumns();
  }
}

template <class Sample>
void writeColumnsAroundCache(const Sample* samples, std::size_t from, std::size_t to, void* const* columns) {
  writeColumnsAroundCacheFrom<Sample>(SamplesAt<Sample>{samples}, from, to, columns);
}

// Sample k of the columns, as a record again: field j from element k of column j.
template <class Sample, std::size_t... I>
Sample readColumns(const void* const* columns, std::size_t k, std::index_sequence<I...>) {
  const auto fields = sampleFields(static_cast<const Sample*>(nullptr));
  using Fields = SampleFields<Sample>;
  Sample sample{};
  (std::get<I>(fields).set(sample, static_cast<const typename std::tuple_element_t<I, Fields>::type*>(columns[I])[k]),
   ...);
  return sample;
}

template <class Sample>
Sample readColumns(const void* const* columns, std::size_t k) {
  return readColumns<Sample>(columns, k, std::make_index_sequence<fieldCount<Sample>>{});
}

}  // namespace vornak::python
