#include "qvInterface/qvCore/files/hdf5/HDF5Loader.hpp"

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
#include "logging/log_record.hpp"
#include "nodes/common/node_path_strings.hpp"
#include "qvInterface/qvCore/files/hdf5/HDF5Interface.hpp"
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

// How many elements a dataset holds: the product of its dimensions.
hsize_t elementCount(const h5::DatasetInfo& info) {
  hsize_t count = 1;
  for (auto d : info.dims) count *= d;
  return count;
}

// How many records a header dataset holds; one at least, as its first describes the node.
hsize_t headerRecordCount(const h5::File& file, const std::string& path) {
  const hsize_t count = elementCount(file.info(path));
  if (count == 0) {
    QV_THROW(h5::HDF5Exception("Dataset '" + path + "' holds no record"));
  }
  return count;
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
  const hsize_t count = headerRecordCount(file_, path);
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
  const hsize_t count = elementCount(info);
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
  const hsize_t count = headerRecordCount(file_, path);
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
