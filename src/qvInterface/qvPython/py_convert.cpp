/*
 * Turns polled node data, single samples and whole node trees into Python objects, mostly
 * dictionaries of NumPy arrays. Control enters through the toPython overloads at the end: a tree
 * is walked flat or nested, PythonVisitor picks a conversion by the node's value type, and
 * eachChunk applies it to the node's chunks. For a chunk, PyChunkHeader holds the result
 * dictionary and the array shape, while makeArray allocates what the converters fill. Python
 * objects are created throughout, so the calling thread must hold the interpreter lock.
 */
#include "py_convert.hpp"

#include "py_array_memory.hpp"
#include "py_poll_columns.hpp"
#include "py_sample_fields.hpp"

#include <complex>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#define NO_IMPORT_ARRAY
// With NO_IMPORT_ARRAY this file uses the NumPy function table that import_array fills under the
// same symbol name. Both defines must stand before the include, and import_array must have run
// before the first array is made.
#define PY_ARRAY_UNIQUE_SYMBOL qvPyArray
#include <numpy/arrayobject.h>

#include "foundation/Exception.hpp"
#include "logging/logger.hpp"
#include "qvInterface/qvCore/files/common/Mattree.hpp"
#include "qvInterface/qvCore/files/common/PathToBranch.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeVisitor.hpp"
#include "qvInterface/qvCore/nodes/QvNodeNone.hpp"
#include "qvInterface/qvCore/waves/CoreAdvisorWave.hpp"
#include "qvInterface/qvCore/waves/CoreScopeWave.hpp"
#include "qvInterface/qvCore/waves/CoreSpectrumWave.hpp"
#include "qvInterface/qvCore/waves/CoreSweeperWave.hpp"
#include "qvInterface/qvCore/waves/CoreVectorData.hpp"
#include "qvInterface/qvCore/waves/WqtVectorData.hpp"

namespace py = pybind11;

namespace vornak::python {
namespace {

template <class T>
constexpr int npyType() {
  // The branches compare exact types. The final assertion depends on T, so it stops compilation
  // just when the function is instantiated with a type that has no branch.
  if constexpr (std::is_same_v<T, std::uint64_t>) return NPY_UINT64;
  else if constexpr (std::is_same_v<T, std::int64_t>) return NPY_INT64;
  else if constexpr (std::is_same_v<T, std::uint32_t>) return NPY_UINT32;
  else if constexpr (std::is_same_v<T, std::int32_t>) return NPY_INT32;
  else if constexpr (std::is_same_v<T, double>) return NPY_FLOAT64;
  else if constexpr (std::is_same_v<T, std::complex<double>>) return NPY_COMPLEX128;
  else if constexpr (std::is_same_v<T, std::uint16_t>) return NPY_UINT16;
  else if constexpr (std::is_same_v<T, std::int16_t>) return NPY_INT16;
  else if constexpr (std::is_same_v<T, std::uint8_t>) return NPY_UINT8;
  else if constexpr (std::is_same_v<T, std::int8_t>) return NPY_INT8;
  else if constexpr (std::is_same_v<T, float>) return NPY_FLOAT32;
  else if constexpr (std::is_same_v<T, std::complex<float>>) return NPY_COMPLEX64;
  else static_assert(sizeof(T) == 0, "no numpy element type");
}

// A fresh C-contiguous array that owns its memory, and where to write its elements.
template <class T>
struct Array {
  // Owns the array. The data pointer stays valid while some reference to the array exists, so
  // moving this object into a dictionary does not invalidate it.
  py::object object;
  T* data;
};

// PyArray_SimpleNew does not clear numeric memory, so the caller must write each element before
// the array reaches Python. dims must hold at least rank entries.
template <class T>
Array<T> makeArray(int rank, const npy_intp* dims) {
  PyObject* raw = PyArray_SimpleNew(rank, const_cast<npy_intp*>(dims), npyType<T>());
  // A null result means that NumPy has set a Python error; error_already_set carries that error to
  // the caller.
  if (!raw) {
    throw py::error_already_set();
  }
  // The call returned a new reference, so it is stolen rather than borrowed; borrowing would add a
  // reference that is not released and leak the array.
  auto object = py::reinterpret_steal<py::object>(raw);
  return {std::move(object), static_cast<T*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(raw)))};
}

// Wraps one number as an array of length 1, so it keeps its exact element type, which a plain
// Python int or float would lose.
template <class T>
py::object scalarArray(T value) {
  const npy_intp one = 1;
  auto array = makeArray<T>(1, &one);
  *array.data = value;
  return std::move(array.object);
}

// The dictionary a chunk conversion fills ("header" first when the header is valid) and the
// shape of the chunk's arrays.
class PyChunkHeader {
public:
  // Starts with the flat shape of n elements; a null header leaves that shape and adds no "header"
  // entry. n is the number of elements that the arrays from array() will be given, and the grid is
  // checked against it.
  PyChunkHeader(const std::shared_ptr<ChunkHeader>& header, std::size_t n) : dims_{static_cast<npy_intp>(n), 1} {
    if (header) {
      processChunkHeader(*header, n);
    }
  }

  // Converters return this by value, which takes a further reference to the same dictionary and
  // not a copy, so the result outlives the frame.
  py::dict& fields() noexcept { return fields_; }

  // Relies on the shape settled in the constructor, so all arrays taken from one frame have equal
  // dimensions.
  template <class T>
  Array<T> array() const {
    return makeArray<T>(rank_, dims_);
  }

private:
  void processChunkHeader(const ChunkHeader& header, std::size_t n) {
    // Both counts zero means no grid, and the shape stays flat without a warning. For 12 samples,
    // 3 rows by 4 columns gives a 3 by 4 array, while 3 by 5 makes 15 and keeps the flat 12 with a
    // warning. One zero count also ends in the warning.
    if (header.gridrows != 0 || header.gridcols != 0) {
      // A grid that does not hold exactly the chunk's samples would have the arrays written
      // past their end or left partly unset; such chunks keep their flat shape.
      if (header.gridrows != 0 && header.gridcols != 0 &&
          static_cast<std::size_t>(header.gridrows) * header.gridcols == n) {
        rank_ = 2;
        dims_[0] = header.gridrows;
        dims_[1] = header.gridcols;
      } else {
        logging::warning() << "Chunk grid of " << header.gridrows << " rows and " << header.gridcols
                           << " columns does not match its " << n << " samples; returning them as one row.";
      }
    }
    // Validity governs just the "header" entry; the grid above shapes the arrays even when the
    // header is not valid.
    if (isValid(header)) {
      fields_["header"] = toPython(header);
    }
  }

  py::dict fields_;
  // The second entry counts only once rank_ is 2.
  npy_intp dims_[2];
  int rank_ = 1;
};

// An array of the chunk's shape for field `index`: the column the poll wrote while it received,
// when there is one.
template <class T>
Array<T> fieldArray(const PyChunkHeader& frame, Columns* columns, std::size_t index, std::size_t n) {
  // Without columns this is a plain new array, which fillFields must then fill sample by sample.
  if (columns == nullptr) {
    return frame.array<T>();
  }
  // The three steps must keep this order: adopt names the column ahead of the allocation, and
  // adopted then gets the address and byte size of the array that was really made. Another array
  // allocated in between would break the pairing.
  columns->adopt(index);
  Array<T> array = frame.array<T>();
  columns->adopted(index, array.data, n * sizeof(T));
  return array;
}

// The arrays of a chunk's fields, inserted under their keys in field order. Columns that the
// poll wrote while it received become the arrays as they are, and leave the chunk without
// values: the poll's tree is converted once. Otherwise field j of sample k is written into
// element k of array j in one pass.
template <class Sample, class... F, std::size_t... I>
void fillFields(const qvDataChunk<Sample>& chunk, PyChunkHeader& frame, std::size_t n, std::index_sequence<I...>,
                const F&... fields) {
  Columns* columns = nullptr;
  // The check is made at compile time, so sample types without a sampleFields overload do not ask
  // for columns and take the copying path.
  if constexpr (requires { sampleFields(static_cast<const Sample*>(nullptr)); }) {
    columns = columnsOf(chunk);
  }
  std::vector<Sample> copied;
  // Samples held in the store are first copied out into a vector, so that the loop below reads
  // both sources in the same way. With columns present, this copy is skipped.
  if (columns == nullptr && chunk.store) {
    chunk.store->copyTo(copied);
  }
  const std::vector<Sample>& samples = chunk.store ? copied : chunk.data;
  // The braces make the pack run from left to right, so the arrays are made in field order, each
  // with its adopt and adopted calls finished before the next begins.
  auto arrays = std::tuple{fieldArray<typename F::type>(frame, columns, I, n)...};
  // With columns the arrays already hold their values, and writing here would replace them.
  // Otherwise sample k with fields x and y sets element k of both arrays in the same pass.
  // Indexing is linear, which also suits a grid because the arrays are C-contiguous: in a 3 by 4
  // grid, sample 5 lands in row 1, column 1.
  if (columns == nullptr) {
    const auto all = std::forward_as_tuple(fields...);
    for (std::size_t k = 0; k < samples.size(); ++k) {
      ((std::get<I>(arrays).data[k] = std::get<I>(all).get(samples[k])), ...);
    }
  }
  ((frame.fields()[fields.key] = std::move(std::get<I>(arrays).object)), ...);
}

template <class Sample, class... F>
py::dict sampleChunk(const qvDataChunk<Sample>& chunk, const F&... fields) {
  // Taken from size() and not from data.size(), since the samples may lie in the store or in
  // columns instead of the data vector.
  const std::size_t n = chunk.size();
  PyChunkHeader frame(chunk.header, n);
  fillFields(chunk, frame, n, std::index_sequence_for<F...>{}, fields...);
  return frame.fields();
}

// Copies the continuity flags and logs a warning for data loss and for an invalid timestamp. Block
// loss and rate changes are reported in the dictionary alone, without a log line.
py::dict continuityDict(const ContinuousTime& time) {
  py::dict result;
  result["trigger"] = py::int_(time.trigger);
  result["dataloss"] = py::bool_(time.dataloss);
  result["blockloss"] = py::bool_(time.blockloss);
  result["ratechange"] = py::bool_(time.ratechange);
  result["invalidtimestamp"] = py::bool_(time.invalidtimestamp);
  result["mindelta"] = py::int_(time.mindelta);
  if (time.dataloss) {
    logging::warning() << "Data loss detected. Check data loss indicators.";
  }
  if (time.invalidtimestamp) {
    logging::warning() << "Timestamp delta detected. Timestamp data may be invalid.";
  }
  return result;
}

template <class Sample, class... F>
py::dict continuousChunk(const qvDataChunk<Sample>& chunk, const F&... fields) {
  py::dict time = continuityDict(chunk.continuousTime);
  py::dict result = sampleChunk(chunk, fields...);
  // Added after the sample fields, so it would replace a field that had the key "time".
  result["time"] = std::move(time);
  return result;
}

// Streams of samples: one array a field; those on a time grid add the record of its continuity.
template <class Sample>
  requires requires { sampleFields(static_cast<const Sample*>(nullptr)); }
py::object chunkValue(const qvDataChunk<Sample>& chunk, bool) {
  // Decided at compile time from the sample type. A new type on a time grid has to be listed here,
  // or its chunks come back without the "time" record.
  constexpr bool continuous = std::is_same_v<Sample, CoreDemodSample> || std::is_same_v<Sample, CoreAuxInSample> ||
                              std::is_same_v<Sample, CoreDioSample> || std::is_same_v<Sample, CoreImpedanceSample>;
  return std::apply(
      [&](const auto&... fields) -> py::object {
        if constexpr (continuous) {
          return continuousChunk(chunk, fields...);
        } else {
          return sampleChunk(chunk, fields...);
        }
      },
      sampleFields(static_cast<const Sample*>(nullptr)));
}

// Timestamped doubles and integers come as a dictionary; the others as a bare value array.
template <class Sample>
py::object numberChunk(const qvDataChunk<Sample>& chunk, bool timestamped) {
  // Both forms use the same value accessor, but they differ in more than the timestamps: the bare
  // array carries no "header" entry even when the header is valid.
  const auto value = memberField<&Sample::value>("value");
  if (timestamped) {
    return sampleChunk(chunk, memberField<&Sample::timestamp>("timestamp"), value);
  }
  PyChunkHeader frame(chunk.header, chunk.data.size());
  // The grid still applies here, so six values under a 2 by 3 grid come back as a 2 by 3 array.
  auto array = frame.array<decltype(Sample::value)>();
  for (std::size_t k = 0; k < chunk.data.size(); ++k) {
    array.data[k] = chunk.data[k].value;
  }
  return std::move(array.object);
}

py::object chunkValue(const qvDataChunk<CoreDouble>& chunk, bool timestamped) { return numberChunk(chunk, timestamped); }
py::object chunkValue(const qvDataChunk<CoreInteger>& chunk, bool timestamped) { return numberChunk(chunk, timestamped); }

py::object chunkValue(const qvDataChunk<std::uint64_t>& chunk, bool) {
  PyChunkHeader frame(chunk.header, chunk.data.size());
  auto array = frame.array<std::uint64_t>();
  std::copy(chunk.data.begin(), chunk.data.end(), array.data);
  // The return type depends on the header: a dictionary with "header" and "value" when it is
  // valid, otherwise the array itself. Callers must be ready for both.
  if (chunk.header && isValid(*chunk.header)) {
    frame.fields()["value"] = std::move(array.object);
    return frame.fields();
  }
  return std::move(array.object);
}

py::object chunkValue(const qvDataChunk<CoreString>& chunk, bool) {
  PyChunkHeader frame(chunk.header, chunk.data.size());
  // Each element of an object array holds one whole text, so the array stays flat whatever
  // grid the header sets.
  const npy_intp n = static_cast<npy_intp>(chunk.data.size());
  auto timestamps = makeArray<std::uint64_t>(1, &n);
  PyObject* raw = PyArray_SimpleNew(1, const_cast<npy_intp*>(&n), NPY_OBJECT);
  if (!raw) {
    throw py::error_already_set();
  }
  // Taking ownership at once means that an exception in the loop releases the array along with the
  // texts already stored in it.
  auto values = py::reinterpret_steal<py::object>(raw);
  for (npy_intp k = 0; k < n; ++k) {
    timestamps.data[k] = chunk.data[k].timestamp;
    py::str text = toPython(chunk.data[k].value);
    // The array takes its own reference to the text, so the local one may be released at the end
    // of each pass. A negative result means that a Python error is set.
    if (PyArray_SETITEM(reinterpret_cast<PyArrayObject*>(raw),
                        static_cast<char*>(PyArray_GETPTR1(reinterpret_cast<PyArrayObject*>(raw), k)), text.ptr()) < 0) {
      throw py::error_already_set();
    }
  }
  frame.fields()["timestamp"] = std::move(timestamps.object);
  frame.fields()["value"] = std::move(values);
  return frame.fields();
}

py::object chunkValue(const qvDataChunk<std::string>& chunk, bool) {
  py::list result;
  // Decides the element type for the whole list: dictionaries with "header" and "value", or plain
  // strings. An empty chunk gives an empty list in both cases.
  const bool withHeader = chunk.header && isValid(*chunk.header);
  for (const auto& text : chunk.data) {
    if (withHeader) {
      PyChunkHeader entry(chunk.header, chunk.data.size());
      entry.fields()["value"] = toPython(text);
      result.append(entry.fields());
    } else {
      result.append(toPython(text));
    }
  }
  return result;
}

// Gives one dictionary per change. A valid header is converted anew for each of them, so altering
// one entry in Python does not touch the others.
py::object chunkValue(const qvDataChunk<CoreTreeChange>& chunk, bool) {
  py::list result;
  for (const auto& change : chunk.data) {
    PyChunkHeader entry(chunk.header, 1);
    entry.fields()["action"] = py::int_(change.action);
    entry.fields()["name"] = toPython(change.name);
    result.append(entry.fields());
  }
  return result;
}

// Works like the tree changes: one dictionary per reply with plain Python integers, not arrays,
// and its own copy of a valid header.
py::object chunkValue(const qvDataChunk<CoreAsyncReply>& chunk, bool) {
  py::list result;
  for (const auto& reply : chunk.data) {
    PyChunkHeader entry(chunk.header, 1);
    entry.fields()["timestamp"] = py::int_(reply.timestamp);
    entry.fields()["sampletimestamp"] = py::int_(reply.sampletimestamp);
    entry.fields()["command"] = py::int_(reply.command);
    entry.fields()["resultcode"] = py::int_(reply.resultcode);
    entry.fields()["tag"] = py::int_(reply.tag);
    result.append(entry.fields());
  }
  return result;
}

// ---- Waves: one dictionary per wave, single numbers as plain int and float ----

template <class T>
py::object vectorArray(const T* values, std::size_t n) {
  const npy_intp dims = static_cast<npy_intp>(n);
  auto array = makeArray<T>(1, &dims);
  // The guard keeps memcpy from being called with the null pointer that an empty vector may give.
  if (n != 0) {
    std::memcpy(array.data, values, n * sizeof(T));
  }
  return std::move(array.object);
}

template <class T, std::size_t N>
py::object channelArray(const std::array<T, N>& values) {
  return vectorArray(values.data(), N);
}

// The unsigned 8-bit channel fields go into int8 elements as they are.
py::object channelArrayInt8(const std::array<std::uint8_t, 4>& values) {
  // Copying bytes keeps the bit pattern, so a stored 255 reads as -1 in Python, while values up to
  // 127 look unchanged.
  std::array<std::int8_t, 4> stored{};
  std::memcpy(stored.data(), values.data(), stored.size());
  return channelArray(stored);
}

// Turns the bins, stored as one struct each, into four parallel arrays in which index i refers to
// the same bin. A wave without bins gives four arrays of length 0.
py::dict waveDict(const qvDataChunk<CorePwaWave>& chunk, const CorePwaWave& wave) {
  PyChunkHeader frame(chunk.header, 1);
  const npy_intp n = static_cast<npy_intp>(wave.bins.size());
  auto binphase = makeArray<double>(1, &n);
  auto x = makeArray<double>(1, &n);
  auto y = makeArray<double>(1, &n);
  auto countbin = makeArray<std::uint32_t>(1, &n);
  for (npy_intp i = 0; i < n; ++i) {
    const CorePwaSample& bin = wave.bins[static_cast<std::size_t>(i)];
    binphase.data[i] = bin.binphase;
    x.data[i] = bin.x;
    y.data[i] = bin.y;
    countbin.data[i] = bin.countbin;
  }
  py::dict& d = frame.fields();
  d["binphase"] = std::move(binphase.object);
  d["x"] = std::move(x.object);
  d["y"] = std::move(y.object);
  d["countbin"] = std::move(countbin.object);
  d["timestamp"] = py::int_(wave.timestamp);
  d["samplecount"] = py::int_(wave.samplecount);
  d["inputselect"] = py::int_(wave.inputselect);
  d["oscselect"] = py::int_(wave.oscselect);
  d["harmonic"] = py::int_(wave.harmonic);
  d["frequency"] = py::float_(wave.frequency);
  d["type"] = py::int_(wave.type);
  d["mode"] = py::int_(wave.mode);
  d["overflow"] = py::int_(wave.overflow);
  d["commensurable"] = py::int_(wave.commensurable);
  return d;
}

// Logs before throwing, so the message reaches the log even if the caller handles the exception.
[[noreturn]] void throwUnknownScopeFormat() {
  constexpr const char* text = "Unknown scope sample format in PyData.";
  logging::error() << text;
  QV_THROW(Exception(text, QV_ERROR_COMMAND));
}

// The samples of a full-form scope wave, copied as whole blocks: one per channel when the
// channels lie one after another, one for interleaved samples. A buffer too short for the
// header's counts is refused rather than read beyond.
template <class T>
py::object scopeSamples(const CoreScopeWave& wave, std::uint64_t n, std::uint64_t c) {
  const std::span<const T> buffer = detail::sampleSource<T>(wave);
  // Dividing instead of multiplying n by c keeps huge header counts from overflowing the test.
  // With 10 elements and 3 channels, 10 / 3 is 3, so n = 3 passes and n = 4 is refused.
  if (c != 0 && n > buffer.size() / c) {
    QV_THROW(Exception("Scope wave holds fewer samples than its header states.", QV_ERROR_COMMAND));
  }
  const bool interleaved = wave.isInterleaved();
  // Interleaved samples give n rows of c channels, otherwise c rows of n samples. Each choice
  // matches the order in memory, which is what allows whole blocks to be copied.
  const npy_intp dims[2] = {static_cast<npy_intp>(interleaved ? n : c), static_cast<npy_intp>(interleaved ? c : n)};
  auto array = makeArray<T>(2, dims);
  // Must come before the division by c below; the result is an empty array that still has two
  // dimensions.
  if (c == 0 || n == 0) {
    return std::move(array.object);
  }
  if (interleaved) {
    std::memcpy(array.data, buffer.data(), n * c * sizeof(T));
  } else {
    // Each channel owns an equal share of the buffer, which may be longer than n. With 100
    // elements, 2 channels and n = 40, the share is 50: channel 1 is read from element 50 and
    // written from element 40, so the unused tail of channel 0 is left out.
    const std::size_t share = buffer.size() / c;
    for (std::uint64_t k = 0; k < c; ++k) {
      std::memcpy(array.data + k * n, buffer.data() + k * share, n * sizeof(T));
    }
  }
  return std::move(array.object);
}

py::dict waveDict(const qvDataChunk<CoreScopeWave>& chunk, const CoreScopeWave& wave, bool timestamped) {
  // The short form takes the 16-bit samples as one flat array and reports the settings of channel
  // 0 alone. It reads neither the sample format nor the channel count.
  if (!timestamped) {
    PyChunkHeader frame(chunk.header, 1);
    py::dict& d = frame.fields();
    d["wave"] = vectorArray(wave.int16Data.data(), wave.int16Data.size());
    d["bwlimit"] = py::int_(wave.channelbwlimit[0]);
    d["dt"] = py::float_(wave.dt);
    d["scopechannel"] = py::int_(wave.channelinput[0]);
    d["triggerchannel"] = py::int_(wave.triggerinput);
    return d;
  }
  // An incomplete wave exposes samplecount samples per channel instead of the total, so its array
  // can be shorter than the "totalsamples" value reported with it.
  const std::uint64_t n = wave.isComplete() ? wave.totalsamples : wave.samplecount;
  const std::uint64_t c = wave.channelCount;
  py::object samples;
  // The visitor turns the format code into a C++ type, and the null-safe use here is that the
  // pointer argument is unnamed and carries just that type. A false result means no type matched,
  // and the throw comes before a dictionary is built.
  if (!visitScopeSampleType(wave.sampleformat, [&]<class T>(T*) { samples = scopeSamples<T>(wave, n, c); })) {
    throwUnknownScopeFormat();
  }
  PyChunkHeader frame(chunk.header, n);
  py::dict& d = frame.fields();
  d["wave"] = std::move(samples);
  d["timestamp"] = py::int_(wave.timestamp);
  d["triggertimestamp"] = py::int_(wave.triggertimestamp);
  d["dt"] = py::float_(wave.dt);
  d["channelenable"] = channelArrayInt8(wave.channelenable);
  d["channelinput"] = channelArrayInt8(wave.channelinput);
  d["triggerenable"] = py::int_(wave.triggerenable);
  d["triggerinput"] = py::int_(wave.triggerinput);
  d["channelbwlimit"] = channelArrayInt8(wave.channelbwlimit);
  d["channelmath"] = channelArrayInt8(wave.channelmath);
  d["channelscaling"] = channelArray(wave.channelscaling);
  d["channeloffset"] = channelArray(wave.channeloffset);
  d["sequencenumber"] = py::int_(wave.sequencenumber);
  d["segmentnumber"] = py::int_(wave.segmentnumber);
  d["blocknumber"] = py::int_(wave.blocknumber);
  d["totalsamples"] = py::int_(wave.totalsamples);
  d["datatransfermode"] = py::int_(wave.datatransfermode);
  d["blockmarker"] = py::int_(wave.blockmarker);
  d["flags"] = py::int_(wave.flags);
  d["sampleformat"] = py::int_(wave.sampleformat);
  return d;
}

// A signal whose name equals a fixed key takes that key's place.
template <class T>
void insertSignals(py::dict& d, const std::map<std::string, std::vector<T>>& signals) {
  // Each signal gets an array of its own length; nothing here compares that length with
  // "samplecount" or with other signals.
  for (const auto& [name, values] : signals) {
    d[toPython(name)] = vectorArray(values.data(), values.size());
  }
}

py::dict waveDict(const qvDataChunk<CoreSweeperWave>& chunk, const CoreSweeperWave& wave) {
  PyChunkHeader frame(chunk.header, 1);
  py::dict& d = frame.fields();
  const SweeperHeader& h = wave.header();
  d["timestamp"] = py::int_(wave.timestamp());
  d["samplecount"] = py::int_(h.samplecount);
  d["flags"] = py::int_(h.flags);
  d["sampleformat"] = py::int_(h.sampleformat);
  d["sweepmode"] = py::int_(h.sweepmode);
  d["bandwidthmode"] = py::int_(h.bandwidthmode);
  insertSignals(d, wave.doubleSignals());
  // Runs after the double signals, so an integer signal of the same name replaces the double one.
  insertSignals(d, wave.uint64Signals());
  return d;
}

py::dict waveDict(const qvDataChunk<CoreSpectrumWave>& chunk, const CoreSpectrumWave& wave) {
  PyChunkHeader frame(chunk.header, 1);
  py::dict& d = frame.fields();
  d["timestamp"] = py::int_(wave.timestamp);
  d["samplecount"] = py::int_(wave.samplecount);
  d["flags"] = py::int_(wave.flags);
  d["sampleformat"] = py::int_(wave.sampleformat);
  d["spectrummode"] = py::int_(wave.spectrummode);
  d["window"] = py::int_(wave.window);
  d["bandwidth"] = py::float_(wave.bandwidth);
  d["rate"] = py::float_(wave.rate);
  d["center"] = py::float_(wave.center);
  d["resolution"] = py::float_(wave.resolution);
  d["aliasingreject"] = py::float_(wave.aliasingreject);
  d["nenbw"] = py::float_(wave.nenbw);
  d["overlap"] = py::float_(wave.overlap);
  insertSignals(d, wave.doubleSignals());
  return d;
}

py::dict waveDict(const qvDataChunk<CoreAdvisorWave>& chunk, const CoreAdvisorWave& wave) {
  PyChunkHeader frame(chunk.header, 1);
  py::dict& d = frame.fields();
  d["timestamp"] = py::int_(wave.timestamp);
  d["samplecount"] = py::int_(wave.samplecount);
  d["flags"] = py::int_(wave.flags);
  d["sampleformat"] = py::int_(wave.sampleformat);
  insertSignals(d, wave.doubleSignals());
  return d;
}

// The flag pack is empty except for scope waves, whose waveDict also takes the timestamped choice.
// The result is a list even for a single wave.
template <class Wave, class... Flag>
py::object waveChunk(const qvDataChunk<Wave>& chunk, Flag... flag) {
  py::list result;
  for (const Wave& wave : chunk.data) {
    result.append(waveDict(chunk, wave, flag...));
  }
  return result;
}

py::object chunkValue(const qvDataChunk<CorePwaWave>& chunk, bool) { return waveChunk(chunk); }
py::object chunkValue(const qvDataChunk<CoreScopeWave>& chunk, bool timestamped) { return waveChunk(chunk, timestamped); }
py::object chunkValue(const qvDataChunk<CoreSweeperWave>& chunk, bool) { return waveChunk(chunk); }
py::object chunkValue(const qvDataChunk<CoreSpectrumWave>& chunk, bool) { return waveChunk(chunk); }
py::object chunkValue(const qvDataChunk<CoreAdvisorWave>& chunk, bool) { return waveChunk(chunk); }

// ---- Vectors: the payload by element type, one dictionary per value ----

struct PayloadToPython {
  // Borrowed bytes: the vector behind them must live until the conversion has copied them.
  std::span<const std::uint8_t> bytes;
  // Kept for the error message; the type itself is chosen by dispatchOnVectorType.
  std::uint32_t code;

  template <class S>
  py::object operator()() const {
    if constexpr (std::is_same_v<S, signed char>) {
      // Only a final NUL ends the text; one in its middle stays a character of it.
      if (bytes.empty() || bytes.front() == 0) {
        // A leading NUL gives an empty text even if more bytes follow.
        return py::str("");
      }
      // The bytes a, b, NUL give the two characters ab, while a, NUL, b keeps all three. Just one
      // final NUL is removed, so a, NUL, NUL gives two characters.
      const std::size_t length = bytes.back() == 0 ? bytes.size() - 1 : bytes.size();
      return toPython(std::string(reinterpret_cast<const char*>(bytes.data()), length));
    } else {
      // Integer division drops an incomplete last element: 10 bytes of a 4-byte type give 2
      // elements, and the last 2 bytes are not copied.
      const npy_intp n = static_cast<npy_intp>(bytes.size() / sizeof(S));
      auto array = makeArray<S>(1, &n);
      if (n != 0) {
        std::memcpy(array.data, bytes.data(), static_cast<std::size_t>(n) * sizeof(S));
      }
      return std::move(array.object);
    }
  }
  py::object empty() const {
    QV_THROW(QVTypeMismatchException("Unknown vector element type " + std::to_string(code)));
  }
};

// A missing byte buffer is treated like an empty one, so payloadValue needs no null check.
std::span<const std::uint8_t> bytesOf(const std::shared_ptr<CoreVectorData::Bytes>& bytes) {
  return bytes ? std::span<const std::uint8_t>(*bytes) : std::span<const std::uint8_t>();
}

py::object payloadValue(std::span<const std::uint8_t> bytes, std::uint32_t code) {
  return dispatchOnVectorType(code, PayloadToPython{bytes, code});
}

// The raw header is shown as 32-bit words whatever the element type of the vector itself. Bytes
// beyond the last whole word are left out.
void insertRawHeader(py::dict& d, const CoreVectorData& value) {
  d["rawheader"] = payloadValue(bytesOf(value.rawExtraHeader()), QV_VECTOR_ELEMENT_TYPE_UINT32);
  d["rawheaderversion"] = py::int_(encodeExtraHeaderVersion(value.extraHeaderVersion()));
}

py::dict vectorDict(const CoreVectorData& value, const std::shared_ptr<ChunkHeader>& header, bool debug) {
  PyChunkHeader frame(header, 1);
  py::dict& d = frame.fields();
  d["timestamp"] = py::int_(value.timestamp);
  d["flags"] = py::int_(value.flags());
  d["vector"] = payloadValue(bytesOf(value.vectorData()), value.elementType());
  if (debug) {
    insertRawHeader(d, value);
  }
  return d;
}

// The base case of an overload set chosen by the static vector type: types without an overload of
// their own get no "properties" entry.
py::dict vectorValue(const CoreVectorData& value, const std::shared_ptr<ChunkHeader>& header, bool debug) {
  return vectorDict(value, header, debug);
}

// The vector is returned as stored; "scaling" is reported beside it and has not been applied.
py::dict vectorValue(const WqtResultLoggerVectorData& value, const std::shared_ptr<ChunkHeader>& header, bool debug) {
  py::dict d = vectorDict(value, header, debug);
  const auto& h = value.extraHeader();
  py::dict properties;
  properties["scaling"] = py::float_(h.scaling);
  properties["centerfreq"] = py::float_(h.centerfreq);
  d["properties"] = std::move(properties);
  return d;
}

// As with the result logger, the samples stay unscaled and the factor is found under "properties".
py::dict vectorValue(const WqtScopeVectorData& value, const std::shared_ptr<ChunkHeader>& header, bool debug) {
  py::dict d = vectorDict(value, header, debug);
  const auto& h = value.extraHeader();
  py::dict properties;
  properties["sampletimestamp"] = py::int_(h.sampletimestamp);
  properties["dt"] = py::int_(h.dt);
  properties["scaling"] = py::float_(h.scaling);
  properties["centerfreq"] = py::float_(h.centerfreq);
  properties["triggertimestamp"] = py::int_(h.triggertimestamp);
  properties["inputselect"] = py::int_(h.inputselect);
  properties["averagecount"] = py::int_(h.averagecount);
  properties["segments"] = py::int_(h.segments);
  properties["totalsegments"] = py::int_(h.totalsegments);
  properties["firstsegmentindex"] = py::int_(h.firstsegmentindex);
  properties["missedtriggers"] = py::int_(h.missedtriggers);
  d["properties"] = std::move(properties);
  return d;
}

// Builds its dictionary without vectorDict, because "vector" is here a dictionary of two arrays
// rather than one payload array.
py::dict vectorValue(const WqtDemodulatorVectorData& value, const std::shared_ptr<ChunkHeader>& header, bool debug) {
  PyChunkHeader frame(header, 1);
  py::dict& d = frame.fields();
  const auto& h = value.extraHeader();
  const WqtXyView view = value.getXyView();
  const npy_intp m = static_cast<npy_intp>(view.count);
  auto x = makeArray<double>(1, &m);
  auto y = makeArray<double>(1, &m);
  for (npy_intp i = 0; i < m; ++i) {
    // Scaling is applied here, so a pair of 100 and -50 with a factor of 0.5 becomes 50.0 and
    // -25.0. The factor is also listed under "properties", and a caller must not apply it again.
    x.data[i] = static_cast<double>(view.pairs[i].x) * h.scaling;
    y.data[i] = static_cast<double>(view.pairs[i].y) * h.scaling;
  }
  py::dict xy;
  xy["x"] = std::move(x.object);
  xy["y"] = std::move(y.object);
  d["timestamp"] = py::int_(value.timestamp);
  d["flags"] = py::int_(value.flags());
  d["vector"] = std::move(xy);
  if (debug) {
    insertRawHeader(d, value);
  }
  py::dict properties;
  // This timestamp comes from the extra header, whereas the one at the outer level belongs to the
  // value itself.
  properties["timestamp"] = py::int_(h.timestamp);
  properties["dt"] = py::int_(h.dt);
  properties["abortconfig"] = py::bool_(h.abortconfig);
  properties["triggersource"] = py::int_(h.triggersource);
  properties["burstlength"] = py::int_(h.burstlength);
  properties["burstoffset"] = py::int_(h.burstoffset);
  properties["triggerindex"] = py::int_(h.triggerindex);
  properties["scaling"] = py::float_(h.scaling);
  d["properties"] = std::move(properties);
  return d;
}

template <class Vector>
py::object vectorChunk(const qvDataChunk<Vector>& chunk, bool debug) {
  py::list result;
  for (const Vector& value : chunk.data) {
    result.append(vectorValue(value, chunk.header, debug));
  }
  return result;
}

// Shared by value and vector nodes. No chunks gives an empty list. A node that is not chunked
// gives the converted last chunk alone, so of three chunks the first two are not returned. A
// chunked node gives a list with one entry per chunk, even if there is just one.
template <class T, class Convert>
py::object eachChunk(const qvData<T>& node, Convert convert) {
  if (node.begin() == node.end()) {
    return py::list();
  }
  if (!node.isChunked()) {
    return convert(*node.back());
  }
  py::list chunks;
  for (const auto& chunk : node) {
    chunks.append(convert(*chunk));
  }
  return chunks;
}

template <class T>
py::object nodeValue(const qvData<T>& node, bool timestamped) {
  return eachChunk(node, [timestamped](const qvDataChunk<T>& chunk) { return chunkValue(chunk, timestamped); });
}

template <class T>
py::object vectorNodeValue(const qvData<T>& node, bool debug) {
  return eachChunk(node, [debug](const qvDataChunk<T>& chunk) { return vectorChunk(chunk, debug); });
}

class PythonVisitor final : public CoreNodeVisitor {
public:
  // The conversion runs inside the constructor: accept calls back the visit that matches the
  // node's type. debug_ is set in the initialiser list because the vector visits read it during
  // that call.
  PythonVisitor(const QvNode& node, bool debug) : debug_(debug) { node.accept(*this); }

  // Hands the result over once. Moving it out leaves result_ null, so a second call would throw,
  // just as it does when no visit stored a result.
  py::object take() {
    if (!result_) {
      throw std::runtime_error("Conversion of node data of this kind to Python is not available.");
    }
    return std::move(result_);
  }

  void visit(const QvNodeNone&) override { result_ = py::list(); }
  // Only doubles, integers and scope waves convert differently when the node is time-stamped.
#define VORNAK_VISIT_VALUES(T) \
  void visit(const qvData<T>& n) override { result_ = nodeValue(n, n.isTimestamped()); }
  // The lists expand to one override per value type. A type added to them also needs a chunkValue
  // overload or a sampleFields overload, otherwise this does not compile.
  VORNAK_FOR_EACH_SCALAR_VALUE_TYPE(VORNAK_VISIT_VALUES)
  VORNAK_FOR_EACH_WAVE_VALUE_TYPE(VORNAK_VISIT_VALUES)
#undef VORNAK_VISIT_VALUES
#define VORNAK_VISIT_VECTORS(T) \
  void visit(const qvData<T>& n) override { result_ = vectorNodeValue(n, debug_); }
  VORNAK_FOR_EACH_VECTOR_VALUE_TYPE(VORNAK_VISIT_VECTORS)
#undef VORNAK_VISIT_VECTORS

private:
  py::object result_;
  bool debug_;
};

// One level of the nested form: a dict of its fields, or the value of the node stored there when
// it has none.
template <class NodePtr>
py::object mxTreeConversion(mattree<NodePtr>& level, bool debug) {
  // Nodes stored under the branches a, b and a, c give a dictionary "a" that holds "b" and "c".
  // The recursion ends at a level without children.
  const auto fields = level.children();
  if (fields.empty()) {
    // A missing or empty node becomes an empty dictionary in the nested form, whereas the flat
    // form gives an empty list for a null node.
    if (!level.value || level.value->empty()) {
      return py::dict();
    }
    return toPython(*level.get_value(), debug);
  }
  if (level.value) {
    // A dictionary level has no place for a value of its own, so the children win and the loss is
    // logged.
    logging::warning() << "Node " << level.value->getName()
                       << " is dropped from the nested result: nodes lie below its path.";
  }
  py::dict result;
  for (const auto& [name, count] : fields) {
    result[toPython(name)] = mxTreeConversion(level(name, 0), debug);
  }
  return result;
}

}  // namespace

py::str toPython(const std::string& text) {
  if (text.empty()) {
    return py::str("");
  }
  // Invalid UTF-8 does not fail but is replaced by U+FFFD, so two names that differ just in
  // invalid bytes can become the same dictionary key. The explicit length keeps NUL characters
  // inside the text.
  PyObject* raw = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  if (!raw) {
    // With replacement only the memory for the object can be missing; the failure keeps the
    // library's class and code like any other of a call.
    PyErr_Clear();
    QV_THROW(Exception("Could not allocate string object!", QV_ERROR_MALLOC));
  }
  return py::reinterpret_steal<py::str>(raw);
}

// Numbers are stored as arrays of length 1, so Python code reads them with index 0, unlike the
// plain numbers in the wave dictionaries.
py::dict toPython(const ChunkHeader& h) {
  py::dict d;
  d["systemtime"] = scalarArray(h.systemtime);
  d["createdtimestamp"] = scalarArray(h.createdtimestamp);
  d["changedtimestamp"] = scalarArray(h.changedtimestamp);
  d["flags"] = scalarArray(h.flags);
  d["moduleflags"] = scalarArray(h.moduleflags);
  d["chunksizebytes"] = scalarArray(h.chunksizebytes);
  d["name"] = toPython(h.name);
  d["status"] = scalarArray(h.status);
  d["groupindex"] = scalarArray(h.groupindex);
  d["color"] = scalarArray(h.color);
  d["activerow"] = scalarArray(h.activerow);
  d["triggernumber"] = scalarArray(h.triggernumber);
  d["gridrows"] = scalarArray(h.gridrows);
  d["gridcols"] = scalarArray(h.gridcols);
  d["gridmode"] = scalarArray(h.gridmode);
  d["gridoperation"] = scalarArray(h.gridoperation);
  d["griddirection"] = scalarArray(h.griddirection);
  d["gridrepetitions"] = scalarArray(h.gridrepetitions);
  d["gridcoldelta"] = scalarArray(h.gridcoldelta);
  d["gridcoloffset"] = scalarArray(h.gridcoloffset);
  d["gridrowdelta"] = scalarArray(h.gridrowdelta);
  d["gridrowoffset"] = scalarArray(h.gridrowoffset);
  d["bandwidth"] = scalarArray(h.bandwidth);
  d["center"] = scalarArray(h.center);
  d["nenbw"] = scalarArray(h.nenbw);
  return d;
}

// A single sample uses arrays of length 1 for its fields, so code that indexes arrays can read it
// like a stream of one sample.
py::dict toPython(const CoreDemodSample& s) {
  py::dict d;
  d["timestamp"] = scalarArray(s.timestamp);
  d["x"] = scalarArray(s.x);
  d["y"] = scalarArray(s.y);
  d["frequency"] = scalarArray(s.frequency);
  d["phase"] = scalarArray(s.phase);
  d["dio"] = scalarArray(s.dio);
  d["trigger"] = scalarArray(s.trigger);
  d["auxin0"] = scalarArray(s.auxin0);
  d["auxin1"] = scalarArray(s.auxin1);
  return d;
}

py::dict toPython(const CoreDioSample& s) {
  py::dict d;
  d["timestamp"] = scalarArray(s.timestamp);
  d["dio"] = scalarArray(s.dio);
  return d;
}

py::dict toPython(const CoreAuxInSample& s) {
  py::dict d;
  d["timestamp"] = scalarArray(s.timestamp);
  d["ch0"] = scalarArray(s.ch0);
  d["ch1"] = scalarArray(s.ch1);
  return d;
}

py::object toPython(const QvNode& node, bool debug) {
  // The node's name is handed over before the visitor makes its first array. Both tree forms
  // convert their nodes through this function, so the path is renewed for each one.
  ArrayMemory::usePath(node.getName());
  return PythonVisitor(node, debug).take();
}


py::object toPython(const CoreNodeTree& tree, bool flat, bool debug) {
  if (flat) {
    py::dict result;
    for (const auto& [path, node] : tree) {
      if (!node) {
        // A path without a node keeps its key and gets an empty list, so the caller still sees
        // that the path was there.
        result[toPython(path)] = py::list();
      } else {
        result[toPython(path)] = toPython(*node, debug);
      }
    }
    return result;
  }
  using NodePtr = std::shared_ptr<QvNode>;
  // The nested form shares ownership of the nodes with the tree passed in, which stays unchanged.
  mattree<NodePtr> root("root");
  for (const auto& [path, node] : tree) {
    root.store(pathToBranch<NodePtr>(path, false, false), node);
  }
  return mxTreeConversion(root, debug);
}

py::object toPython(std::vector<std::unique_ptr<QvNode>>&& nodes, bool flat, bool debug) {
  // The flat form just reads the nodes and leaves them in the caller's vector; the nested form
  // below moves them out and leaves null pointers behind. The vector must not contain null
  // pointers, since both forms call getName on each node.
  if (flat) {
    py::list pairs;
    for (const auto& node : nodes) {
      pairs.append(py::make_tuple(toPython(node->getName()), toPython(*node, debug)));
    }
    // OrderedDict keeps the order of the vector. If a name occurs twice, the later value wins but
    // stays at the position of the first.
    return py::module_::import("collections").attr("OrderedDict")(pairs);
  }
  using NodePtr = std::unique_ptr<QvNode>;
  mattree<NodePtr> root("root");
  for (auto& node : nodes) {
    // The path is worked out in its own statement because the order of function arguments is not
    // fixed: within the store call, node could already be moved from when getName is called.
    const auto steps = pathToBranch<NodePtr>(node->getName(), false, false);
    root.store(steps, std::move(node));
  }
  // root owns the nodes during the conversion and destroys them on return.
  return mxTreeConversion(root, debug);
}

}  // namespace vornak::python
