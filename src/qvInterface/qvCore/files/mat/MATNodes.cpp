// Node data as MAT elements: the node rule (a cell of chunks for a chunked node, else the last
// chunk) and the chunk layout of every value type.

#include <algorithm>
#include <complex>
#include <cstring>
#include <map>

#include "logging/log_record.hpp"
#include "qvInterface/qvCore/files/mat/MATInterface.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/nodes/QvNodeNone.hpp"
#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"

namespace vornak {

namespace {

using Element = std::shared_ptr<MATBase>;

// Rows and columns of a chunk. Element k of a MAT array (column-major) is sample `sample(k)`:
// samples fill the grid row by row.
struct Shape {
  // Both stay 0 for an empty chunk without a matching header grid, so gridShape gives 0 x 0 there,
  // while rowShape gives 1 x 0.
  std::size_t rows = 0;
  std::size_t cols = 0;

  std::size_t count() const { return rows * cols; }
  // In a 2 x 3 grid the samples 0 1 2 form the first row and 3 4 5 the second. Element k = 1 is
  // then sample (1 % 2) * 3 + 1 / 2 = 3 and k = 2 is sample 0 * 3 + 1 = 1, so the file order is 0
  // 3 1 4 2 5. k must be below count(): with no rows the remainder would divide by zero.
  std::size_t sample(std::size_t k) const { return rows == 1 ? k : (k % rows) * cols + k / rows; }
};

// Takes the grid of the chunk's header when it accounts for exactly the samples present, else lays
// them out as one row. With 6 samples a header of 2 x 3 gives 2 x 3, and a header of 2 x 4 is
// passed over for 1 x 6.
template <class T>
Shape gridShape(const qvDataChunk<T>& chunk) {
  Shape s;
  const std::size_t n = chunk.data.size();
  s.rows = n > 0 ? 1 : 0;
  s.cols = n;
  if (chunk.header) {
    const auto rows = chunk.header->gridrows;
    const auto cols = chunk.header->gridcols;
    // In 64 bits: a product that wraps around must not pass for the sample count, as the
    // elements read the samples by grid position.
    if ((rows != 0 || cols != 0) && std::uint64_t{rows} * cols == n) {
      s.rows = rows;
      s.cols = cols;
    }
  }
  return s;
}

// For the types saved as one row whatever grid the chunk's header holds.
template <class T>
Shape rowShape(const qvDataChunk<T>& chunk) {
  return Shape{1, chunk.data.size()};
}

// A member of the chunk's samples as a MAT array, read from the samples while the file is
// written.
template <class U, class T, class F>
Element column(const qvDataChunk<T>& chunk, const Shape& shape, MATArrayType_enum arrayClass, F member) {
  // The sources below keep this raw pointer and not the chunk, so the samples must neither move
  // nor be freed until the element has been written.
  const T* samples = chunk.data.data();
  MATValueSource<U> source;
  if (shape.rows == 1) {
    // Small enough for the function object's own storage: a tree of many small nodes makes
    // one such source per column.
    source = [samples, member](std::size_t first, std::size_t count, U* out) {
      // With one row, element and sample numbers agree, so a piece of the array is a run of
      // consecutive samples starting at `first`.
      const T* from = samples + first;
      for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<U>(member(from[i]));
    };
  } else {
    // The shape is captured by value, since the caller's Shape is a local that is gone by the time
    // the source is called. `first` counts elements in file order, so it is added before the
    // mapping to a sample.
    source = [samples, shape, member](std::size_t first, std::size_t count, U* out) {
      for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<U>(member(samples[shape.sample(first + i)]));
    };
  }
  // U and arrayClass are given separately by the caller and must describe the same number type:
  // unsigned long long goes with mxUINT64_CLASS, int with mxINT32_CLASS.
  return std::make_shared<MATArray<U>>("", shape.rows, shape.cols, arrayClass, shape.count(), std::move(source));
}

// As column, for a member that yields a complex number: the array gets two sources over the same
// samples, one for the real and one for the imaginary parts. The member function therefore runs
// once per sample for each part.
template <class T, class F>
Element complexColumn(const qvDataChunk<T>& chunk, const Shape& shape, F member) {
  const T* samples = chunk.data.data();
  // Makes the source of one part. Everything is captured by value, as both sources outlive this
  // call; the samples themselves are still reached through the pointer and must stay in place.
  auto part = [samples, shape, member](bool imaginary) {
    return [samples, shape, member, imaginary](std::size_t first, std::size_t count, double* out) {
      for (std::size_t i = 0; i < count; ++i) {
        const std::complex<double> z = member(samples[shape.sample(first + i)]);
        out[i] = imaginary ? z.imag() : z.real();
      }
    };
  };
  return std::make_shared<MATArray<double>>("", shape.rows, shape.cols, mxDOUBLE_CLASS, shape.count(), part(false),
                                            part(true));
}

// `count` values of a contiguous buffer, converted to U while the file is written.
template <class U, class S>
Element spanArray(const S* values, std::size_t rows, std::size_t cols, std::size_t count,
                  MATArrayType_enum arrayClass) {
  // Only the pointer is kept, so the buffer must outlive the element. The copy converts value by
  // value, which is how float samples become double, and it keeps the buffer's order: a buffer
  // with several rows must already be column-major.
  auto source = [values](std::size_t first, std::size_t n, U* out) {
    std::copy(values + first, values + first + n, out);
  };
  return std::make_shared<MATArray<U>>("", rows, cols, arrayClass, count, source);
}

// A chunk without a header gets the element of a default ChunkHeader, so that the "header" field
// has the same form in every case. The element outlives the temporary MATInterface because root is
// a shared pointer.
Element header(const std::shared_ptr<ChunkHeader>& h) { return MATInterface(h ? *h : ChunkHeader()).root; }

// A struct of one element whose fields are the given elements in order.
Element structOf(const std::vector<const char*>& names, const std::vector<Element>& fields) {
  // Names and fields are matched by position alone, so the two lists must have the same length and
  // order. The const_cast serves a constructor that takes the names as a non-const array; the
  // names are string literals and must not be written to.
  auto result = std::make_shared<MATStruct>("", 1, 1, names.size(), const_cast<const char**>(names.data()));
  for (std::size_t i = 0; i < fields.size(); ++i) result->addElement(0, 0, i, fields[i]);
  return result;
}

// The casts in these helpers pick the MATInterface constructor. Where std::uint64_t is unsigned
// long, passing it as it is would be ambiguous, since the constructors take unsigned long long,
// unsigned int, unsigned char, bool and double.
Element u64(std::uint64_t v) { return MATInterface(static_cast<unsigned long long>(v)).root; }
Element u32(std::uint32_t v) { return MATInterface(static_cast<unsigned int>(v)).root; }
Element u8(std::uint8_t v) { return MATInterface(static_cast<unsigned char>(v)).root; }
Element dbl(double v) { return MATInterface(v).root; }

// A fixed-size array of a record as a 1 x N row. The values are gathered now, unlike those of
// column and spanArray, which are read while the file is written.
template <class U, std::size_t N>
Element row(const std::array<U, N>& values, MATArrayType_enum arrayClass) {
  std::vector<U> data(values.begin(), values.end());
  return std::make_shared<MATArray<U>>("", 1, N, arrayClass, data);
}

// Text as a row of its raw bytes, of class uint8 and not char; an empty text gives a 1 x 0 array.
// Names that should be text in MATLAB go through the string constructor of MATInterface instead.
Element bytesOf(const std::string& text) {
  std::vector<unsigned char> bytes(text.begin(), text.end());
  return std::make_shared<MATArray<unsigned char>>("", 1, bytes.size(), mxUINT8_CLASS, bytes);
}

// Chunk layouts of the sample types.
Element chunkElement(const qvDataChunk<CoreDemodSample>& c, bool) {
  // The one shape serves every column of the struct, so element k of each field belongs to the
  // same sample. The unnamed flag is the layout choice, which matters to scope waves alone; the
  // other overloads take it so that one call fits all value types.
  const auto s = gridShape(c);
  using S = CoreDemodSample;
  // The order of the names must follow the order of the elements below. The field "bits" is filled
  // from the sample's dio member, and "time" comes from the chunk, not from the samples.
  return structOf({"header", "timestamp", "x", "y", "frequency", "phase", "bits", "auxin0", "auxin1", "time"},
                  {header(c.header), column<unsigned long long>(c, s, mxUINT64_CLASS, [](const S& v) { return v.timestamp; }),
                   column<double>(c, s, mxDOUBLE_CLASS, [](const S& v) { return v.x; }),
                   column<double>(c, s, mxDOUBLE_CLASS, [](const S& v) { return v.y; }),
                   column<double>(c, s, mxDOUBLE_CLASS, [](const S& v) { return v.frequency; }),
                   column<double>(c, s, mxDOUBLE_CLASS, [](const S& v) { return v.phase; }),
                   column<unsigned int>(c, s, mxUINT32_CLASS, [](const S& v) { return v.dio; }),
                   column<double>(c, s, mxDOUBLE_CLASS, [](const S& v) { return v.auxin0; }),
                   column<double>(c, s, mxDOUBLE_CLASS, [](const S& v) { return v.auxin1; }),
                   MATInterface(c.continuousTime).root});
}

// Follows the demodulator layout: columns on the header's grid between the chunk's header and its
// continuous time.
Element chunkElement(const qvDataChunk<CoreAuxInSample>& c, bool) {
  const auto s = gridShape(c);
  using S = CoreAuxInSample;
  return structOf({"header", "timestamp", "ch0", "ch1", "time"},
                  {header(c.header), column<unsigned long long>(c, s, mxUINT64_CLASS, [](const S& v) { return v.timestamp; }),
                   column<double>(c, s, mxDOUBLE_CLASS, [](const S& v) { return v.ch0; }),
                   column<double>(c, s, mxDOUBLE_CLASS, [](const S& v) { return v.ch1; }),
                   MATInterface(c.continuousTime).root});
}

Element chunkElement(const qvDataChunk<CoreDioSample>& c, bool) {
  const auto s = gridShape(c);
  using S = CoreDioSample;
  // As for demodulator samples, the dio member is saved under the name "bits".
  return structOf({"header", "timestamp", "bits", "time"},
                  {header(c.header), column<unsigned long long>(c, s, mxUINT64_CLASS, [](const S& v) { return v.timestamp; }),
                   column<unsigned int>(c, s, mxUINT32_CLASS, [](const S& v) { return v.dio; }),
                   MATInterface(c.continuousTime).root});
}

// Plain values have no "time" field; the timestamp column is the only time information beside the
// header.
Element chunkElement(const qvDataChunk<CoreDouble>& c, bool) {
  const auto s = gridShape(c);
  using S = CoreDouble;
  return structOf({"header", "timestamp", "value"},
                  {header(c.header), column<unsigned long long>(c, s, mxUINT64_CLASS, [](const S& v) { return v.timestamp; }),
                   column<double>(c, s, mxDOUBLE_CLASS, [](const S& v) { return v.value; })});
}

Element chunkElement(const qvDataChunk<CoreComplex>& c, bool) {
  const auto s = gridShape(c);
  using S = CoreComplex;
  // "value" is one complex array, not two fields, so its real and imaginary parts share a single
  // shape.
  return structOf({"header", "timestamp", "value"},
                  {header(c.header), column<unsigned long long>(c, s, mxUINT64_CLASS, [](const S& v) { return v.timestamp; }),
                   complexColumn(c, s, [](const S& v) { return std::complex<double>(v.real, v.imag); })});
}

Element chunkElement(const qvDataChunk<CoreInteger>& c, bool) {
  const auto s = gridShape(c);
  using S = CoreInteger;
  // The values stay 64-bit integers; as doubles they would lose digits beyond 2^53.
  return structOf({"header", "timestamp", "value"},
                  {header(c.header), column<unsigned long long>(c, s, mxUINT64_CLASS, [](const S& v) { return v.timestamp; }),
                   column<long long>(c, s, mxINT64_CLASS, [](const S& v) { return v.value; })});
}

Element chunkElement(const qvDataChunk<CoreImpedanceSample>& c, bool) {
  const auto s = gridShape(c);
  using S = CoreImpedanceSample;
  // The eleven names pair by position with the eleven elements below. Several neighbours are
  // double columns, so a swapped pair would still compile and put the data under the wrong name.
  return structOf(
      {"header", "timestamp", "z", "frequency", "phase", "flags", "param0", "param1", "drive", "bias", "time"},
      {header(c.header), column<unsigned long long>(c, s, mxUINT64_CLASS, [](const S& v) { return v.timestamp; }),
       complexColumn(c, s, [](const S& v) { return std::complex<double>(v.realz, v.imagz); }),
       column<double>(c, s, mxDOUBLE_CLASS, [](const S& v) { return v.frequency; }),
       column<double>(c, s, mxDOUBLE_CLASS, [](const S& v) { return v.phase; }),
       column<unsigned int>(c, s, mxUINT32_CLASS, [](const S& v) { return v.flags; }),
       column<double>(c, s, mxDOUBLE_CLASS, [](const S& v) { return v.param0; }),
       column<double>(c, s, mxDOUBLE_CLASS, [](const S& v) { return v.param1; }),
       column<double>(c, s, mxDOUBLE_CLASS, [](const S& v) { return v.drive; }),
       column<double>(c, s, mxDOUBLE_CLASS, [](const S& v) { return v.bias; }),
       MATInterface(c.continuousTime).root});
}

Element chunkElement(const qvDataChunk<CoreCounterSample>& c, bool) {
  // Counter samples are saved as one row even if the header holds a grid, so every column is 1 x
  // n, and 1 x 0 for an empty chunk.
  const auto s = rowShape(c);
  using S = CoreCounterSample;
  return structOf({"header", "timestamp", "counter", "trigger"},
                  {header(c.header), column<unsigned long long>(c, s, mxUINT64_CLASS, [](const S& v) { return v.timestamp; }),
                   column<int>(c, s, mxINT32_CLASS, [](const S& v) { return v.counter; }),
                   column<unsigned int>(c, s, mxUINT32_CLASS, [](const S& v) { return v.trigger; })});
}

Element chunkElement(const qvDataChunk<CoreTriggerSample>& c, bool) {
  const auto s = rowShape(c);
  using S = CoreTriggerSample;
  // The field names are what a MATLAB script sees and need not equal the members: "missedtrigger"
  // is read from missedtriggers. Here too the shape is one row without regard to the header's
  // grid.
  return structOf({"header", "timestamp", "sampletick", "trigger", "missedtrigger", "awgtrigger", "dio",
                   "sequenceindex"},
                  {header(c.header), column<unsigned long long>(c, s, mxUINT64_CLASS, [](const S& v) { return v.timestamp; }),
                   column<unsigned long long>(c, s, mxUINT64_CLASS, [](const S& v) { return v.sampletick; }),
                   column<unsigned int>(c, s, mxUINT32_CLASS, [](const S& v) { return v.trigger; }),
                   column<unsigned int>(c, s, mxUINT32_CLASS, [](const S& v) { return v.missedtriggers; }),
                   column<unsigned int>(c, s, mxUINT32_CLASS, [](const S& v) { return v.awgtrigger; }),
                   column<unsigned int>(c, s, mxUINT32_CLASS, [](const S& v) { return v.dio; }),
                   column<unsigned int>(c, s, mxUINT32_CLASS, [](const S& v) { return v.sequenceindex; })});
}

// Bare integers have neither timestamps nor a struct around them: the chunk is a single 1 x n
// array read straight from its buffer, and its header is not saved.
Element chunkElement(const qvDataChunk<std::uint64_t>& c, bool) {
  return spanArray<unsigned long long>(c.data.data(), 1, c.data.size(), c.data.size(), mxUINT64_CLASS);
}

// Strings differ in length and cannot share one array, so each gets a cell. The two cells run in
// parallel: cell i of "timestamp" belongs to cell i of "value".
Element chunkElement(const qvDataChunk<CoreString>& c, bool) {
  auto timestamps = std::make_shared<MATCell>("", 1, c.data.size());
  auto values = std::make_shared<MATCell>("", 1, c.data.size());
  for (std::size_t i = 0; i < c.data.size(); ++i) {
    timestamps->setCell(i, u64(c.data[i].timestamp));
    values->setCell(i, bytesOf(c.data[i].value));
  }
  return structOf({"timestamp", "value"}, {timestamps, values});
}

// Without timestamps no struct is needed; the chunk is the cell of its strings, 1 x 0 when it has
// none.
Element chunkElement(const qvDataChunk<std::string>& c, bool) {
  auto cell = std::make_shared<MATCell>("", 1, c.data.size());
  for (std::size_t i = 0; i < c.data.size(); ++i) cell->setCell(i, bytesOf(c.data[i]));
  return cell;
}

Element chunkElement(const qvDataChunk<CoreTreeChange>& c, bool) {
  static const char* names[] = {"action", "name"};
  // One struct element per change, a 1 x n struct array, unlike the sample types above with one
  // struct of whole columns. addElement takes row, column, field and element, so the field numbers
  // below are positions in `names`.
  auto result = std::make_shared<MATStruct>("treechange", 1, c.data.size(), 2, names);
  for (std::size_t i = 0; i < c.data.size(); ++i) {
    result->addElement(0, i, 0, u32(c.data[i].action));
    result->addElement(0, i, 1, MATInterface(c.data[i].name).root);
  }
  return result;
}

Element chunkElement(const qvDataChunk<CoreAsyncReply>& c, bool) {
  static const char* names[] = {"timestamp", "sampletimestamp", "command", "resultcode", "tag"};
  // The 5 is the length of `names`, and the field numbers 0 to 4 below follow its order; a new
  // field needs all three changed together.
  auto result = std::make_shared<MATStruct>("asyncreply", 1, c.data.size(), 5, names);
  for (std::size_t i = 0; i < c.data.size(); ++i) {
    const auto& v = c.data[i];
    result->addElement(0, i, 0, u64(v.timestamp));
    result->addElement(0, i, 1, u64(v.sampletimestamp));
    result->addElement(0, i, 2, u32(v.command));
    result->addElement(0, i, 3, u32(v.resultcode));
    result->addElement(0, i, 4, u32(v.tag));
  }
  return result;
}

// Chunk layouts of the wave and vector types.
Element chunkElement(const qvDataChunk<CorePwaWave>& c, bool) {
  static const char* names[] = {"timestamp", "samplecount", "inputselect", "oscelect", "harmonic",
                                "frequency", "type",        "mode",        "overflow", "commensurable",
                                "binphase",  "x",           "y",           "countbin"};
  // A struct element per wave. The count 14 stands here and in the loop that stores the fields,
  // and both must match `names`.
  auto result = std::make_shared<MATStruct>("", 1, c.data.size(), 14, names);
  for (std::size_t i = 0; i < c.data.size(); ++i) {
    const auto& w = c.data[i];
    // A wave holds its bins as records, the file wants one array per quantity: the loop turns m
    // records into four rows of m values. They are collected now, so these arrays do not read the
    // wave later.
    std::vector<double> binphase, x, y;
    std::vector<unsigned int> count;
    for (const auto& bin : w.bins) {
      binphase.push_back(bin.binphase);
      x.push_back(bin.x);
      y.push_back(bin.y);
      count.push_back(bin.countbin);
    }
    const std::size_t m = w.bins.size();
    // In the order of `names`: ten scalars, then the four rows of bins.
    const Element fields[] = {u64(w.timestamp), u64(w.samplecount), u32(w.inputselect), u32(w.oscselect),
                              u32(w.harmonic), dbl(w.frequency), u8(w.type), u8(w.mode), u8(w.overflow),
                              u8(w.commensurable),
                              std::make_shared<MATArray<double>>("", 1, m, mxDOUBLE_CLASS, binphase),
                              std::make_shared<MATArray<double>>("", 1, m, mxDOUBLE_CLASS, x),
                              std::make_shared<MATArray<double>>("", 1, m, mxDOUBLE_CLASS, y),
                              std::make_shared<MATArray<unsigned int>>("", 1, m, mxUINT32_CLASS, count)};
    for (std::size_t k = 0; k < 14; ++k) result->addElement(0, i, k, fields[k]);
  }
  return result;
}

// The samples of a scope wave as a matrix, without reordering the buffer: the file's column-major
// order is met by choosing which dimension the channels take. For 2 channels of 4 samples an
// interleaved buffer a0 b0 a1 b1 ... becomes 2 x 4, a channel per row, and a buffer with channel
// after channel becomes 4 x 2, a channel per column.
template <class U, class S>
Element scopeMatrix(const CoreScopeWave& w, std::span<const S> samples, MATArrayType_enum arrayClass) {
  // A wave that is not complete is measured by samplecount, since totalsamples would then not
  // describe what the buffer holds.
  const std::uint64_t perChannel = w.isComplete() ? w.totalsamples : w.samplecount;
  const std::uint64_t channels = w.channelCount;
  std::size_t rows = w.isNonInterleaved() ? perChannel : channels;
  std::size_t cols = w.isNonInterleaved() ? channels : perChannel;
  std::size_t length = samples.size();
  // The shape has to account for exactly the samples present, because the array reads as many
  // values from the buffer as it has elements.
  if (static_cast<std::uint64_t>(rows) * cols != length) {
    // The header's counts do not describe the buffer: keep what fills whole channels.
    if (channels > 0) {
      // Rounds down to whole channels: 10 samples for 3 channels give fit = 3 and length = 9, and
      // the last sample is left out. Fewer samples than channels give fit = 0 and an empty matrix.
      const std::size_t fit = length / channels;
      rows = w.isNonInterleaved() ? fit : channels;
      cols = w.isNonInterleaved() ? channels : fit;
      length = fit * channels;
    } else {
      // Without channels there is nothing to divide by, so all samples are kept as one row.
      rows = 1;
      cols = length;
    }
    logging::warning() << "A scope wave of " << samples.size() << " samples does not fill its " << channels
                       << " channels of " << perChannel << " samples; it is saved as " << rows << " x " << cols
                       << ".";
  }
  // The array reads from the wave's own buffer, of which `samples` is just a view, so the wave
  // must live until the file is written.
  return spanArray<U>(samples.data(), rows, cols, length, arrayClass);
}

Element chunkElement(const qvDataChunk<CoreScopeWave>& c, bool layout) {
  // The flag is the node's isTimestamped(). Without it a wave gets this short form: five fields,
  // the first channel's input and bandwidth limit, and the samples as one row of 16-bit integers.
  if (!layout) {
    static const char* names[] = {"dt", "scopechannel", "triggerchannel", "bwlimit", "wave"};
    auto result = std::make_shared<MATStruct>("", 1, c.data.size(), 5, names);
    for (std::size_t i = 0; i < c.data.size(); ++i) {
      const auto& w = c.data[i];
      const auto samples = detail::sampleSource<std::int16_t>(w);
      const Element fields[] = {dbl(w.dt), u8(w.channelinput[0]), u8(w.triggerinput), u8(w.channelbwlimit[0]),
                                spanArray<short>(samples.data(), 1, samples.size(), samples.size(), mxINT16_CLASS)};
      for (std::size_t k = 0; k < 5; ++k) result->addElement(0, i, k, fields[k]);
    }
    return result;
  }
  static const char* names[] = {"header",        "wave",           "timestamp",     "triggertimestamp",
                                "dt",            "channelenable",  "channelinput",  "triggerenable",
                                "triggerinput",  "channelbwlimit", "channelmath",   "channelscaling",
                                "sequencenumber", "segmentnumber", "blocknumber",   "totalsamples",
                                "datatransfermode", "blockmarker", "flags",         "sampleformat"};
  auto result = std::make_shared<MATStruct>("", 1, c.data.size(), 20, names);
  // Built once and shared by all waves of the chunk: each struct element holds the same pointer,
  // not a header of its own.
  const Element chunkHeader = header(c.header);
  for (std::size_t i = 0; i < c.data.size(); ++i) {
    const auto& w = c.data[i];
    Element wave;
    // The sample format decides both how the buffer is read and the class in the file. Format 2 is
    // read as float and saved as double, converted while the file is written.
    switch (w.typeMaskedSampleFormat()) {
      case 0: wave = scopeMatrix<short>(w, detail::sampleSource<std::int16_t>(w), mxINT16_CLASS); break;
      case 1: wave = scopeMatrix<int>(w, detail::sampleSource<std::int32_t>(w), mxINT32_CLASS); break;
      case 2: wave = scopeMatrix<double>(w, detail::sampleSource<float>(w), mxDOUBLE_CLASS); break;
      default:
        // One such wave fails the whole conversion. MATInterfaceWrapper::save converts the tree
        // before it opens the file, so no file is started.
        QV_THROW(Exception("Not supported scope sample format " + std::to_string(unsigned{w.sampleformat})));
    }
    // Must keep the order of `names`; the count 20 appears at the struct's construction and in the
    // loop below.
    const Element fields[] = {chunkHeader, wave, u64(w.timestamp), u64(w.triggertimestamp), dbl(w.dt),
                              row(w.channelenable, mxUINT8_CLASS), row(w.channelinput, mxUINT8_CLASS),
                              u8(w.triggerenable), u8(w.triggerinput), row(w.channelbwlimit, mxUINT8_CLASS),
                              row(w.channelmath, mxUINT8_CLASS), row(w.channelscaling, mxSINGLE_CLASS),
                              u32(w.sequencenumber), u32(w.segmentnumber), u32(w.blocknumber),
                              u64(w.totalsamples), u8(w.datatransfermode), u8(w.blockmarker), u8(w.flags),
                              u8(w.sampleformat)};
    for (std::size_t k = 0; k < 20; ++k) result->addElement(0, i, k, fields[k]);
  }
  return result;
}

// The fixed fields of a wave, then its signals placed by name into the chunk's field list (the
// signal names of the chunk's first wave). A signal the list lacks is dropped with a warning.
template <class Wave>
Element namedSignalChunk(const qvDataChunk<Wave>& c, const std::vector<std::string>& fixed,
                         const std::function<std::vector<Element>(const Wave&)>& fixedFields) {
  // The field list comes from the first wave, so an empty chunk has none to offer; it becomes the
  // empty array and fixedFields is never called.
  if (c.data.empty()) {
    return std::make_shared<MATArray<unsigned char>>();
  }
  std::vector<std::string> names = fixed;
  const auto& first = c.data.front();
  for (const auto& [name, values] : first.doubleSignals()) names.push_back(name);
  // Only sweeper waves need to provide uint64Signals(); for the other wave types this branch is
  // not compiled.
  if constexpr (std::is_same_v<Wave, CoreSweeperWave>) {
    for (const auto& [name, values] : first.uint64Signals()) names.push_back(name);
  }
  std::map<std::string, std::size_t> fieldOf;
  // Starts behind the fixed names, so a signal that shares a name with a fixed field cannot
  // overwrite it. With the seven fixed names of a sweeper wave the first signal gets field 7. For
  // a name that occurs twice among the signals, emplace keeps the first position.
  for (std::size_t k = fixed.size(); k < names.size(); ++k) fieldOf.emplace(names[k], k);
  auto result = std::make_shared<MATStruct>("", 1, c.data.size(), names);
  // Looks a signal up by name, not by position, so waves may list their signals in different
  // orders. A signal of the first wave that a later wave lacks is simply not stored, and its field
  // keeps the struct's empty value.
  auto place = [&](std::size_t i, const std::string& name, Element element) {
    auto found = fieldOf.find(name);
    if (found == fieldOf.end()) {
      logging::warning() << "Signal '" << name << "' of wave " << i
                         << " is not a signal of the chunk's first wave; it is not saved.";
      return;
    }
    result->addElement(0, i, found->second, element);
  };
  for (std::size_t i = 0; i < c.data.size(); ++i) {
    const auto& w = c.data[i];
    // Must return as many elements as there are fixed names, in the same order: they are stored at
    // fields 0, 1, ... and one too many would run into the signal fields.
    const auto fields = fixedFields(w);
    for (std::size_t k = 0; k < fields.size(); ++k) result->addElement(0, i, k, fields[k]);
    for (const auto& [name, values] : w.doubleSignals()) {
      // The array holds a pointer to the signal's values, which therefore have to stay in place
      // until the file is written.
      place(i, name, spanArray<double>(values.data(), 1, values.size(), values.size(), mxDOUBLE_CLASS));
    }
    if constexpr (std::is_same_v<Wave, CoreSweeperWave>) {
      for (const auto& [name, values] : w.uint64Signals()) {
        place(i, name, spanArray<unsigned long long>(values.data(), 1, values.size(), values.size(), mxUINT64_CLASS));
      }
    }
  }
  return result;
}

Element chunkElement(const qvDataChunk<CoreSweeperWave>& c, bool) {
  // Shared by all waves through the lambda below. For an empty chunk the lambda is not run, so no
  // header is built.
  const Element chunkHeader = c.data.empty() ? nullptr : header(c.header);
  return namedSignalChunk<CoreSweeperWave>(
      c, {"header", "timestamp", "samplecount", "flags", "sampleformat", "sweepmode", "bandwidthmode"},
      [&](const CoreSweeperWave& w) {
        const auto& h = w.header();
        // Seven elements for the seven fixed names above; flags, format and modes are read from
        // the wave's own header, not from the chunk's.
        return std::vector<Element>{chunkHeader,     u64(w.timestamp()), u64(h.samplecount), u8(h.flags),
                                    u8(h.sampleformat), u8(h.sweepmode),   u8(h.bandwidthmode)};
      });
}

Element chunkElement(const qvDataChunk<CoreSpectrumWave>& c, bool) {
  // These waves have no "header" field. The thirteen names pair by position with the elements of
  // the lambda, and the signals follow from field 13 on.
  return namedSignalChunk<CoreSpectrumWave>(
      c,
      {"timestamp", "samplecount", "flags", "sampleformat", "spectrummode", "window", "bandwidth", "rate", "center",
       "resolution", "aliasingreject", "nenbw", "overlap"},
      [](const CoreSpectrumWave& w) {
        return std::vector<Element>{u64(w.timestamp), u64(w.samplecount), u8(w.flags),       u8(w.sampleformat),
                                    u8(w.spectrummode), u8(w.window),     dbl(w.bandwidth),  dbl(w.rate),
                                    dbl(w.center),    dbl(w.resolution),  dbl(w.aliasingreject), dbl(w.nenbw),
                                    dbl(w.overlap)};
      });
}

Element chunkElement(const qvDataChunk<CoreAdvisorWave>& c, bool) {
  // The shortest fixed part: four fields, so the signals begin at field 4.
  return namedSignalChunk<CoreAdvisorWave>(c, {"timestamp", "samplecount", "flags", "sampleformat"},
                                           [](const CoreAdvisorWave& w) {
                                             return std::vector<Element>{u64(w.timestamp), u64(w.samplecount),
                                                                         u8(w.flags), u8(w.sampleformat)};
                                           });
}

// The "value" of a vector by its element type.
struct VectorToMatlabDispatcher {
  // Refers to the caller's variable. The call operator is const but can still assign through the
  // reference, which is how the value gets back to chunkElement.
  Element& result;
  const std::vector<std::uint8_t>& payload;

  // Called with the vector's element type as S, and fills `result` from the payload's raw bytes.
  template <class S>
  void operator()() const {
    if constexpr (std::is_same_v<S, signed char>) {
      // Vectors of signed char are text and become a string element, not a numeric array.
      result = MATInterface(std::string(payload.begin(), payload.end())).root;
    } else if constexpr (detail::isComplex<S>) {
      using F = typename S::value_type;
      // Whole elements only: 20 bytes of complex<float>, 8 bytes each, give n = 2, and the last 4
      // bytes are ignored.
      const std::size_t n = payload.size() / sizeof(S);
      if (n == 0) {
        result = std::make_shared<MATArray<F>>();
        return;
      }
      // The payload alternates real and imaginary parts, the MAT array wants them apart. For
      // complex<float> element 1 has its real part at byte 8 and its imaginary part at byte 12.
      // memcpy is used because a byte buffer need not be aligned for F.
      std::vector<F> re(n), im(n);
      for (std::size_t i = 0; i < n; ++i) {
        std::memcpy(&re[i], payload.data() + i * sizeof(S), sizeof(F));
        std::memcpy(&im[i], payload.data() + i * sizeof(S) + sizeof(F), sizeof(F));
      }
      result = std::make_shared<MATArray<F>>("", 1, n, std::is_same_v<F, float> ? mxSINGLE_CLASS : mxDOUBLE_CLASS,
                                             re, im);
    } else {
      using U = std::conditional_t<std::is_same_v<S, std::uint64_t>, unsigned long long,
                                   std::conditional_t<std::is_same_v<S, std::uint32_t>, unsigned int,
                                                      std::conditional_t<std::is_same_v<S, std::uint16_t>,
                                                                         unsigned short, S>>>;
      // U names the same width as S by the types that arrayClassOf compares with. Where
      // std::uint64_t is unsigned long, it would match none of them and be labelled double.
      const std::size_t n = payload.size() / sizeof(U);
      if (n == 0) {
        result = std::make_shared<MATArray<U>>();
        return;
      }
      std::vector<U> values(n);
      // Copies n whole elements, not the payload's size: a remainder shorter than one element
      // would run past the end of `values`.
      std::memcpy(values.data(), payload.data(), n * sizeof(U));
      result = std::make_shared<MATArray<U>>("", 1, n, arrayClassOf<U>(), values);
    }
  }

  // Leaves an element in `result` too, since chunkElement stores the value without checking it for
  // null.
  void empty() const { result = std::make_shared<MATArray<double>>(); }

  template <class U>
  static MATArrayType_enum arrayClassOf() {
    if constexpr (std::is_same_v<U, unsigned char>) return mxUINT8_CLASS;
    if constexpr (std::is_same_v<U, unsigned short>) return mxUINT16_CLASS;
    if constexpr (std::is_same_v<U, unsigned int>) return mxUINT32_CLASS;
    if constexpr (std::is_same_v<U, unsigned long long>) return mxUINT64_CLASS;
    if constexpr (std::is_same_v<U, float>) return mxSINGLE_CLASS;
    // Stands for double and for every type not listed above, so a further element type needs its
    // own line or its data would carry the wrong class.
    return mxDOUBLE_CLASS;
  }
};

Element chunkElement(const qvDataChunk<CoreVectorData>& c, bool) {
  static const char* names[] = {"timestamp", "flags", "value"};
  auto result = std::make_shared<MATStruct>("vectordata", 1, c.data.size(), 3, names);
  // Used for a vector without data. It is static because the dispatcher keeps a reference to its
  // payload, and being empty it makes the "value" field an empty element of the vector's type.
  static const std::vector<std::uint8_t> none;
  for (std::size_t i = 0; i < c.data.size(); ++i) {
    const auto& v = c.data[i];
    Element value;
    // Fills `value`, which is null until then, so it has to run before the fields are stored.
    dispatchOnVectorType(v.elementType(), VectorToMatlabDispatcher{value, v.vectorData() ? *v.vectorData() : none});
    result->addElement(0, i, 0, u64(v.timestamp));
    result->addElement(0, i, 1, u8(v.flags()));
    result->addElement(0, i, 2, value);
  }
  return result;
}

}  // namespace

// Forwards to the chunkElement overload of the value type. The constructor templates are defined
// in this source file, so a value type is converted here, through the visitor, and not from other
// source files.
template <class T>
MATInterface::MATInterface(const qvDataChunk<T>& chunk, bool layout) : root(chunkElement(chunk, layout)) {}

// The cases run from the emptiest node to the ordinary one, and the order matters: node.back()
// further down needs at least one chunk, which the first check ensures.
template <class T>
MATInterface::MATInterface(const qvData<T>& node, bool useLastValue) {
  const bool layout = node.isTimestamped();
  if (node.size() == 0) {
    root = std::make_shared<MATArray<unsigned char>>();
    return;
  }
  if (node.isChunked()) {
    // A chunked node whose single chunk has no samples is saved as a 0 x 0 cell. With two or more
    // chunks an empty one keeps its cell, so that cell i remains chunk i.
    if (node.size() == 1 && (*node.begin())->data.empty()) {
      root = std::make_shared<MATCell>("", 0, 0);
      return;
    }
    auto cell = std::make_shared<MATCell>("", 1, node.size());
    std::size_t i = 0;
    for (const auto& chunk : node) cell->setCell(i++, chunkElement(*chunk, layout));
    root = cell;
    return;
  }
  if (node.size() > 1) {
    logging::warning() << "The node " << node.getName() << " is not chunked but holds " << node.size()
                       << " chunks; only the last is saved.";
  }
  const auto& last = *node.back();
  // An empty last chunk can still have a value known to the node. With useLastValue it is saved as
  // a chunk of one sample; without it the element is made from the empty chunk itself.
  if (last.data.empty() && useLastValue) {
    // The element reads its values while the file is written, so it keeps this chunk.
    auto temporary = std::make_shared<qvDataChunk<T>>();
    temporary->push_back(node.lastValue());
    root = chunkElement(*temporary, layout);
    // The columns hold bare pointers into this chunk, which would dangle once the function
    // returns. The root element shares its ownership; a child element taken out of the root would
    // not hold the chunk.
    root->storage = temporary;
  } else {
    root = chunkElement(last, layout);
  }
}

// The MATInterface in these methods is a temporary; the element survives it because `element`
// takes a share in root.
void MATVisitor::visit(const QvNodeNone& node) { element = MATInterface(node).root; }
// The visits pass true for strings, integers, doubles and complex values, so that an empty last
// chunk is replaced by the node's last value. The record, wave and vector types pass false and
// keep their empty form.
void MATVisitor::visit(const qvData<CoreString>& node) { element = MATInterface(node, true).root; }
void MATVisitor::visit(const qvData<std::string>& node) { element = MATInterface(node, true).root; }
void MATVisitor::visit(const qvData<CoreInteger>& node) { element = MATInterface(node, true).root; }
void MATVisitor::visit(const qvData<std::uint64_t>& node) { element = MATInterface(node, true).root; }
// With false, an empty last chunk gives the full struct with empty columns, so the fields are
// there even without samples.
void MATVisitor::visit(const qvData<CoreDemodSample>& node) { element = MATInterface(node, false).root; }
void MATVisitor::visit(const qvData<CoreAuxInSample>& node) { element = MATInterface(node, false).root; }
void MATVisitor::visit(const qvData<CoreDioSample>& node) { element = MATInterface(node, false).root; }
void MATVisitor::visit(const qvData<CoreDouble>& node) { element = MATInterface(node, true).root; }
void MATVisitor::visit(const qvData<CoreComplex>& node) { element = MATInterface(node, true).root; }
void MATVisitor::visit(const qvData<CorePwaWave>& node) { element = MATInterface(node, false).root; }
void MATVisitor::visit(const qvData<CoreScopeWave>& node) { element = MATInterface(node, false).root; }
void MATVisitor::visit(const qvData<CoreTreeChange>& node) { element = MATInterface(node, false).root; }
void MATVisitor::visit(const qvData<CoreSweeperWave>& node) { element = MATInterface(node, false).root; }
void MATVisitor::visit(const qvData<CoreSpectrumWave>& node) { element = MATInterface(node, false).root; }
void MATVisitor::visit(const qvData<CoreAdvisorWave>& node) { element = MATInterface(node, false).root; }
void MATVisitor::visit(const qvData<CoreAsyncReply>& node) { element = MATInterface(node, false).root; }
void MATVisitor::visit(const qvData<CoreVectorData>& node) { element = MATInterface(node, false).root; }
void MATVisitor::visit(const qvData<CoreImpedanceSample>& node) { element = MATInterface(node, false).root; }
void MATVisitor::visit(const qvData<CoreCounterSample>& node) { element = MATInterface(node, false).root; }
void MATVisitor::visit(const qvData<CoreTriggerSample>& node) { element = MATInterface(node, false).root; }
// The instrument-specific vector records have no MAT layout; their place holds the empty array.
void MATVisitor::visit(const qvData<WqtWaveformVectorData>&) { element = std::make_shared<MATArray<unsigned char>>(); }
// nodeElement would put the same empty array in place of a null element; setting it here also
// leaves the visitor with an element for other callers.
void MATVisitor::visit(const qvData<WqtResultLoggerVectorData>&) {
  element = std::make_shared<MATArray<unsigned char>>();
}
void MATVisitor::visit(const qvData<WqtScopeVectorData>&) { element = std::make_shared<MATArray<unsigned char>>(); }
void MATVisitor::visit(const qvData<WqtDemodulatorVectorData>&) {
  element = std::make_shared<MATArray<unsigned char>>();
}

}  // namespace vornak
