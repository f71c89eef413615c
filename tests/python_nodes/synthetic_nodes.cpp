// Nodes of the wave and vector kinds, built from Python descriptions and handed to
// `_core._node_value` in capsules. Each chunk is a list of value descriptions (dicts), so a test
// states exactly the fields a conversion reads, including ones no server would send.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "py_convert.hpp"
#include "qvInterface/qvCore/nodes/ChunkHeader.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/nodes/CoreTypes.hpp"
#include "qvInterface/qvCore/waves/CoreAdvisorWave.hpp"
#include "qvInterface/qvCore/waves/CoreScopeWave.hpp"
#include "qvInterface/qvCore/waves/CoreSpectrumWave.hpp"
#include "qvInterface/qvCore/waves/CoreSweeperWave.hpp"
#include "qvInterface/qvCore/waves/CoreVectorData.hpp"
#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"
#include "qvInterface/qvCore/waves/WqtVectorData.hpp"

namespace py = pybind11;
using namespace vornak;

namespace {

// Only a missing key yields the fallback. A present value that does not fit T raises a cast error,
// so flags = 300 is refused for a uint8 field instead of being cut to 44.
template <class T>
T get(const py::dict& spec, const char* key, T fallback) {
  return spec.contains(key) ? spec[key].cast<T>() : fallback;
}

template <class T>
std::vector<T> values(const py::dict& spec, const char* key) {
  if (!spec.contains(key)) {
    return {};
  }
  // The c_style flag guarantees one contiguous block, which the pointer range below relies on, and
  // forcecast converts other element types to T. An array of several dimensions comes out
  // flattened row by row.
  auto array = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(spec[key]);
  if (!array) {
    throw py::error_already_set();
  }
  return std::vector<T>(array.data(), array.data() + array.size());
}

// A list shorter than N leaves the remaining entries as the wave's constructor set them, and
// surplus values are ignored. With N = 4, a list of two changes entries 0 and 1.
template <class T, std::size_t N>
void fill(std::array<T, N>& target, const py::dict& spec, const char* key) {
  if (spec.contains(key)) {
    const auto given = spec[key].cast<std::vector<T>>();
    for (std::size_t k = 0; k < N && k < given.size(); ++k) {
      target[k] = given[k];
    }
  }
}

// The value must be a Python bytes object. Its length is taken from the object, so zero bytes
// inside a payload survive.
std::vector<std::uint8_t> bytesOf(const py::dict& spec, const char* key) {
  if (!spec.contains(key)) {
    return {};
  }
  const std::string raw = spec[key].cast<py::bytes>();
  return {raw.begin(), raw.end()};
}

// The samplecount field comes from its own key and is not derived from the number of bins, so a
// test can make the two disagree.
CorePwaWave pwa(const py::dict& s) {
  CorePwaWave w;
  w.timestamp = get<std::uint64_t>(s, "timestamp", 0);
  w.samplecount = get<std::uint64_t>(s, "samplecount", 0);
  w.frequency = get<double>(s, "frequency", 0.0);
  w.inputselect = get<std::uint32_t>(s, "inputselect", 0);
  w.oscselect = get<std::uint32_t>(s, "oscselect", 0);
  w.harmonic = get<std::uint32_t>(s, "harmonic", 1);
  w.type = get<std::uint8_t>(s, "type", 0);
  w.mode = get<std::uint8_t>(s, "mode", 0);
  w.overflow = get<std::uint8_t>(s, "overflow", 0);
  w.commensurable = get<std::uint8_t>(s, "commensurable", 0);
  if (s.contains("bins")) {
    // Each bin is a tuple in the order binphase, x, y, countbin, and exactly four items are
    // required.
    for (const auto& bin : s["bins"].cast<std::vector<std::tuple<double, double, double, std::uint32_t>>>()) {
      CorePwaSample sample;
      std::tie(sample.binphase, sample.x, sample.y, sample.countbin) = bin;
      w.bins.push_back(sample);
    }
  }
  return w;
}

// Header fields and sample arrays are independent: samplecount, sampleformat and the channel count
// are copied as described and are not checked against the data.
CoreScopeWave scope(const py::dict& s) {
  CoreScopeWave w;
  w.timestamp = get<std::uint64_t>(s, "timestamp", 0);
  w.triggertimestamp = get<std::uint64_t>(s, "triggertimestamp", 0);
  w.dt = get<double>(s, "dt", 1e-9);
  w.channelCount = get<std::uint32_t>(s, "channels", 1);
  fill(w.channelenable, s, "channelenable");
  fill(w.channelinput, s, "channelinput");
  fill(w.channelbwlimit, s, "channelbwlimit");
  fill(w.channelmath, s, "channelmath");
  fill(w.channelscaling, s, "channelscaling");
  fill(w.channeloffset, s, "channeloffset");
  w.triggerenable = get<std::uint8_t>(s, "triggerenable", 0);
  w.triggerinput = get<std::uint8_t>(s, "triggerinput", 0);
  w.sequencenumber = get<std::uint32_t>(s, "sequencenumber", 0);
  w.segmentnumber = get<std::uint32_t>(s, "segmentnumber", 0);
  w.blocknumber = get<std::uint32_t>(s, "blocknumber", 0);
  w.totalsamples = get<std::uint64_t>(s, "totalsamples", 0);
  w.datatransfermode = get<std::uint8_t>(s, "datatransfermode", 0);
  w.blockmarker = get<std::uint8_t>(s, "blockmarker", 0);
  w.flags = get<std::uint8_t>(s, "flags", 0);
  w.sampleformat = get<std::uint8_t>(s, "sampleformat", 0);
  w.samplecount = get<std::uint32_t>(s, "samplecount", 0);
  // All three sample arrays are read whatever sampleformat says, so a node can hold data in a
  // format other than the one it announces.
  const auto int16 = values<std::int16_t>(s, "int16");
  const auto int32 = values<std::int32_t>(s, "int32");
  const auto floats = values<float>(s, "float");
  w.int16Data.assign(int16.begin(), int16.end());
  w.int32Data.assign(int32.begin(), int32.end());
  w.floatData.assign(floats.begin(), floats.end());
  return w;
}

// The result type is cast from a plain int without a range check, which lets a test build a wave
// with a type outside the enumeration.
CoreSweeperWave sweeper(const py::dict& s) {
  CoreSweeperWave w(static_cast<CoreSweeperWave::ResultType>(get<int>(s, "resulttype", 1)),
                    get<std::size_t>(s, "length", 0), get<std::uint8_t>(s, "flags", 0),
                    get<std::uint8_t>(s, "sweepmode", 0), get<std::uint8_t>(s, "bandwidthmode", 0));
  w.updateTimestamp(get<std::uint64_t>(s, "timestamp", 0));
  if (s.contains("double")) {
    // The conversion to std::map sorts the signals by name, so they are inserted in that order and
    // not in the order of the dict.
    for (const auto& [name, v] : s["double"].cast<std::map<std::string, std::vector<double>>>()) {
      w.insertData(name, v);
    }
  }
  if (s.contains("uint64")) {
    for (const auto& [name, v] : s["uint64"].cast<std::map<std::string, std::vector<std::uint64_t>>>()) {
      w.insertData(name, v);
    }
  }
  return w;
}

// The wave is constructed as SPECTRUM_DEMOD for every description; only the fields and signals
// below can vary.
CoreSpectrumWave spectrum(const py::dict& s) {
  CoreSpectrumWave w(CoreSpectrumWave::SPECTRUM_DEMOD, get<std::size_t>(s, "length", 0));
  w.timestamp = get<std::uint64_t>(s, "timestamp", 0);
  w.flags = get<std::uint8_t>(s, "flags", 0);
  w.sampleformat = get<std::uint8_t>(s, "sampleformat", 1);
  w.spectrummode = get<std::uint8_t>(s, "spectrummode", 0);
  w.window = get<std::uint8_t>(s, "window", 0);
  w.bandwidth = get<double>(s, "bandwidth", 0.0);
  w.rate = get<double>(s, "rate", 0.0);
  w.center = get<double>(s, "center", 0.0);
  w.resolution = get<double>(s, "resolution", 0.0);
  w.aliasingreject = get<double>(s, "aliasingreject", 0.0);
  w.nenbw = get<double>(s, "nenbw", 0.0);
  w.overlap = get<double>(s, "overlap", 0.0);
  if (s.contains("double")) {
    for (const auto& [name, v] : s["double"].cast<std::map<std::string, std::vector<double>>>()) {
      // Assignment replaces the whole signal, so its size follows the given list and may differ
      // from the length passed to the constructor.
      w.doubleSignal(name) = v;
    }
  }
  return w;
}

// The grid, x and y lists are handed over as given, with no check that their lengths match.
CoreAdvisorWave advisor(const py::dict& s) {
  CoreAdvisorWave w(get<std::uint8_t>(s, "sampleformat", 0), get<std::uint8_t>(s, "flags", 0),
                    get<std::vector<double>>(s, "grid", {}), get<std::vector<double>>(s, "x", {}),
                    get<std::vector<double>>(s, "y", {}));
  w.timestamp = get<std::uint64_t>(s, "timestamp", 0);
  return w;
}

// One builder serves all vector kinds, since each of them offers the same assign(). The payload is
// raw bytes and is not matched to element_type here, so 3 bytes announced as doubles reach
// assign() unchanged.
template <class Vector>
Vector vector(const py::dict& s) {
  Vector v;
  // The version is a pair of major and minor; the patch number is fixed at 0.
  const auto version = get<std::pair<int, int>>(s, "version", {0, 0});
  v.assign(get<std::uint64_t>(s, "timestamp", 0), get<std::uint8_t>(s, "flags", 0),
           get<std::uint32_t>(s, "element_type", QV_VECTOR_ELEMENT_TYPE_DOUBLE), bytesOf(s, "payload"),
           bytesOf(s, "extra"), SemVer{version.first, version.second, 0});
  return v;
}

struct Options {
  bool chunked;
  bool timestamped;
  bool validHeader;
};

// Builds one node from a list of chunks, each of them a list of dicts that make turns into values
// of type T. An empty outer list gives a node to which no chunk was added.
template <class T, class Make>
py::capsule node(const py::list& chunks, const Options& o, Make make) {
  // The unique_ptr owns the node while Python values are being converted, so a cast error part way
  // through frees it.
  auto built = std::make_unique<qvData<T>>(o.timestamped);
  for (const auto& described : chunks) {
    auto chunk = std::make_shared<qvDataChunk<T>>();
    // Without validHeader the flags stay zero, which gives a conversion a chunk whose header is
    // not marked valid.
    chunk->header->flags = o.validHeader ? std::uint32_t{CHUNK_VALID} : 0u;
    chunk->header->name = "synthetic";
    for (const auto& spec : described.cast<py::list>()) {
      chunk->data.push_back(make(spec.cast<py::dict>()));
    }
    built->pushBackChunk(std::move(chunk));
  }
  built->setChunked(o.chunked);
  built->setName("/dev1234/synthetic");
  // The pointer is converted to QvNode* before it goes into the capsule. A capsule stores a bare
  // void*, so the type put in must be the type read out; a qvData<T>* could have a different
  // address.
  QvNode* raw = built.release();
  // The capsule owns the node and deletes it when Python drops the last reference, so a reader
  // must not free it. Deletion goes through QvNode, whose destructor therefore has to be virtual.
  // PyCapsule_GetPointer hands out the pointer only if the name matches, hence the same constant
  // in both places.
  return py::capsule(raw, vornak::python::kNodeCapsuleName,
                     [](PyObject* capsule) {
                       delete static_cast<QvNode*>(PyCapsule_GetPointer(capsule, vornak::python::kNodeCapsuleName));
                     });
}

// Maps each kind name to its value type and builder. A new kind needs a branch here and an entry
// in KINDS below.
py::capsule makeNode(const std::string& kind, const py::list& chunks, bool chunked, bool timestamped,
                     bool validHeader) {
  const Options o{chunked, timestamped, validHeader};
  if (kind == "pwa") return node<CorePwaWave>(chunks, o, pwa);
  if (kind == "scope") return node<CoreScopeWave>(chunks, o, scope);
  if (kind == "sweeper") return node<CoreSweeperWave>(chunks, o, sweeper);
  if (kind == "spectrum") return node<CoreSpectrumWave>(chunks, o, spectrum);
  if (kind == "advisor") return node<CoreAdvisorWave>(chunks, o, advisor);
  if (kind == "vector") return node<CoreVectorData>(chunks, o, vector<CoreVectorData>);
  if (kind == "waveform") return node<WqtWaveformVectorData>(chunks, o, vector<WqtWaveformVectorData>);
  if (kind == "resultlogger") return node<WqtResultLoggerVectorData>(chunks, o, vector<WqtResultLoggerVectorData>);
  if (kind == "scopevector") return node<WqtScopeVectorData>(chunks, o, vector<WqtScopeVectorData>);
  if (kind == "demodvector") return node<WqtDemodulatorVectorData>(chunks, o, vector<WqtDemodulatorVectorData>);
  // Python sees this as a ValueError.
  throw py::value_error("unknown node kind " + kind);
}

}  // namespace

// The name given here must equal the file name of the built extension, or the import fails.
PYBIND11_MODULE(_synthetic_nodes, m) {
  m.doc() = "Nodes of the wave and vector kinds for the conversion tests.";
  // With the defaults a test gets a node that is timestamped, not chunked and has valid headers,
  // so it only names what it wants to differ.
  m.def("make_node", &makeNode, py::arg("kind"), py::arg("chunks"), py::arg("chunked") = false,
        py::arg("timestamped") = true, py::arg("valid_header") = true);
  // These ten names repeat the branches of makeNode, so tests can loop over the kinds.
  m.attr("KINDS") = py::make_tuple("pwa", "scope", "sweeper", "spectrum", "advisor", "vector", "waveform",
                                   "resultlogger", "scopevector", "demodvector");
}
