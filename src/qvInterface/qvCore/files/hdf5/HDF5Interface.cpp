/*
 * Saves a tree of nodes as HDF5 files, one group per chunk group or one file per chunk group,
 * depending on the structure chosen. HDF5Interface::save first sends a visitor without a creator
 * over the nodes to collect the creation times of their chunks, and numbers the distinct times. It
 * then opens a file for each number and sends a second visitor over the same nodes, which picks
 * the chunks belonging to that number and hands them to the shared HDF5FileCreator. Samples reach
 * the file as columns gathered straight from memory, while waves, vectors and texts go through
 * field maps of one element type each. The creator carries state between these steps: its counters
 * decide the path, and its streaming and groupNumbered flags must be set before a node is written.
 * It has to join a SaveTransaction before it opens a file, and the save is committed after the
 * last file is closed.
 */
#include "qvInterface/qvCore/files/hdf5/HDF5Interface.hpp"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <span>
#include <string_view>
#include <tuple>

#include <boost/filesystem.hpp>

#include "build_info.hpp"
#include "device/common/device_family.hpp"
#include "foundation/never_destroyed.hpp"
#include "logging/log_record.hpp"
#include "nodes/paths_and_props/node_path_strings.hpp"
#include "qvInterface/qvCore/files/common/SaveTransaction.hpp"
#include "qvInterface/qvCore/files/hdf5/HDF5Records.hpp"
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
const std::string& KestroReleaseValue = neverDestroyed<std::string>(versionPart(2));
const std::string& KestroVersionValue = neverDestroyed<std::string>(versionPart(3));
}  // namespace HDF5Constants

namespace {

// The local time now in asctime form, without its newline; reentrant, since writers of
// different modules construct at the same time.
std::string creationDate() {
  const std::time_t now = std::time(nullptr);
  struct tm local {};
  // asctime_r needs room for at least 26 characters and ends its text with a newline. When either
  // call fails, the date is the empty string rather than an error, so a save does not depend on
  // the clock.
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

// For these types getDataAsMap reads data.front() alone; writeChunk uses this constant to warn
// when a chunk holds more values than that.
template <class T>
inline constexpr bool isFirstValueType = std::is_same_v<T, CoreScopeWave> ||
                                         std::is_same_v<T, CoreSweeperWave> || std::is_same_v<T, CoreVectorData>;

// A plain function pointer, so that lambdas without captures can stand in the field lists handed
// to perSample.
template <class U, class T>
using Getter = U (*)(const T&);

// Builds one vector per field, each as long as `data` and in sample order. With no samples the
// names are still in the map, with empty vectors, so the map itself is not empty.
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

// Recovers the class from a pointer to member, so that gatherMember needs only the member as its
// template argument. The primary template has no definition: anything other than a pointer to
// member fails to compile.
template <class M>
struct MemberOf;
template <class C, class V>
struct MemberOf<V C::*> {
  using Class = C;
};

// Copies one member of `count` samples, converted to U, into `out`: an inlined loop per member,
// so that the columns of a block of samples are taken apart while the block is in the cache.
template <class U, auto member>
void gatherMember(const void* samples, std::size_t count, void* out) {
  using T = typename MemberOf<decltype(member)>::Class;
  // Nothing checks the untyped pointers: `samples` must point to `count` objects of the member's
  // own class, and `out` must have room for `count` values of U.
  const T* from = static_cast<const T*>(samples);
  U* to = static_cast<U*>(out);
  for (std::size_t i = 0; i < count; ++i) {
    to[i] = static_cast<U>(from[i].*member);
  }
}

// A dataset's name and the loop that fills it. The loop's signature names no types, so columns of
// different classes and element types can share one list.
struct ColumnDefinition {
  const char* name;
  HDF5FileCreator::Gather gather;
};

template <class U, auto member>
ColumnDefinition columnOf(const char* name) {
  return {name, &gatherMember<U, member>};
}

// The numeric datasets of element type U of a sample type's chunk, listed in name order: the
// order in which a field map holds them.
template <class T, class U>
std::vector<ColumnDefinition> sampleColumns() {
  using ull = unsigned long long;
  // Combinations without a branch fall through to the empty list at the end, so callers may ask
  // for any element type. A CoreString, for instance, has its timestamp here, while its text comes
  // from getDataAsMap as strings. A new column must be put in its place by name;
  // writeChunkForAllTypes asserts the order.
  if constexpr (std::is_same_v<T, CoreDemodSample>) {
    using S = CoreDemodSample;
    if constexpr (std::is_same_v<U, double>) {
      return {columnOf<U, &S::auxin0>("auxin0"), columnOf<U, &S::auxin1>("auxin1"),
              columnOf<U, &S::frequency>("frequency"), columnOf<U, &S::phase>("phase"), columnOf<U, &S::x>("x"),
              columnOf<U, &S::y>("y")};
    } else if constexpr (std::is_same_v<U, ull>) {
      return {columnOf<U, &S::dio>("dio"), columnOf<U, &S::timestamp>("timestamp"),
              columnOf<U, &S::trigger>("trigger")};
    }
  } else if constexpr (std::is_same_v<T, CoreString>) {
    if constexpr (std::is_same_v<U, ull>) {
      return {columnOf<U, &T::timestamp>("timestamp")};
    }
  } else if constexpr (std::is_same_v<T, CoreInteger>) {
    if constexpr (std::is_same_v<U, long long>) {
      return {columnOf<U, &T::value>("value")};
    } else if constexpr (std::is_same_v<U, ull>) {
      return {columnOf<U, &T::timestamp>("timestamp")};
    }
  } else if constexpr (std::is_same_v<T, CoreDouble>) {
    if constexpr (std::is_same_v<U, double>) {
      return {columnOf<U, &T::value>("value")};
    } else if constexpr (std::is_same_v<U, ull>) {
      return {columnOf<U, &T::timestamp>("timestamp")};
    }
  } else if constexpr (std::is_same_v<T, CoreImpedanceSample>) {
    using S = CoreImpedanceSample;
    if constexpr (std::is_same_v<U, double>) {
      return {columnOf<U, &S::bias>("bias"),     columnOf<U, &S::drive>("drive"),
              columnOf<U, &S::frequency>("frequency"), columnOf<U, &S::imagz>("imagz"),
              columnOf<U, &S::param0>("param0"), columnOf<U, &S::param1>("param1"),
              columnOf<U, &S::phase>("phase"),   columnOf<U, &S::realz>("realz")};
    } else if constexpr (std::is_same_v<U, unsigned int>) {
      // The element type chosen here is the type of the dataset in the file, and gatherMember
      // converts to it. "trigger" is an unsigned int for impedance samples but an unsigned long
      // long for demodulator samples, so the same name has two types in files.
      return {columnOf<U, &S::flags>("flags"), columnOf<U, &S::trigger>("trigger")};
    } else if constexpr (std::is_same_v<U, ull>) {
      return {columnOf<U, &S::timestamp>("timestamp")};
    }
  }
  return {};
}

// The columns of element type U as a field map (for single values).
template <class T, class U>
FieldMap<U> columnMap(const std::vector<T>& data) {
  FieldMap<U> map;
  for (const auto& column : sampleColumns<T, U>()) {
    auto& values = map[column.name];
    // The vector gets its full length first, because gather writes through a raw pointer and
    // cannot grow it.
    values.resize(data.size());
    column.gather(data.data(), data.size(), values.data());
  }
  return map;
}

template <class U, class Range>
std::vector<U> valuesOf(const Range& range) {
  return std::vector<U>(std::begin(range), std::end(range));
}

// U is the element type in the file and S the one asked of the wave. An empty span leaves "wave"
// out of the map, so that no dataset is made for an element type without samples.
template <class U, class S>
void addWave(FieldMap<U>& map, const CoreScopeWave& wave) {
  const std::span<const S> samples = detail::sampleSource<S>(wave);
  if (!samples.empty()) {
    map["wave"] = std::vector<U>(samples.begin(), samples.end());
  }
}

// Sorts the fields of one scope wave by their element type in the file. Single numbers become
// vectors of one element and are stored as datasets of length 1. An element type without a branch
// gives an empty map, which the caller skips.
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
    // The names on the left are those in the file and can differ from the member's: channelCount
    // is stored as "enabledchannels" and, further down, blockStartTimestamp as
    // "firstsampletimestamp".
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

// The number that CoreVectorData::elementType() has for U, or -1 for types such as short or
// std::string that are not matched to a vector. These numbers must stay in step with that
// enumeration, because getVectorDataAsMap interprets the raw bytes by them.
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

// Gives an entry only for the U that matches the vector's own element type. As a chunk write asks
// for one type after another, a vector therefore ends up in at most one dataset. A vector with a
// matching type but no bytes still gives the name, with no elements.
template <class U>
FieldMap<U> getVectorDataAsMap(const CoreVectorData& vector) {
  FieldMap<U> map;
  if constexpr (vectorCode<U>() >= 0) {
    if (static_cast<int>(vector.elementType()) == vectorCode<U>()) {
      std::vector<U> values;
      if (const auto& bytes = vector.vectorData()) {
        // Counts whole elements only: 10 bytes read as unsigned int give 2 values, and the last 2
        // bytes are left out.
        values.resize(bytes->size() / sizeof(U));
        // An empty vector may have a null data pointer, which memcpy must not be given even for a
        // length of 0.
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
  // This case has to come before the general one for samples: CoreString is a sample type too, but
  // sampleColumns knows no text column, so its values would be dropped.
  if constexpr (std::is_same_v<T, CoreString> && std::is_same_v<U, std::string>) {
    return perSample<std::string, T>(data, {{"value", [](const T& s) { return s.value; }}});
  } else if constexpr (isSampleType<T>) {
    return columnMap<T, U>(data);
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
        // Copied element by element, because a vector of another 64-bit integer type does not
        // convert to a vector of unsigned long long, even where both have the same width.
        FieldMap<ull> map;
        for (const auto& [name, values] : wave.uint64Signals()) {
          map[name] = std::vector<ull>(values.begin(), values.end());
        }
        // Set after the signals, so the wave's own timestamp replaces a signal of that name.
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

// The text stored as the "nodetype" attribute, so a changed spelling changes the files. For types
// not listed the text is empty, and writeNodeAttributes then writes neither the type nor the time
// base.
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

namespace {

// The chunk length of a streamed dataset, from the length of its first block: at least 100 and
// at most 100000 elements.
hsize_t streamingChunk(hsize_t n) { return std::max<hsize_t>(100, std::min<hsize_t>(n, 100000)); }

// Samples per block written to contiguous datasets: 512 KiB of doubles per column.
constexpr hsize_t kContiguousBlock = 65536;
// Samples taken apart at a time: few enough that they stay in the cache while each column
// reads them.
constexpr hsize_t kGatherSamples = 2048;
// A part is a slice of a block: a full contiguous block of 65536 samples is gathered in 32 parts
// of 2048, and a streamed block of 100 in a single part of 100.
static_assert(kGatherSamples <= kContiguousBlock);

}  // namespace

HDF5FileCreator::HDF5FileCreator(const std::string& directory, const std::string& baseName,
                                 std::uint64_t directoryCounter, const std::string& fileBaseName,
                                 std::uint64_t fileCounter, bool flag, const std::string& moduleName,
                                 const DeviceType& deviceType)
    : SaveFileBase("", directory, baseName, "h5"), hdf5FileBaseName_(fileBaseName) {
  overwrite = flag;
  setDirectoryCounter(directoryCounter);
  this->fileCounter = fileCounter;
  // Put together once per creator, so every file it writes carries the date of its construction
  // and not that of the save.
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

// Worked out anew from the counters at each call. A path obtained before fileCounter or the
// directory counter changes names the earlier file.
std::string HDF5FileCreator::getAbsoluteFilePath() const {
  return directory + "/" + makeSubDirectoryName(subDirectoryBaseName, directoryCounter) + "/" +
         makeFileName(hdf5FileBaseName_, fileCounter, "h5");
}

// A file made by the running save counts as existing even when nothing is at its path yet.
// HDF5Interface::save relies on this to move on from a file it wrote in an earlier pass.
bool HDF5FileCreator::currentFileExists() const {
  const std::string path = getAbsoluteFilePath();
  const SaveTransaction* save = joinedSave();
  return (save != nullptr && save->made(path)) || boost::filesystem::exists(path);
}

// Where the file's content lies at the moment, which during a save need not be its final path. The
// size check before each pass has to look here.
std::string HDF5FileCreator::currentFileLocation() const {
  const std::string path = getAbsoluteFilePath();
  const SaveTransaction* save = joinedSave();
  return save != nullptr ? save->location(path) : path;
}

void HDF5FileCreator::openHDF5File() {
  // Closed explicitly, because close() throws when the remaining data cannot be written. Replacing
  // the file by the move below would drop such a failure silently, as a Handle closes its
  // identifier without reporting.
  file_.close();
  SaveTransaction* save = joinedSave();
  if (save == nullptr) {
    QV_THROW(Exception("The file '" + getAbsoluteFilePath() + "' is written outside a save."));
  }
  const std::string path = getAbsoluteFilePath();
  const std::string place = save->changeInPlace(path);
  // The temporary file a save makes for a new file exists, empty, until the library fills it.
  boost::system::error_code error;
  // An empty file is no HDF5 file and could not be opened as one, so it is created anew. On a
  // later pass of the same save the file has content and is opened instead, which keeps the groups
  // already written. The size is read before `error` is tested, so a failed size query leads to
  // opening.
  const bool fresh = save->made(path) && boost::filesystem::file_size(place, error) == 0 && !error;
  file_ = h5::File(place, fresh ? h5::File::Mode::create : h5::File::Mode::readWriteCreate);
}

// Closes the file when the save is undone, so that the library no longer holds it. The callback
// keeps a plain pointer to this creator, which must therefore outlive the save.
void HDF5FileCreator::keepForRollBack(SaveTransaction& save) {
  save.onRollBack([this] {
    try {
      file_.close();
    } catch (const h5::HDF5Exception& e) {
      // The save's own failure is reported; this one follows from it.
      logging::debug() << "Closing a failed HDF5 file: " << e.what();
    }
  });
}

// Writes each field of the map as one dataset in the group. When streaming, the first write of a
// name creates an extensible dataset and later ones append to it, always in one dimension. `rows`
// has an effect only when not streaming.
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
  // Cuts the values into rows of equal length: 12 values with 3 rows give the dimensions {3, 4}.
  // The length should be a multiple of `rows`, since the division drops a remainder; writeChunk
  // falls back to one row otherwise. A grid fails if the dataset exists, while dump overwrites one
  // of the same length.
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
  // The first block fixes the chunk length for the life of the dataset: 50 values give 100, 5000
  // give 5000 and 250000 give 100000.
  const hsize_t chunk = streamingChunk(n);
  const h5::Handle type = h5::typeOf<T>();
  // The temporary Buffer lives until the call has returned, which matters for strings, where it
  // owns the array of pointers being written.
  file_.createExtensible(path, type.get(), n, chunk, h5::Buffer<T>(values).data());
}

template <class T>
void HDF5FileCreator::appendDataToExistingDataSet(const std::string& path, const std::vector<T>& values) {
  const h5::Handle type = h5::typeOf<T>();
  file_.append(path, type.get(), values.size(), h5::Buffer<T>(values).data());
}

// Works in two stages: each column's dataset is first created, opened or extended, then the
// samples are walked once in blocks and every column takes its values from each block. `samples`
// must hold `count` objects of `sampleSize` bytes, and a column's width must be the size of the
// values its gather function writes.
void HDF5FileCreator::writeSampleColumns(const std::string& groupPath, const void* samples, std::size_t sampleSize,
                                         std::size_t count, const std::vector<SampleColumn>& columns,
                                         unsigned long rows) {
  file_.createGroups(groupPath);
  // One column's dataset and the range this call fills: `count` elements from element `first` on.
  // targets[k] belongs to columns[k] throughout.
  struct Target {
    std::string path;
    h5::Handle dataset;
    std::vector<hsize_t> dims;
    hsize_t first = 0;
    hsize_t count = 0;
    hsize_t chunk = 0;  // 0: contiguous
  };
  const hsize_t n = count;
  std::vector<Target> targets;
  bool flush = false;
  for (const auto& column : columns) {
    Target t{groupPath + "/" + column.name, {}, {}, 0, n, 0};
    if (!streaming && rows > 1) {
      t.dims = {rows, n / rows};
      t.count = t.dims[0] * t.dims[1];
      t.dataset = file_.createDataset(t.path, column.type.get(), t.dims);
    } else if (!streaming) {
      t.dims = {n};
      t.dataset = file_.overwritable(t.path, column.type.get(), n);
      // One flush after all columns takes the place of the one File::dump makes after each
      // dataset.
      flush = true;
    } else if (file_.exist(t.path)) {
      t.dataset = file_.openDataset(t.path);
      // extend returns the old length: appending 300 samples to a dataset of 250 gives first 250
      // and dims {550}.
      t.first = file_.extend(t.dataset, t.path, n);
      t.dims = {t.first + n};
      // The chunk length comes from the file, as it was fixed by the first block ever written and
      // not by the present one. A value of 0 sends the column through writeRange.
      const auto chunkDims = file_.info(t.path).chunkDims;
      t.chunk = chunkDims.size() == 1 ? chunkDims[0] : 0;
    } else {
      t.chunk = streamingChunk(n);
      t.dims = {n};
      t.dataset = file_.createDataset(t.path, column.type.get(), t.dims, {H5S_UNLIMITED}, t.chunk);
    }
    targets.push_back(std::move(t));
  }
  hsize_t total = 0;
  for (const auto& t : targets) {
    total = std::max(total, t.count);
  }
  // Also covers an empty list of columns, so that targets.front() below has an element to refer
  // to. Datasets may have been created with length 0 by now, hence the flush.
  if (total == 0) {
    if (flush) {
      file_.flush();
    }
    return;
  }
  // Blocks of samples end on the chunk boundaries of the first dataset, so that each write of a
  // streamed dataset fills whole chunks; contiguous datasets take kContiguousBlock samples.
  const Target& lead = targets.front();
  const hsize_t block = lead.chunk > 0 ? lead.chunk : kContiguousBlock;
  // A chunk written whole needs room for all of it; a contiguous dataset's block no more than
  // the samples.
  const hsize_t capacity = lead.chunk > 0 ? block : std::min(total, block);
  std::vector<std::unique_ptr<char[]>> buffers;
  for (const auto& column : columns) {
    buffers.push_back(std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(capacity) * column.width));
  }
  const char* base = static_cast<const char*>(samples);
  for (hsize_t start = 0; start < total;) {
    // The first block only fills up the chunk an earlier write left unfinished. With 250 old
    // elements, chunks of 100 and 300 new samples, the lengths are 50, 100, 100 and 50, so that
    // the second block starts at element 300.
    const hsize_t length = std::min(total - start, block - (lead.first + start) % block);
    // Taken apart in parts that stay in the cache while each column reads them: the samples
    // are read from memory once for all columns.
    for (hsize_t part = 0; part < length; part += kGatherSamples) {
      const hsize_t m = std::min(kGatherSamples, length - part);
      const char* from = base + (start + part) * sampleSize;
      for (std::size_t k = 0; k < columns.size(); ++k) {
        // Each part lands behind the one before it in the column's buffer: for a width of 8 the
        // second part starts at byte 2048 * 8 = 16384.
        columns[k].gather(from, m, buffers[k].get() + part * columns[k].width);
      }
    }
    for (std::size_t k = 0; k < columns.size(); ++k) {
      const Target& t = targets[k];
      // The counts are unsigned, so the subtraction below would wrap to a huge number for a column
      // that is already complete.
      if (start >= t.count) {
        continue;
      }
      const hsize_t position = t.first + start;
      const hsize_t values = std::min(length, t.count - start);
      // Continuing with 250 old and 300 new elements in chunks of 100: the 50 values at 250 go
      // through writeRange, because their chunk already holds data. Those at 300 and 400 are whole
      // chunks, and the 50 at 500 reach the end of the data, so all three are stored directly.
      // Contiguous datasets have chunk 0, which does not equal `block`, and take the other branch.
      if (t.chunk == block && position % block == 0 && (values == block || start + values == t.count)) {
        // A chunk no earlier write touched, filled up to its end or to the dataset's: stored as
        // it is, its tail beyond the data holding the fill value (zero) as the library's own
        // write would leave it, without the library's copy through its chunk cache.
        std::memset(buffers[k].get() + values * columns[k].width, 0, (block - values) * columns[k].width);
        h5::writeChunk(t.dataset, t.path, position, block * columns[k].width, buffers[k].get());
      } else {
        h5::writeRange(t.dataset, t.path, columns[k].type.get(), t.dims, position, values, buffers[k].get());
      }
    }
    start += length;
  }
  if (flush) {
    file_.flush();
  }
}

// Stores one record next to the data of a chunk. A header already in the group is kept. Data loss,
// rate change, smallest delta and trigger come from `continuity`, everything else from the header.
void HDF5FileCreator::writeChunkHeader(const std::shared_ptr<ChunkHeader>& header, const ContinuousTime& continuity,
                                       const std::string& groupPath) {
  const std::string path = groupPath + "/chunkheader";
  if (file_.exist(path)) {
    return;
  }
  // A missing header is written with the values of a default ChunkHeader. `blank` must live as
  // long as `h`, which may refer to it.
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
  // The record borrows the characters of h.name, so the header must stay unchanged until
  // createAndWrite below has returned.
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
  // Streamed sweeps come here again with each chunk written to the group; the header of the first
  // one stays.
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
  // "nodetype" stands for both attributes: where it is present, the time base is taken to be there
  // too and is not updated.
  if (nodeType.empty() || file_.hasAttribute(groupPath, "nodetype")) {
    return;
  }
  file_.writeStringAttribute(groupPath, "nodetype", nodeType);
  file_.writeDoubleAttribute(groupPath, "timebase", timeBase);
}

void HDF5FileCreator::writeFileAttributes() {
  for (const auto& [key, value] : fileAttributes_) {
    // A file that is added to keeps the attributes of its first save, including its creation date
    // and version.
    if (!file_.hasAttribute("/", key)) {
      file_.writeStringAttribute("/", key, value);
    }
  }
}

// ---- HDF5CoreNodeVisitor -----------------------------------------------------------------------

HDF5CoreNodeVisitor::HDF5CoreNodeVisitor(std::string nodePath, std::shared_ptr<HDF5FileCreator> creator)
    : nodePath_(std::move(nodePath)), creator_(std::move(creator)), structureOnly_(!creator_) {}

// Selects what the next visit writes. The index map is kept as a pointer and must outlive the
// visit; without one, chunked nodes write nothing. Despite its name, `groupNumberBase` is the
// finished group number of the pass, as HDF5Interface::save passes i + groupOffset_, and `index`
// is not added to it.
void HDF5CoreNodeVisitor::setPass(const IndexMap* groupIndices, std::uint64_t index, std::uint64_t groupNumberBase,
                                  std::uint64_t lastIndex) {
  groupIndices_ = groupIndices;
  index_ = index;
  groupNumberBase_ = groupNumberBase;
  lastIndex_ = lastIndex;
}

void HDF5CoreNodeVisitor::addNodeChunkStructure(IndexMap& structure) const {
  // A node on which writeChunks did not run in structure mode leaves no entry, so the later passes
  // find no index for its path.
  if (recorded_) {
    structure.emplace(nodePath_, timestamps_);
  }
}

template <class T>
void HDF5CoreNodeVisitor::writeChunks(const qvData<T>& node) {
  // Without a creator nothing is written. One creation time is noted per chunk, in the chunks'
  // order, with 0 for a chunk without a header. A streamed node notes a single 0, whatever the
  // number of its chunks.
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
  // The creator is shared by all nodes, and a tree can mix both kinds, so the flag is set again
  // for each node.
  creator_->streaming = !node.isChunked();
  std::vector<const qvDataChunk<T>*> selected;
  if (node.isChunked()) {
    const auto found = groupIndices_ ? groupIndices_->find(nodePath_) : IndexMap::const_iterator{};
    if (!groupIndices_ || found == groupIndices_->end()) {
      return;
    }
    const auto& indices = found->second;
    // The list has one index per chunk, in chunk order, so a position in it is also the chunk's
    // position in the node. With the list {1, 2}, pass 0 finds nothing and pass 2 finds position
    // 1, the second chunk. This holds only while the node's chunks stay the same between the
    // structure visit and this one.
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
      // With 5 chunks and lastIndex_ 1, pass 0 takes chunk 0 and pass 1 takes chunks 1 to 4, which
      // are appended to the same datasets.
      if (position == index_ || (index_ == lastIndex_ && position > index_)) {
        selected.push_back(chunk.get());
      }
      ++position;
    }
  }
  // With one file per chunk group, the file tells the groups apart and the data are in group 000.
  // The number has at least three digits: 7 gives "/007" and 1234 gives "/1234". The node path is
  // attached as it is and must bring its own leading slash.
  const std::uint64_t groupNumber = creator_->groupNumbered ? groupNumberBase_ : 0;
  const std::string groupPath = formatString("/%03llu", static_cast<unsigned long long>(groupNumber)) + nodePath_;
  for (const auto* chunk : selected) {
    writeChunk(node, *chunk, groupPath);
  }
}

template <class T, class Chunk>
void HDF5CoreNodeVisitor::writeChunk(const qvData<T>& node, const Chunk& chunk, const std::string& groupPath) {
  // A chunk without data leaves the node's last known value in the file instead. Headers and
  // attributes are not written in this case.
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
    // 10 values on 3 rows would make a 3 by 3 grid and lose one value; as a single row all 10 are
    // kept.
    if (rows > 1 && chunk.data.size() % rows != 0) {
      logging::warning() << "A chunk of " << nodePath_ << " holds " << chunk.data.size()
                         << " values, no multiple of its " << rows << " grid rows; it is stored as one row.";
      rows = 1;
    }
  } else {
    // Header fields, waves and vectors are never shaped by the grid.
    rows = 1;
  }
  // The data go first, because this call creates the group, and the attributes written below need
  // an existing object to be attached to.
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
  if constexpr (isSampleType<T>) {
    // The numeric fields of samples go straight from the chunk to their datasets, in the order
    // of the element types and, within one, of their names; texts follow, as field maps.
    std::vector<HDF5FileCreator::SampleColumn> columns;
    forChunkTypes([&](auto tag) {
      using U = decltype(tag);
      const auto definitions = sampleColumns<T, U>();
      assert(std::is_sorted(definitions.begin(), definitions.end(),
                            [](const ColumnDefinition& a, const ColumnDefinition& b) {
                              return std::string_view(a.name) < std::string_view(b.name);
                            }));
      for (const auto& definition : definitions) {
        // Texts and complex numbers have no sample columns; the test keeps this body from being
        // compiled for them.
        if constexpr (std::is_arithmetic_v<U>) {
          columns.push_back({definition.name, h5::typeOf<U>(), sizeof(U), definition.gather});
        }
      }
    });
    creator_->writeSampleColumns(groupPath, chunk.data.data(), sizeof(T), chunk.data.size(), columns, rows);
    // Of the sample types only CoreString gives a text map here; the others have no string column
    // and skip the write.
    const FieldMap<std::string> texts = getDataAsMap<T, std::string>(chunk.data);
    if (!texts.empty()) {
      creator_->writeDataToFile<std::string>(groupPath, texts, rows);
    }
  } else {
    forChunkTypes([&](auto tag) {
      using U = decltype(tag);
      const FieldMap<U> map = getDataAsMap<T, U>(chunk.data);
      // Most element types have nothing to store for a given wave or vector, and an empty map must
      // not lead to a write.
      if (!map.empty()) {
        creator_->writeDataToFile<U>(groupPath, map, rows);
      }
    });
  }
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
  // The last value is treated as a chunk of one sample, so the same field maps serve both kinds of
  // write.
  const std::vector<T> one{node.getLast()};
  const FieldMap<U> map = getDataAsMap<T, U>(one);
  // Only the first name of the map is looked up, and it stands for the whole map: once it is in
  // the file, the remaining fields of this element type are skipped too.
  if (map.empty() || creator_->file().exist(groupPath + "/" + map.begin()->first)) {
    return;
  }
  // Filters out the names this call has already written and marks the rest as written in the same
  // step, so each result has to be written by the caller. For an impedance sample the double pass
  // writes the timestamp along with its values; the unsigned int pass then finds it taken and
  // writes only its own two fields.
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
      // The entry, if there is one, is the vector itself and not a timestamp; when it has just
      // been written, the filter below removes it.
      timestamps = getVectorDataAsMap<ull>(one.front());
    } else {
      timestamps = getDataAsMap<T, ull>(one);
    }
    if (const auto left = unwritten(timestamps); !left.empty()) {
      creator_->writeDataToFile<ull>(groupPath, left, 1);
    }
  } else if (map.size() > 1) {
    // A map with the timestamp alone writes nothing. For a CoreDouble, the pass for double writes
    // "value" and adds the timestamp; the pass for unsigned long long has nothing of its own to
    // contribute.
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
  // With one file per chunk group the offset sets the first file number; otherwise files count
  // from 0 and the offset goes into the group numbers. The members are passed because the
  // parameters have been moved from.
  creator_ = std::make_shared<HDF5FileCreator>(directory_, baseName_, directoryCounter_, baseName_,
                                               structure_ != 0 ? groupOffset_ : 0, autosave_, moduleName_,
                                               deviceType_);
}

// Returns the number of chunk groups written, or 0 when no node has anything to save. For example,
// nodes with creation times {10, 30} and {20, 30} give the groups 10, 20 and 30, the index lists
// {0, 2} and {1, 2}, three passes and the result 3.
std::uint64_t HDF5Interface::save(const CoreNodeTree& saved) {
  const CoreNodeTree tree = savedNodes(saved);
  makeSaveFolder((boost::filesystem::path(directory_) / makeSubDirectoryName(baseName_, directoryCounter_)).string());
  HDF5CoreNodeVisitor::IndexMap structure;
  for (const auto& [path, node] : tree) {
    // Without a creator the visitor only records creation times.
    HDF5CoreNodeVisitor visitor(path, nullptr);
    node->accept(visitor);
    visitor.addNodeChunkStructure(structure);
  }
  std::vector<std::uint64_t> groups;
  for (const auto& [path, stamps] : structure) {
    for (auto stamp : stamps) {
      // A time of 0 marks a streamed node or a chunk without a header and does not form a group of
      // its own.
      if (stamp != 0) {
        groups.push_back(stamp);
      }
    }
  }
  // Sorting brings equal times together, which std::unique needs to remove them, and allows the
  // binary search below. The position in this list is the index of the chunk group.
  std::sort(groups.begin(), groups.end());
  groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
  HDF5CoreNodeVisitor::IndexMap indices;
  bool any = false;
  std::uint64_t last = 0;
  for (const auto& [path, stamps] : structure) {
    auto& list = indices[path];
    for (auto stamp : stamps) {
      const auto found = std::lower_bound(groups.begin(), groups.end(), stamp);
      // Times of 0 get the index just behind the real groups. With three groups, a streamed node
      // therefore has the list {3} and raises the number of passes to four.
      list.push_back(stamp != 0 && found != groups.end() && *found == stamp
                         ? static_cast<std::uint64_t>(found - groups.begin())
                         : groups.size());
    }
    // A chunked node without chunks has no chunk group and takes no part.
    if (!list.empty()) {
      // list.back() stands for the node's highest index, which holds when its chunks are in order
      // of creation.
      last = any ? std::max(last, list.back()) : list.back();
      any = true;
    }
  }
  if (!any) {
    return 0;
  }
  // One transaction spans all passes, and openHDF5File throws unless the creator has joined it. An
  // exception from any pass leaves the function before the commit.
  SaveTransaction save;
  creator_->joinSave(save);
  for (std::uint64_t i = 0; i <= last; ++i) {
    creator_->setDirectoryCounter(directoryCounter_);
    // With one file per chunk group, a file already at the current number moves the counter on by
    // one. Without autosave this is also what separates the passes: pass 0 writes file 0, and pass
    // 1 finds it made and takes file 1.
    if (structure_ == 1 && creator_->currentFileExists()) {
      ++creator_->fileCounter;
    }
    creator_->groupNumbered = structure_ == 0;
    const std::string location = creator_->currentFileLocation();
    boost::system::error_code error;
    // A missing file is no regular file, so its size is not asked for. If the size query itself
    // fails it returns the largest possible number, which the test of `error` keeps from counting
    // as a full file.
    if (boost::filesystem::is_regular_file(location, error) &&
        boost::filesystem::file_size(location, error) > maxFileSize && !error) {
      ++creator_->fileCounter;
    }
    try {
      creator_->openHDF5File();
      for (const auto& [nodePath, node] : tree) {
        HDF5CoreNodeVisitor visitor(nodePath, creator_);
        visitor.setPass(&indices, i, i + groupOffset_, last);
        node->accept(visitor);
      }
      // Closed inside the try block, because data the library still holds are written here and a
      // full disk may first show up at this point.
      creator_->closeHDF5File();
    } catch (const h5::HDF5Exception& e) {
      // One plain reason naming the file, as every writer gives; the library's stack is for
      // whoever reads the log.
      logging::debug() << "The HDF5 library's errors of the failed save: " << e.what();
      // The system's own words are preferred, such as "File too large"; without them the summary
      // tells which step failed. The message names the final path, not the place the save was
      // writing to.
      const std::string& reason = e.reason().empty() ? e.summary() : e.reason();
      QV_THROW(h5::HDF5Exception("Could not write file '" + creator_->getAbsoluteFilePath() + "': " + reason + "."));
    }
    if (autosave_ && structure_ == 1) {
      // With autosave the counter moves on right after the pass, so that it already stands at a
      // new number when the next pass or the next save begins.
      ++creator_->fileCounter;
    }
  }
  // Reached only after every pass has closed its file without an error.
  save.commit();
  return last + 1;
}

// Adds up all files below the save folder, whatever their type or origin. If the folder is missing
// or a file disappears during the walk, the library throws and the result is 0, which a caller
// cannot tell from an empty folder.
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

}  // namespace vornak
