#include "qvInterface/qvCore/files/hdf5/HDF5Interface.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <span>
#include <tuple>

#include <boost/filesystem.hpp>

#include "build_info.hpp"
#include "device/common/device_family.hpp"
#include "logging/log_record.hpp"
#include "nodes/common/node_path_strings.hpp"
#include "qvInterface/qvCore/nodes/ChunkHeader.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/nodes/QvNodeNone.hpp"
#include "qvInterface/qvCore/waves/CoreScopeWave.hpp"
#include "qvInterface/qvCore/waves/CoreSweeperWave.hpp"
#include "qvInterface/qvCore/waves/CoreVectorData.hpp"
#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"
#include "utils/numbers/save_file_names.hpp"

namespace vornak {

namespace {

// "major.minor" and "major.minor.build" of the project's version.
std::string versionPart(std::size_t components) {
  const std::string version = build::version;
  std::size_t end = 0;
  for (std::size_t k = 0; k < components; ++k) {
    end = version.find('.', end == 0 && k == 0 ? 0 : end + 1);
    if (end == std::string::npos) {
      return version;
    }
  }
  return version.substr(0, end);
}

}  // namespace

namespace HDF5Constants {
const std::string authorKeyword = "author";
const std::string authorValue = "file created by Kestro, Halvorn";
const std::string dateKeyword = "file creation date";
const std::string KestroReleaseKeyword = "Kestro Release";
const std::string KestroReleaseValue = versionPart(2);
const std::string KestroVersionKeyword = "Kestro Version";
const std::string KestroVersionValue = versionPart(3);
const std::string KestroHDF5VersionKeyword = "Kestro HDF5 Version";
const std::string KestroHDF5VersionValue = "1.0";
}  // namespace HDF5Constants

namespace {

// The "chunkheader" record: members in name order at the offsets files carry.
struct ChunkHeaderRecord {
  std::uint32_t activerow;
  double bandwidth;
  std::uint64_t unused;  // bytes 16 to 23 belong to no member
  double center;
  std::uint64_t changedtimestamp;
  std::uint64_t chunksizebytes;
  std::uint32_t color;
  std::uint64_t createdtimestamp;
  std::uint8_t dataloss;
  std::uint32_t flags;
  double gridcoldelta;
  double gridcoloffset;
  std::uint32_t gridcols;
  std::uint32_t griddirection;
  std::uint32_t gridmode;
  std::uint32_t gridoperation;
  std::uint32_t gridrepetitions;
  double gridrowdelta;
  double gridrowoffset;
  std::uint32_t gridrows;
  std::uint32_t groupindex;
  std::uint64_t mindelta;
  std::uint32_t moduleflags;
  const char* name;
  double nenbw;
  std::uint8_t ratechange;
  std::uint32_t status;
  std::uint64_t systemtime;
  std::uint64_t trigger;
  std::uint64_t triggernumber;
};
static_assert(sizeof(ChunkHeaderRecord) == 200);
static_assert(offsetof(ChunkHeaderRecord, center) == 24);
static_assert(offsetof(ChunkHeaderRecord, flags) == 68);
static_assert(offsetof(ChunkHeaderRecord, name) == 152);
static_assert(offsetof(ChunkHeaderRecord, status) == 172);
static_assert(offsetof(ChunkHeaderRecord, triggernumber) == 192);

struct SweeperHeaderRecord {
  std::uint64_t samplecount;
  std::uint8_t flags;
  std::uint8_t sampleformat;
  std::uint8_t sweepmode;
  std::uint8_t bandwidthmode;
};
static_assert(sizeof(SweeperHeaderRecord) == 16);

#define VORNAK_H5_MEMBER(type, record, member, h5type) \
  h5::check(H5Tinsert(type.get(), #member, offsetof(record, member), h5type), "Cannot make record type")

h5::Handle chunkHeaderType() {
  h5::Handle type = h5::check(H5Tcreate(H5T_COMPOUND, sizeof(ChunkHeaderRecord)), "Cannot make record type");
  h5::Handle name = h5::asciiStringType();
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, activerow, H5T_NATIVE_UINT32);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, bandwidth, H5T_NATIVE_DOUBLE);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, center, H5T_NATIVE_DOUBLE);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, changedtimestamp, H5T_NATIVE_UINT64);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, chunksizebytes, H5T_NATIVE_UINT64);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, color, H5T_NATIVE_UINT32);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, createdtimestamp, H5T_NATIVE_UINT64);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, dataloss, H5T_NATIVE_UINT8);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, flags, H5T_NATIVE_UINT32);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, gridcoldelta, H5T_NATIVE_DOUBLE);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, gridcoloffset, H5T_NATIVE_DOUBLE);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, gridcols, H5T_NATIVE_UINT32);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, griddirection, H5T_NATIVE_UINT32);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, gridmode, H5T_NATIVE_UINT32);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, gridoperation, H5T_NATIVE_UINT32);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, gridrepetitions, H5T_NATIVE_UINT32);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, gridrowdelta, H5T_NATIVE_DOUBLE);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, gridrowoffset, H5T_NATIVE_DOUBLE);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, gridrows, H5T_NATIVE_UINT32);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, groupindex, H5T_NATIVE_UINT32);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, mindelta, H5T_NATIVE_UINT64);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, moduleflags, H5T_NATIVE_UINT32);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, name, name.get());
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, nenbw, H5T_NATIVE_DOUBLE);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, ratechange, H5T_NATIVE_UINT8);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, status, H5T_NATIVE_UINT32);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, systemtime, H5T_NATIVE_UINT64);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, trigger, H5T_NATIVE_UINT64);
  VORNAK_H5_MEMBER(type, ChunkHeaderRecord, triggernumber, H5T_NATIVE_UINT64);
  return type;
}

h5::Handle sweeperHeaderType() {
  h5::Handle type = h5::check(H5Tcreate(H5T_COMPOUND, sizeof(SweeperHeaderRecord)), "Cannot make record type");
  VORNAK_H5_MEMBER(type, SweeperHeaderRecord, samplecount, H5T_NATIVE_UINT64);
  VORNAK_H5_MEMBER(type, SweeperHeaderRecord, flags, H5T_NATIVE_UINT8);
  VORNAK_H5_MEMBER(type, SweeperHeaderRecord, sampleformat, H5T_NATIVE_UINT8);
  VORNAK_H5_MEMBER(type, SweeperHeaderRecord, sweepmode, H5T_NATIVE_UINT8);
  VORNAK_H5_MEMBER(type, SweeperHeaderRecord, bandwidthmode, H5T_NATIVE_UINT8);
  return type;
}

#undef VORNAK_H5_MEMBER

// The local time now in asctime form, without its newline; reentrant, since writers of
// different modules construct at the same time.
std::string creationDate() {
  const std::time_t now = std::time(nullptr);
  struct tm local {};
  char text[64] = {};
  if (localtime_r(&now, &local) == nullptr || asctime_r(&local, text) == nullptr) {
    return "";
  }
  std::string date = text;
  date.erase(std::remove(date.begin(), date.end(), '\n'), date.end());
  return date;
}

// ---- Field maps --------------------------------------------------------------------------------

template <class T>
inline constexpr bool isSampleType =
    std::is_same_v<T, CoreDemodSample> || std::is_same_v<T, CoreString> || std::is_same_v<T, CoreInteger> ||
    std::is_same_v<T, CoreDouble> || std::is_same_v<T, CoreImpedanceSample>;

template <class T>
inline constexpr bool isFirstValueType = std::is_same_v<T, CoreScopeWave> ||
                                         std::is_same_v<T, CoreSweeperWave> || std::is_same_v<T, CoreVectorData>;

template <class U, class T>
using Getter = U (*)(const T&);

template <class U, class T>
FieldMap<U> perSample(const std::vector<T>& data, std::initializer_list<std::pair<const char*, Getter<U, T>>> fields) {
  FieldMap<U> map;
  for (const auto& [name, get] : fields) {
    auto& values = map[name];
    values.reserve(data.size());
    for (const auto& sample : data) {
      values.push_back(get(sample));
    }
  }
  return map;
}

template <class U, class Range>
std::vector<U> valuesOf(const Range& range) {
  return std::vector<U>(std::begin(range), std::end(range));
}

template <class U, class S>
void addWave(FieldMap<U>& map, const CoreScopeWave& wave) {
  const std::span<const S> samples = detail::sampleSource<S>(wave);
  if (!samples.empty()) {
    map["wave"] = std::vector<U>(samples.begin(), samples.end());
  }
}

template <class U>
FieldMap<U> scopeMap(const CoreScopeWave& w) {
  FieldMap<U> map;
  using ull = unsigned long long;
  if constexpr (std::is_same_v<U, float>) {
    map["channelscaling"] = valuesOf<float>(w.channelscaling);
    addWave<float, float>(map, w);
  } else if constexpr (std::is_same_v<U, double>) {
    map["dt"] = {w.dt};
    map["channeloffset"] = valuesOf<double>(w.channeloffset);
    map["centerfrequency"] = {w.centerFrequency};
  } else if constexpr (std::is_same_v<U, unsigned char>) {
    map["channelenable"] = valuesOf<unsigned char>(w.channelenable);
    map["channelinput"] = valuesOf<unsigned char>(w.channelinput);
    map["triggerenable"] = {w.triggerenable};
    map["triggerinput"] = {w.triggerinput};
    map["channelbwlimit"] = valuesOf<unsigned char>(w.channelbwlimit);
    map["channelmath"] = valuesOf<unsigned char>(w.channelmath);
    map["datatransfermode"] = {w.datatransfermode};
    map["blockmarker"] = {w.blockmarker};
    map["flags"] = {w.flags};
    map["sampleformat"] = {w.sampleformat};
  } else if constexpr (std::is_same_v<U, short>) {
    addWave<short, std::int16_t>(map, w);
  } else if constexpr (std::is_same_v<U, int>) {
    addWave<int, std::int32_t>(map, w);
  } else if constexpr (std::is_same_v<U, unsigned int>) {
    map["enabledchannels"] = {w.channelCount};
    map["sequencenumber"] = {w.sequencenumber};
    map["segmentnumber"] = {w.segmentnumber};
    map["totalsegments"] = {w.totalsegments};
    map["blocknumber"] = {w.blocknumber};
    map["samplecount"] = {w.samplecount};
  } else if constexpr (std::is_same_v<U, ull>) {
    map["timestamp"] = {w.timestamp};
    map["firstsampletimestamp"] = {w.blockStartTimestamp};
    map["triggertimestamp"] = {w.triggertimestamp};
    map["totalsamples"] = {w.totalsamples};
  }
  return map;
}

template <class U>
constexpr int vectorCode() {
  if constexpr (std::is_same_v<U, unsigned char>) return 0;
  else if constexpr (std::is_same_v<U, unsigned short>) return 1;
  else if constexpr (std::is_same_v<U, unsigned int>) return 2;
  else if constexpr (std::is_same_v<U, unsigned long long>) return 3;
  else if constexpr (std::is_same_v<U, float>) return 4;
  else if constexpr (std::is_same_v<U, double>) return 5;
  else if constexpr (std::is_same_v<U, std::complex<float>>) return 7;
  else if constexpr (std::is_same_v<U, std::complex<double>>) return 8;
  else return -1;
}

template <class U>
FieldMap<U> getVectorDataAsMap(const CoreVectorData& vector) {
  FieldMap<U> map;
  if constexpr (vectorCode<U>() >= 0) {
    if (static_cast<int>(vector.elementType()) == vectorCode<U>()) {
      std::vector<U> values;
      if (const auto& bytes = vector.vectorData()) {
        values.resize(bytes->size() / sizeof(U));
        if (!values.empty()) {
          std::memcpy(values.data(), bytes->data(), values.size() * sizeof(U));
        }
      }
      map["vector"] = std::move(values);
    }
  }
  return map;
}

// The field map of element type U for the values of one chunk (the first value only for waves
// and vectors).
template <class T, class U>
FieldMap<U> getDataAsMap(const std::vector<T>& data) {
  using ull = unsigned long long;
  if constexpr (std::is_same_v<T, CoreDemodSample>) {
    using S = CoreDemodSample;
    if constexpr (std::is_same_v<U, double>) {
      return perSample<double, S>(data, {{"x", [](const S& s) { return s.x; }},
                                         {"y", [](const S& s) { return s.y; }},
                                         {"frequency", [](const S& s) { return s.frequency; }},
                                         {"phase", [](const S& s) { return s.phase; }},
                                         {"auxin0", [](const S& s) { return s.auxin0; }},
                                         {"auxin1", [](const S& s) { return s.auxin1; }}});
    } else if constexpr (std::is_same_v<U, ull>) {
      return perSample<ull, S>(data, {{"timestamp", [](const S& s) { return ull{s.timestamp}; }},
                                      {"dio", [](const S& s) { return ull{s.dio}; }},
                                      {"trigger", [](const S& s) { return ull{s.trigger}; }}});
    }
  } else if constexpr (std::is_same_v<T, CoreString>) {
    if constexpr (std::is_same_v<U, std::string>) {
      return perSample<std::string, T>(data, {{"value", [](const T& s) { return s.value; }}});
    } else if constexpr (std::is_same_v<U, ull>) {
      return perSample<ull, T>(data, {{"timestamp", [](const T& s) { return ull{s.timestamp}; }}});
    }
  } else if constexpr (std::is_same_v<T, CoreInteger>) {
    if constexpr (std::is_same_v<U, long long>) {
      return perSample<long long, T>(data, {{"value", [](const T& s) { return static_cast<long long>(s.value); }}});
    } else if constexpr (std::is_same_v<U, ull>) {
      return perSample<ull, T>(data, {{"timestamp", [](const T& s) { return ull{s.timestamp}; }}});
    }
  } else if constexpr (std::is_same_v<T, CoreDouble>) {
    if constexpr (std::is_same_v<U, double>) {
      return perSample<double, T>(data, {{"value", [](const T& s) { return s.value; }}});
    } else if constexpr (std::is_same_v<U, ull>) {
      return perSample<ull, T>(data, {{"timestamp", [](const T& s) { return ull{s.timestamp}; }}});
    }
  } else if constexpr (std::is_same_v<T, CoreImpedanceSample>) {
    using S = CoreImpedanceSample;
    if constexpr (std::is_same_v<U, double>) {
      return perSample<double, S>(data, {{"realz", [](const S& s) { return s.realz; }},
                                         {"imagz", [](const S& s) { return s.imagz; }},
                                         {"frequency", [](const S& s) { return s.frequency; }},
                                         {"phase", [](const S& s) { return s.phase; }},
                                         {"param0", [](const S& s) { return s.param0; }},
                                         {"param1", [](const S& s) { return s.param1; }},
                                         {"drive", [](const S& s) { return s.drive; }},
                                         {"bias", [](const S& s) { return s.bias; }}});
    } else if constexpr (std::is_same_v<U, unsigned int>) {
      return perSample<unsigned int, S>(data, {{"flags", [](const S& s) { return unsigned{s.flags}; }},
                                               {"trigger", [](const S& s) { return unsigned{s.trigger}; }}});
    } else if constexpr (std::is_same_v<U, ull>) {
      return perSample<ull, S>(data, {{"timestamp", [](const S& s) { return ull{s.timestamp}; }}});
    }
  } else if constexpr (std::is_same_v<T, CoreScopeWave>) {
    if (!data.empty()) {
      return scopeMap<U>(data.front());
    }
  } else if constexpr (std::is_same_v<T, CoreSweeperWave>) {
    if (!data.empty()) {
      const CoreSweeperWave& wave = data.front();
      if constexpr (std::is_same_v<U, double>) {
        return wave.doubleSignals();
      } else if constexpr (std::is_same_v<U, ull>) {
        FieldMap<ull> map;
        for (const auto& [name, values] : wave.uint64Signals()) {
          map[name] = std::vector<ull>(values.begin(), values.end());
        }
        map["timestamp"] = {wave.timestamp()};
        return map;
      }
    }
  } else if constexpr (std::is_same_v<T, CoreVectorData>) {
    if (!data.empty()) {
      return getVectorDataAsMap<U>(data.front());
    }
  }
  return {};
}

template <class T>
std::string nodeTypeText() {
  if constexpr (std::is_same_v<T, CoreDemodSample>) return "CoreDemodSample";
  else if constexpr (std::is_same_v<T, CoreDouble>) return "CoreDouble";
  else if constexpr (std::is_same_v<T, CorePwaWave>) return "qvPwaWave";
  else if constexpr (std::is_same_v<T, CoreScopeWave>) return "qvScopeWave";
  else if constexpr (std::is_same_v<T, CoreSweeperWave>) return "CoreSweeperWave";
  else if constexpr (std::is_same_v<T, CoreImpedanceSample>) return "CoreImpedanceSample";
  else return "";
}

// Calls f(U{}) for each element type in the order of a chunk write.
template <class F>
void forChunkTypes(F&& f) {
  f(float{}), f(double{}), f((unsigned char){}), f(short{}), f((unsigned short){}), f(int{}), f(unsigned{}),
      f((unsigned long long){}), f((long long){}), f(std::string{}), f(std::complex<float>{}),
      f(std::complex<double>{});
}

// The element types of a single-value write, in their order.
template <class F>
void forOneValueTypes(F&& f) {
  f(float{}), f(double{}), f((unsigned char){}), f((unsigned short){}), f(unsigned{}), f((unsigned long long){}),
      f(int{}), f((long long){}), f(std::string{});
}

}  // namespace

// ---- HDF5FileCreator ---------------------------------------------------------------------------

HDF5FileCreator::HDF5FileCreator(const std::string& directory, const std::string& baseName,
                                 std::uint64_t directoryCounter, const std::string& fileBaseName,
                                 std::uint64_t fileCounter, bool flag, const std::string& moduleName,
                                 const DeviceType& deviceType)
    : SaveFileBase("", directory, baseName, "h5"), hdf5FileBaseName_(fileBaseName) {
  overwrite = flag;
  setDirectoryCounter(directoryCounter);
  this->fileCounter = fileCounter;
  fileAttributes_ = {
      {"module", moduleName},
      {"devicetype", toString(deviceType)},
      {HDF5Constants::authorKeyword, HDF5Constants::authorValue},
      {HDF5Constants::dateKeyword, creationDate()},
      {HDF5Constants::KestroReleaseKeyword, HDF5Constants::KestroReleaseValue},
      {HDF5Constants::KestroVersionKeyword, HDF5Constants::KestroVersionValue},
      {HDF5Constants::KestroHDF5VersionKeyword, HDF5Constants::KestroHDF5VersionValue},
  };
}

std::string HDF5FileCreator::getAbsoluteFilePath() const {
  return directory + "/" + makeSubDirectoryName(subDirectoryBaseName, directoryCounter) + "/" +
         makeFileName(hdf5FileBaseName_, fileCounter, "h5");
}

void HDF5FileCreator::openHDF5File() {
  file_.close();
  file_ = h5::File(getAbsoluteFilePath(), h5::File::Mode::readWriteCreate);
}

template <class T>
void HDF5FileCreator::writeDataToFile(const std::string& groupPath, const FieldMap<T>& map, unsigned long rows) {
  file_.createGroups(groupPath);
  for (const auto& [name, values] : map) {
    const std::string path = groupPath + "/" + name;
    if (!streaming) {
      writeNoneStreamingData(path, values, rows);
    } else if (file_.exist(path)) {
      appendDataToExistingDataSet(path, values);
    } else {
      wirteDataToNewDataSet(path, values);
    }
  }
}

template <class T>
void HDF5FileCreator::writeNoneStreamingData(const std::string& path, const std::vector<T>& values,
                                             unsigned long rows) {
  const h5::Handle type = h5::typeOf<T>();
  const h5::Buffer<T> buffer(values);
  if (rows > 1) {
    const hsize_t cols = values.size() / rows;
    file_.createAndWrite(path, type.get(), {rows, cols}, buffer.data());
  } else {
    file_.dump(path, type.get(), values.size(), buffer.data());
  }
}

template <class T>
void HDF5FileCreator::wirteDataToNewDataSet(const std::string& path, const std::vector<T>& values) {
  const hsize_t n = values.size();
  const hsize_t chunk = std::max<hsize_t>(100, std::min<hsize_t>(n, 100000));
  const h5::Handle type = h5::typeOf<T>();
  file_.createExtensible(path, type.get(), n, chunk, h5::Buffer<T>(values).data());
}

template <class T>
void HDF5FileCreator::appendDataToExistingDataSet(const std::string& path, const std::vector<T>& values) {
  const h5::Handle type = h5::typeOf<T>();
  file_.append(path, type.get(), values.size(), h5::Buffer<T>(values).data());
}

void HDF5FileCreator::writeChunkHeader(const std::shared_ptr<ChunkHeader>& header, const ContinuousTime& continuity,
                                       const std::string& groupPath) {
  const std::string path = groupPath + "/chunkheader";
  if (file_.exist(path)) {
    return;
  }
  const ChunkHeader blank;
  const ChunkHeader& h = header ? *header : blank;
  ChunkHeaderRecord record{};
  record.activerow = h.activerow;
  record.bandwidth = h.bandwidth;
  record.center = h.center;
  record.changedtimestamp = h.changedtimestamp;
  record.chunksizebytes = h.chunksizebytes;
  record.color = h.color;
  record.createdtimestamp = h.createdtimestamp;
  record.dataloss = continuity.dataloss ? 1 : 0;
  record.flags = h.flags;
  record.gridcoldelta = h.gridcoldelta;
  record.gridcoloffset = h.gridcoloffset;
  record.gridcols = h.gridcols;
  record.griddirection = h.griddirection;
  record.gridmode = h.gridmode;
  record.gridoperation = h.gridoperation;
  record.gridrepetitions = h.gridrepetitions;
  record.gridrowdelta = h.gridrowdelta;
  record.gridrowoffset = h.gridrowoffset;
  record.gridrows = h.gridrows;
  record.groupindex = h.groupindex;
  record.mindelta = continuity.mindelta;
  record.moduleflags = h.moduleflags;
  record.name = h.name.c_str();
  record.nenbw = h.nenbw;
  record.ratechange = continuity.ratechange ? 1 : 0;
  record.status = h.status;
  record.systemtime = h.systemtime;
  record.trigger = continuity.trigger;
  record.triggernumber = h.triggernumber;
  const h5::Handle type = chunkHeaderType();
  file_.createAndWrite(path, type.get(), {1}, &record);
}

void HDF5FileCreator::writeSweeperHeader(const SweeperHeader& header, const std::string& groupPath) {
  const std::string path = groupPath + "/sweeperheader";
  if (file_.exist(path)) {
    return;
  }
  SweeperHeaderRecord record{};
  record.samplecount = header.samplecount;
  record.flags = header.flags;
  record.sampleformat = header.sampleformat;
  record.sweepmode = header.sweepmode;
  record.bandwidthmode = header.bandwidthmode;
  const h5::Handle type = sweeperHeaderType();
  file_.createAndWrite(path, type.get(), {1}, &record);
}

void HDF5FileCreator::writeNodeAttributes(const std::string& groupPath, const std::string& nodeType,
                                          double timeBase) {
  if (nodeType.empty() || file_.hasAttribute(groupPath, "nodetype")) {
    return;
  }
  file_.writeStringAttribute(groupPath, "nodetype", nodeType);
  file_.writeDoubleAttribute(groupPath, "timebase", timeBase);
}

void HDF5FileCreator::writeFileAttributes() {
  for (const auto& [key, value] : fileAttributes_) {
    if (!file_.hasAttribute("/", key)) {
      file_.writeStringAttribute("/", key, value);
    }
  }
}

// ---- HDF5CoreNodeVisitor -----------------------------------------------------------------------

HDF5CoreNodeVisitor::HDF5CoreNodeVisitor(std::string nodePath, std::shared_ptr<HDF5FileCreator> creator)
    : nodePath_(std::move(nodePath)), creator_(std::move(creator)), structureOnly_(!creator_) {}

void HDF5CoreNodeVisitor::setPass(const IndexMap* groupIndices, std::uint64_t index, std::uint64_t groupNumberBase,
                                  std::uint64_t lastIndex) {
  groupIndices_ = groupIndices;
  index_ = index;
  groupNumberBase_ = groupNumberBase;
  lastIndex_ = lastIndex;
}

void HDF5CoreNodeVisitor::addNodeChunkStructure(IndexMap& structure) const {
  if (recorded_) {
    structure.emplace(nodePath_, timestamps_);
  }
}

template <class T>
void HDF5CoreNodeVisitor::writeChunks(const qvData<T>& node) {
  if (structureOnly_) {
    recorded_ = true;
    timestamps_.clear();
    if (node.isChunked()) {
      for (const auto& chunk : node) {
        timestamps_.push_back(chunk->header ? chunk->header->createdtimestamp : 0);
      }
    } else {
      timestamps_.push_back(0);
    }
    return;
  }
  creator_->streaming = !node.isChunked();
  std::vector<const qvDataChunk<T>*> selected;
  if (node.isChunked()) {
    const auto found = groupIndices_ ? groupIndices_->find(nodePath_) : IndexMap::const_iterator{};
    if (!groupIndices_ || found == groupIndices_->end()) {
      return;
    }
    const auto& indices = found->second;
    const auto position = std::find(indices.begin(), indices.end(), index_);
    if (position == indices.end()) {
      return;
    }
    selected.push_back(std::next(node.begin(), position - indices.begin())->get());
  } else {
    // A streamed node's chunks beyond the last chunk group go into that group, in order,
    // rather than being lost.
    std::uint64_t position = 0;
    for (const auto& chunk : node) {
      if (position == index_ || (index_ == lastIndex_ && position > index_)) {
        selected.push_back(chunk.get());
      }
      ++position;
    }
  }
  const std::uint64_t groupNumber = creator_->groupNumbered ? groupNumberBase_ : 0;
  const std::string groupPath = formatString("/%03llu", static_cast<unsigned long long>(groupNumber)) + nodePath_;
  for (const auto* chunk : selected) {
    writeChunk(node, *chunk, groupPath);
  }
}

template <class T, class Chunk>
void HDF5CoreNodeVisitor::writeChunk(const qvData<T>& node, const Chunk& chunk, const std::string& groupPath) {
  if (chunk.data.empty()) {
    writeOneValueIfNoneExistsForAllTypes(node, groupPath);
    return;
  }
  if constexpr (isFirstValueType<T>) {
    if (chunk.data.size() > 1) {
      logging::warning() << "HDF5 files keep the first value of a chunk of " << nodePath_ << "; "
                         << chunk.data.size() - 1 << " more are left out.";
    }
  }
  const unsigned long gridRows = chunk.header ? chunk.header->gridrows : 0;
  unsigned long rows = gridRows == 0 ? 1 : gridRows;
  if constexpr (isSampleType<T>) {
    if (rows > 1 && chunk.data.size() % rows != 0) {
      logging::warning() << "A chunk of " << nodePath_ << " holds " << chunk.data.size()
                         << " values, no multiple of its " << rows << " grid rows; it is stored as one row.";
      rows = 1;
    }
  } else {
    // Header fields, waves and vectors are never shaped by the grid.
    rows = 1;
  }
  writeChunkForAllTypes<T>(chunk, groupPath, rows);
  if (node.isChunked()) {
    creator_->writeChunkHeader(chunk.header, chunk.continuousTime, groupPath);
  }
  if constexpr (std::is_same_v<T, CoreSweeperWave>) {
    creator_->writeSweeperHeader(chunk.data.front().header(), groupPath);
  }
  creator_->writeNodeAttributes(groupPath, nodeTypeText<T>(), node.getTimeBase());
  creator_->writeFileAttributes();
}

template <class T, class Chunk>
void HDF5CoreNodeVisitor::writeChunkForAllTypes(const Chunk& chunk, const std::string& groupPath,
                                                unsigned long rows) {
  creator_->file().createGroups(groupPath);
  forChunkTypes([&](auto tag) {
    using U = decltype(tag);
    const FieldMap<U> map = getDataAsMap<T, U>(chunk.data);
    if (!map.empty()) {
      creator_->writeDataToFile<U>(groupPath, map, rows);
    }
  });
}

template <class T>
void HDF5CoreNodeVisitor::writeOneValueIfNoneExistsForAllTypes(const qvData<T>& node, const std::string& groupPath) {
  // Dataset names written by this call: the timestamp map follows several value maps, and a
  // streamed dataset must grow by one value per call, not once per map.
  std::set<std::string> written;
  forOneValueTypes([&](auto tag) { writeOneValueIfNoneExists<T, decltype(tag)>(node, groupPath, written); });
}

template <class T, class U>
void HDF5CoreNodeVisitor::writeOneValueIfNoneExists(const qvData<T>& node, const std::string& groupPath,
                                                    std::set<std::string>& written) {
  using ull = unsigned long long;
  const std::vector<T> one{node.getLast()};
  const FieldMap<U> map = getDataAsMap<T, U>(one);
  if (map.empty() || creator_->file().exist(groupPath + "/" + map.begin()->first)) {
    return;
  }
  auto unwritten = [&written](const auto& fields) {
    std::decay_t<decltype(fields)> left;
    for (const auto& [name, values] : fields) {
      if (written.insert(name).second) {
        left.emplace(name, values);
      }
    }
    return left;
  };
  if (!map.contains("timestamp")) {
    creator_->writeDataToFile<U>(groupPath, unwritten(map), 1);
    FieldMap<ull> timestamps;
    if constexpr (std::is_same_v<T, CoreVectorData>) {
      timestamps = getVectorDataAsMap<ull>(one.front());
    } else {
      timestamps = getDataAsMap<T, ull>(one);
    }
    if (const auto left = unwritten(timestamps); !left.empty()) {
      creator_->writeDataToFile<ull>(groupPath, left, 1);
    }
  } else if (map.size() > 1) {
    creator_->writeDataToFile<U>(groupPath, unwritten(map), 1);
  }
}

// ---- HDF5Interface -----------------------------------------------------------------------------

HDF5Interface::HDF5Interface(std::string directory, std::string baseName, std::uint64_t directoryCounter,
                             std::string moduleName, DeviceType deviceType, std::uint64_t groupOffset,
                             bool autosave, FileFormatProperties::FileStructure structure)
    : directory_(std::move(directory)),
      baseName_(std::move(baseName)),
      directoryCounter_(directoryCounter),
      autosave_(autosave),
      // Only 1 spreads chunk groups over files; every other value numbers groups in one file.
      structure_(static_cast<FileFormatProperties::FileStructure>(structure == 1 ? 1 : 0)),
      moduleName_(std::move(moduleName)),
      deviceType_(std::move(deviceType)),
      groupOffset_(groupOffset) {
  creator_ = std::make_shared<HDF5FileCreator>(directory_, baseName_, directoryCounter_, baseName_,
                                               structure_ != 0 ? groupOffset_ : 0, autosave_, moduleName_,
                                               deviceType_);
}

std::uint64_t HDF5Interface::save(const CoreNodeTree& tree) {
  boost::filesystem::create_directories(boost::filesystem::path(directory_) /
                                        makeSubDirectoryName(baseName_, directoryCounter_));
  HDF5CoreNodeVisitor::IndexMap structure;
  for (const auto& [path, node] : tree) {
    HDF5CoreNodeVisitor visitor(path, nullptr);
    node->accept(visitor);
    visitor.addNodeChunkStructure(structure);
  }
  std::vector<std::uint64_t> groups;
  for (const auto& [path, stamps] : structure) {
    for (auto stamp : stamps) {
      if (stamp != 0) {
        groups.push_back(stamp);
      }
    }
  }
  std::sort(groups.begin(), groups.end());
  groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
  HDF5CoreNodeVisitor::IndexMap indices;
  bool any = false;
  std::uint64_t last = 0;
  for (const auto& [path, stamps] : structure) {
    auto& list = indices[path];
    for (auto stamp : stamps) {
      const auto found = std::lower_bound(groups.begin(), groups.end(), stamp);
      list.push_back(stamp != 0 && found != groups.end() && *found == stamp
                         ? static_cast<std::uint64_t>(found - groups.begin())
                         : groups.size());
    }
    // A chunked node without chunks has no chunk group and takes no part.
    if (!list.empty()) {
      last = any ? std::max(last, list.back()) : list.back();
      any = true;
    }
  }
  if (!any) {
    return 0;
  }
  for (std::uint64_t i = 0; i <= last; ++i) {
    creator_->setDirectoryCounter(directoryCounter_);
    if (structure_ == 1 && boost::filesystem::exists(creator_->getAbsoluteFilePath())) {
      ++creator_->fileCounter;
    }
    creator_->groupNumbered = structure_ == 0;
    const std::string path = creator_->getAbsoluteFilePath();
    boost::system::error_code error;
    if (boost::filesystem::is_regular_file(path, error) && boost::filesystem::file_size(path, error) > maxFileSize &&
        !error) {
      ++creator_->fileCounter;
    }
    creator_->openHDF5File();
    for (const auto& [nodePath, node] : tree) {
      HDF5CoreNodeVisitor visitor(nodePath, creator_);
      visitor.setPass(&indices, i, i + groupOffset_, last);
      node->accept(visitor);
    }
    creator_->closeHDF5File();
    if (autosave_ && structure_ == 1) {
      ++creator_->fileCounter;
    }
  }
  return last + 1;
}

std::uint64_t HDF5Interface::getBytesSaved() const {
  try {
    std::uint64_t total = 0;
    const auto folder = boost::filesystem::path(directory_) / makeSubDirectoryName(baseName_, directoryCounter_);
    for (const auto& entry : boost::filesystem::recursive_directory_iterator(folder)) {
      if (!boost::filesystem::is_directory(entry.status())) {
        total += boost::filesystem::file_size(entry.path());
      }
    }
    return total;
  } catch (const std::exception&) {
    logging::warning() << "Getting streaming folder size failed.";
    return 0;
  }
}

// ---- Loader ------------------------------------------------------------------------------------

class HDF5Loader {
public:
  HDF5Loader(const h5::File& file, std::uint64_t timestampBase, CoreNodeTree& tree, std::string device)
      : file_(file), timestampBase_(timestampBase), tree_(tree), device_(std::move(device)) {}

  void walkHDF5BaseGroups();
  void walkHDF5file(const std::string& groupPath);
  const std::vector<std::string>& loadedPaths() const { return loadedPaths_; }

  // Base groups walked by every load of the process.
  static inline std::atomic<std::uint32_t> counter_i{0};

private:
  void loadDataIntoLookup();
  std::shared_ptr<QvNode> nodeFactory(const std::string& nodeType);
  template <class T>
  void initializeNode(std::shared_ptr<QvNode>& node);
  ChunkHeaderRecord readChunkHeaderRecord(std::string& name);
  ChunkHeader loadChunkHeader();
  void loadContinuousTime(ContinuousTime& continuity);
  template <class T>
  std::vector<T> readVector(const std::string& name, std::vector<hsize_t>* dims = nullptr);
  template <class T>
  T load(const std::string& name);
  template <class T>
  std::array<T, 4> loadScopeArray(const std::string& name);
  void copyNodeToLookup(std::shared_ptr<QvNode> node, std::string nodePath);

  const h5::File& file_;
  std::string currentGroupPath_;
  std::uint64_t timestampBase_;
  std::vector<std::string> loadedPaths_;
  CoreNodeTree& tree_;
  std::string device_;
};

namespace {

[[noreturn]] void dataOutsideNodes() { QV_THROW(Exception("Cannot load file, found data outside of nodes.")); }

// The group's members, or the failure for data where only groups may be.
std::vector<std::string> listGroup(const h5::File& file, const std::string& path) {
  if (!file.isGroup(path)) {
    dataOutsideNodes();
  }
  return file.list(path);
}

}  // namespace

void HDF5Loader::walkHDF5BaseGroups() {
  for (const auto& name : file_.list("/")) {
    const std::string basePath = "/" + name;
    listGroup(file_, basePath);
    ++counter_i;
    walkHDF5file(basePath);
  }
}

void HDF5Loader::walkHDF5file(const std::string& groupPath) {
  for (const auto& name : file_.list(groupPath)) {
    const std::string childPath = groupPath + "/" + name;
    listGroup(file_, childPath);
    if (file_.hasAttribute(childPath, "nodetype")) {
      currentGroupPath_ = childPath;
      loadDataIntoLookup();
    } else {
      walkHDF5file(childPath);
    }
  }
}

void HDF5Loader::loadDataIntoLookup() {
  std::string nodePath = currentGroupPath_.substr(currentGroupPath_.find('/', 1));
  if (std::find(loadedPaths_.begin(), loadedPaths_.end(), nodePath) == loadedPaths_.end()) {
    loadedPaths_.push_back(nodePath);
  }
  replaceDeviceId(nodePath, device_);
  auto node = nodeFactory(file_.readStringAttribute(currentGroupPath_, "nodetype"));
  node->setTimeBase(file_.readDoubleAttribute(currentGroupPath_, "timebase"));
  node->setChunked(true);
  copyNodeToLookup(node, nodePath);
}

ChunkHeaderRecord HDF5Loader::readChunkHeaderRecord(std::string& name) {
  const std::string path = currentGroupPath_ + "/chunkheader";
  const h5::DatasetInfo info = file_.info(path);
  hsize_t count = 1;
  for (auto d : info.dims) count *= d;
  if (count == 0) {
    QV_THROW(h5::HDF5Exception("Dataset '" + path + "' holds no record"));
  }
  const h5::Handle type = chunkHeaderType();
  std::vector<ChunkHeaderRecord> records(count);
  file_.read(path, type.get(), records.data());
  ChunkHeaderRecord first = records.front();
  name = first.name ? first.name : "";
  // The library allocated the names; hand them back.
  const hsize_t n = count;
  h5::Handle space = h5::check(H5Screate_simple(1, &n, nullptr), "Cannot make data space");
  H5Dvlen_reclaim(type.get(), space.get(), H5P_DEFAULT, records.data());
  first.name = nullptr;
  return first;
}

ChunkHeader HDF5Loader::loadChunkHeader() {
  std::string name;
  const ChunkHeaderRecord r = readChunkHeaderRecord(name);
  ChunkHeader header;
  header.systemtime = r.systemtime;
  header.createdtimestamp = timestampBase_ + counter_i;
  header.changedtimestamp = header.createdtimestamp;
  header.flags = r.flags;
  header.moduleflags = r.moduleflags;
  header.chunksizebytes = r.chunksizebytes;
  header.name = "loaded " + name;
  header.status = 0;
  header.groupindex = r.groupindex;
  header.color = r.color;
  header.activerow = r.activerow;
  header.triggernumber = r.triggernumber;
  header.gridrows = r.gridrows;
  header.gridcols = r.gridcols;
  header.gridmode = r.gridmode;
  header.gridoperation = r.gridoperation;
  header.griddirection = r.griddirection;
  header.gridrepetitions = r.gridrepetitions;
  header.gridcoldelta = r.gridcoldelta;
  header.gridcoloffset = r.gridcoloffset;
  header.gridrowdelta = r.gridrowdelta;
  header.gridrowoffset = r.gridrowoffset;
  header.bandwidth = r.bandwidth;
  header.center = r.center;
  header.nenbw = r.nenbw;
  return header;
}

void HDF5Loader::loadContinuousTime(ContinuousTime& continuity) {
  std::string name;
  const ChunkHeaderRecord r = readChunkHeaderRecord(name);
  continuity.dataloss = r.dataloss != 0;
  continuity.mindelta = r.mindelta;
  continuity.ratechange = r.ratechange != 0;
  continuity.trigger = r.trigger;
}

template <class T>
std::vector<T> HDF5Loader::readVector(const std::string& name, std::vector<hsize_t>* dims) {
  const std::string path = currentGroupPath_ + "/" + name;
  const h5::DatasetInfo info = file_.info(path);
  hsize_t count = 1;
  for (auto d : info.dims) count *= d;
  if (dims) {
    *dims = info.dims;
  }
  std::vector<T> values(count);
  const h5::Handle type = h5::typeOf<T>();
  if (count > 0) {
    file_.read(path, type.get(), values.data());
  }
  return values;
}

template <class T>
T HDF5Loader::load(const std::string& name) {
  return readVector<T>(name).at(0);
}

template <class T>
std::array<T, 4> HDF5Loader::loadScopeArray(const std::string& name) {
  const auto values = readVector<T>(name);
  return {values.at(0), values.at(1), values.at(2), values.at(3)};
}

template <>
void HDF5Loader::initializeNode<CoreDouble>(std::shared_ptr<QvNode>& node) {
  const ChunkHeader header = loadChunkHeader();
  qvDataChunk<CoreDouble> chunk;
  std::vector<hsize_t> valueDims;
  std::vector<hsize_t> stampDims;
  const auto values = readVector<double>("value", &valueDims);
  const auto stamps = readVector<unsigned long long>("timestamp", &stampDims);
  if (header.gridrows > 1 && valueDims.size() == 2 && stampDims.size() == 2) {
    const std::size_t rows = valueDims[0];
    const std::size_t cols = valueDims[1];
    const std::size_t stampCols = stampDims[1];
    for (std::size_t r = 0; r < rows; ++r) {
      for (std::size_t c = 0; c < cols; ++c) {
        if (r >= stampDims[0] || c >= stampCols) {
          QV_THROW(Exception("Dataset 'timestamp' of " + currentGroupPath_ + " is smaller than 'value'."));
        }
        chunk.data.emplace_back(static_cast<std::uint64_t>(stamps[r * stampCols + c]), values[r * cols + c]);
      }
    }
  } else {
    if (stamps.size() < values.size()) {
      QV_THROW(Exception("Dataset 'timestamp' of " + currentGroupPath_ + " is smaller than 'value'."));
    }
    for (std::size_t k = 0; k < values.size(); ++k) {
      chunk.data.emplace_back(static_cast<std::uint64_t>(stamps[k]), values[k]);
    }
  }
  node = std::make_shared<qvData<CoreDouble>>(true, chunk);
}

template <>
void HDF5Loader::initializeNode<CoreScopeWave>(std::shared_ptr<QvNode>& node) {
  CoreScopeWave wave;
  wave.timestamp = load<unsigned long long>("timestamp");
  wave.blockStartTimestamp = load<unsigned long long>("firstsampletimestamp");
  wave.triggertimestamp = load<unsigned long long>("triggertimestamp");
  wave.dt = load<double>("dt");
  wave.channelCount = load<unsigned int>("enabledchannels");
  wave.channelenable = loadScopeArray<unsigned char>("channelenable");
  wave.channelinput = loadScopeArray<unsigned char>("channelinput");
  wave.triggerenable = load<unsigned char>("triggerenable");
  wave.triggerinput = load<unsigned char>("triggerinput");
  wave.channelbwlimit = loadScopeArray<unsigned char>("channelbwlimit");
  wave.channelmath = loadScopeArray<unsigned char>("channelmath");
  wave.channelscaling = loadScopeArray<float>("channelscaling");
  wave.channeloffset = loadScopeArray<double>("channeloffset");
  wave.sequencenumber = load<unsigned int>("sequencenumber");
  wave.segmentnumber = load<unsigned int>("segmentnumber");
  wave.totalsegments = load<unsigned int>("totalsegments");
  wave.blocknumber = load<unsigned int>("blocknumber");
  wave.totalsamples = load<unsigned long long>("totalsamples");
  wave.datatransfermode = load<unsigned char>("datatransfermode");
  wave.blockmarker = load<unsigned char>("blockmarker");
  wave.flags = load<unsigned char>("flags");
  wave.sampleformat = load<unsigned char>("sampleformat");
  wave.samplecount = load<unsigned int>("samplecount");
  wave.centerFrequency = load<double>("centerfrequency");
  const h5::DatasetInfo info = file_.info(currentGroupPath_ + "/wave");
  if (H5Tequal(info.type.get(), H5T_NATIVE_FLOAT) <= 0) {
    QV_THROW(Exception("Loading only supported for float waves."));
  }
  const auto samples = readVector<float>("wave");
  wave.floatData.assign(samples.begin(), samples.end());
  node = std::make_shared<qvData<CoreScopeWave>>(true, wave);
}

template <>
void HDF5Loader::initializeNode<CoreSweeperWave>(std::shared_ptr<QvNode>& node) {
  const std::string path = currentGroupPath_ + "/sweeperheader";
  const h5::DatasetInfo info = file_.info(path);
  hsize_t count = 1;
  for (auto d : info.dims) count *= d;
  if (count == 0) {
    QV_THROW(h5::HDF5Exception("Dataset '" + path + "' holds no record"));
  }
  std::vector<SweeperHeaderRecord> records(count);
  const h5::Handle type = sweeperHeaderType();
  file_.read(path, type.get(), records.data());
  const SweeperHeaderRecord& h = records.front();
  CoreSweeperWave wave(static_cast<CoreSweeperWave::ResultType>(h.sampleformat), h.samplecount, h.flags,
                       h.sweepmode, h.bandwidthmode);
  wave.updateTimestamp(load<unsigned long long>("timestamp"));
  const auto resultType = static_cast<CoreSweeperWave::ResultType>(h.sampleformat);
  for (const auto& name : CoreSweeperWave::names(resultType, double{})) {
    wave.insertData(name, readVector<double>(name));
  }
  for (const auto& name : CoreSweeperWave::names(resultType, (unsigned long long){})) {
    const auto values = readVector<unsigned long long>(name);
    wave.insertData(name, std::vector<std::uint64_t>(values.begin(), values.end()));
  }
  node = std::make_shared<qvData<CoreSweeperWave>>(true, wave);
}

std::shared_ptr<QvNode> HDF5Loader::nodeFactory(const std::string& nodeType) {
  std::shared_ptr<QvNode> node;
  if (nodeType == "qvScopeWave") {
    initializeNode<CoreScopeWave>(node);
  } else if (nodeType == "CoreSweeperWave") {
    initializeNode<CoreSweeperWave>(node);
  } else if (nodeType == "CoreDouble") {
    initializeNode<CoreDouble>(node);
  }
  if (!node) {
    QV_THROW(Exception("Unknown node type. Cannot load file."));
  }
  node->setLastChunkHeader(std::make_shared<ChunkHeader>(loadChunkHeader()));
  ContinuousTime continuity{};
  loadContinuousTime(continuity);
  node->setLastContinuousTime(continuity);
  return node;
}

void HDF5Loader::copyNodeToLookup(std::shared_ptr<QvNode> node, std::string nodePath) {
  auto found = tree_.find(nodePath);
  if (found == tree_.end()) {
    tree_.insert(nodePath, node);
    return;
  }
  node->copyTo(found->second, 1);
}

namespace {

// The leading decimal number of the text, 0 when there is none.
double leadingNumber(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

void throwIfFileMayNotBeLoaded(const h5::File& file, const std::string& moduleName, const DeviceType& deviceType) {
  constexpr double lowest = 0.0;
  constexpr double highest = 1.99;
  const double version = leadingNumber(file.readStringAttribute("/", HDF5Constants::KestroHDF5VersionKeyword));
  if (version < lowest || version > highest) {
    QV_THROW(Exception(formatString("Loading supported only for KestroHDF5Version %f to %f", lowest, highest)));
  }
  if (toDeviceFamily(file.readStringAttribute("/", "devicetype")) != deviceType.family()) {
    QV_THROW(Exception("Loading only allowed for same device families"));
  }
  if (file.readStringAttribute("/", "module") != moduleName) {
    QV_THROW(Exception("Loading data from different module."));
  }
}

}  // namespace

std::vector<std::string> loadHDF5file(CoreNodeTree& tree, const std::string& fileName, std::uint64_t timestampBase,
                                      const std::string& moduleName, const std::string& device,
                                      const DeviceType& deviceType) {
  const h5::File file(fileName, h5::File::Mode::readOnly);
  throwIfFileMayNotBeLoaded(file, moduleName, deviceType);
  HDF5Loader loader(file, timestampBase, tree, device);
  loader.walkHDF5BaseGroups();
  std::vector<std::string> paths = loader.loadedPaths();
  for (auto& path : paths) {
    replaceDeviceId(path, device);
  }
  return paths;
}

}  // namespace vornak
