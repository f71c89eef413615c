/*
 * Loads a saved HDF5 file into a node tree and refuses the file when its claims about sizes, links
 * or nesting do not hold up. The root attributes are compared with the caller's module and device
 * family first; then the groups are walked, and a group carrying a "nodetype" attribute becomes a
 * node. For such a group the chunk header record is read into members of the loader, the datasets
 * of its type are read by name, and the finished node joins the tree under its path without the
 * base group. Identities seen, file bytes read and memory charged add up over the whole walk, so
 * one loader object serves one load. Nodes enter the tree as they are read: a failure halfway is
 * thrown with the earlier nodes already in it.
 */
#include "qvInterface/qvCore/files/hdf5/HDF5Loader.hpp"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <memory>
#include <span>
#include <string_view>
#include <tuple>

#include <boost/filesystem.hpp>

#include "build_info.hpp"
#include "device/common/device_family.hpp"
#include "logging/log_record.hpp"
#include "nodes/paths_and_props/node_path_strings.hpp"
#include "qvInterface/qvCore/files/hdf5/HDF5Interface.hpp"
#include "qvInterface/qvCore/files/common/LoadBudget.hpp"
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

// Holds references to the file and the tree, so both must outlive it. The methods that read a node
// take no path: they work on currentGroupPath_, and the header methods on record_ and recordName_.
// loadDataIntoLookup has to set these in that order before a node is built.
class HDF5Loader {
public:
  HDF5Loader(const h5::File& file, std::uint64_t timestampBase, CoreNodeTree& tree, std::string device)
      : file_(file), timestampBase_(timestampBase), tree_(tree), device_(std::move(device)) {}

  void walkHDF5BaseGroups();
  void walkHDF5file(const std::string& groupPath, std::size_t depth);
  const std::vector<std::string>& loadedPaths() const { return loadedPaths_; }

  // Base groups walked by every load of the process.
  static inline std::atomic<std::uint32_t> counter_i{0};

private:
  void loadDataIntoLookup();
  std::shared_ptr<QvNode> nodeFactory(const std::string& nodeType);
  template <class T>
  void initializeNode(std::shared_ptr<QvNode>& node);
  // Reads the node group's "chunkheader" record, once for the group.
  void readChunkHeaderRecord();
  ChunkHeader loadChunkHeader();
  void loadContinuousTime(ContinuousTime& continuity);
  // Refuses a group reached through anything but a hard link, seen before, or nested deeper
  // than kMaxGroupDepth; `path` is a group `depth` levels below the root.
  void enterGroup(const std::string& path, std::size_t depth);
  [[noreturn]] void refuse(const std::string& what) const;
  // The elements of a dataset, refused when the file cannot hold them.
  hsize_t checkedCount(const std::string& path, const h5::DatasetInfo& info) const;
  // Before a dataset is read: refuses one that another link reached already, and data that the
  // datasets read so far would keep in more bytes than the file holds. Returns the bytes of one
  // chunk that the library holds while it reads (0 for data not in chunks), charged to the
  // budget; the caller gives them back after the read.
  std::uint64_t enterDataset(const std::string& path, const h5::DatasetInfo& info);
  template <class T>
  std::vector<T> readVector(const std::string& name, std::vector<hsize_t>* dims = nullptr);
  template <class T>
  T load(const std::string& name);
  template <class T>
  std::array<T, 4> loadScopeArray(const std::string& name);
  void copyNodeToLookup(std::shared_ptr<QvNode> node, std::string nodePath);

  const h5::File& file_;
  // Keyed by the object, not by its path, because hard links can give one object several paths.
  // The value is the path that reached it first, kept for the failure message.
  std::map<h5::ObjectIdentity, std::string> groupsSeen_;
  // Unlike a group, a dataset may be entered again under the same path; a second path to it is
  // refused.
  std::map<h5::ObjectIdentity, std::string> datasetsSeen_;
  // Bytes of the file that the datasets read so far keep their data in.
  hsize_t storedRead_ = 0;
  // Memory held by the loaded nodes stays charged to the end of the load; buffers that go away
  // earlier are given back by the code that drops them.
  LoadBudget budget_;
  // The record of the node group being read, overwritten by the next one. Its name pointer is
  // null; the text is in recordName_.
  ChunkHeaderRecord record_{};
  std::string recordName_;
  std::string currentGroupPath_;
  std::uint64_t timestampBase_;
  // Node paths in the order first met, each once, still with the device id found in the file.
  std::vector<std::string> loadedPaths_;
  CoreNodeTree& tree_;
  std::string device_;
};

namespace {

// Group levels below the root, base groups included: a node path of the writer takes a few.
constexpr std::size_t kMaxGroupDepth = 32;
// What a loaded node holds besides its samples: the node, its chunk and chunk header, its path
// in the tree and in the list of loaded paths.
constexpr std::uint64_t kLoadedNodeBytes = 1024;
// Deflate gives at most about 1032 bytes for one byte it stores: a filtered dataset claiming
// more than that for its storage claims data the file does not hold.
constexpr hsize_t kMaxFilterRatio = 1032;

[[noreturn]] void dataOutsideNodes() { QV_THROW(Exception("Cannot load file, found data outside of nodes.")); }

// The group's members, or the failure for data where only groups may be.
std::vector<std::string> listGroup(const h5::File& file, const std::string& path) {
  if (!file.isGroup(path)) {
    dataOutsideNodes();
  }
  return file.list(path);
}

}  // namespace

void HDF5Loader::refuse(const std::string& what) const { QV_THROW(Exception(what)); }

// The checks run from the link to the object. Hard links alone can still make a group its own
// descendant, so a group already seen is refused too; without that the walk could go round in a
// circle until the depth limit.
void HDF5Loader::enterGroup(const std::string& path, std::size_t depth) {
  // The link itself is examined first, since HDF5 follows soft and external links when it opens a
  // path and would then describe the target instead.
  const H5L_type_t link = file_.linkType(path);
  if (link != H5L_TYPE_HARD) {
    refuse(path + " is a " + (link == H5L_TYPE_SOFT ? "soft" : link == H5L_TYPE_EXTERNAL ? "external" : "user-defined") +
           " link; only groups and datasets of the file load.");
  }
  // The list is dropped; the call is made for its failure when the path is no group.
  listGroup(file_, path);
  // This bounds the recursion of walkHDF5file. A base group such as "/000" has depth 1 and
  // "/000/a/b" has depth 3; depth 32 still loads, 33 does not.
  if (depth > kMaxGroupDepth) {
    refuse("its groups nest deeper than " + std::to_string(kMaxGroupDepth) + " levels at " + path + ".");
  }
  // emplace leaves an existing entry as it is, so seen->second names the path that came first.
  const auto [seen, added] = groupsSeen_.emplace(file_.identity(path), path);
  if (!added) {
    refuse("the group " + path + " is the group " + seen->second + " again.");
  }
}

void HDF5Loader::walkHDF5BaseGroups() {
  // The root counts as seen, so a hard link leading back to it is refused like any other repeat.
  groupsSeen_.emplace(file_.identity("/"), "/");
  for (const auto& name : file_.list("/")) {
    const std::string basePath = "/" + name;
    enterGroup(basePath, 1);
    // Counted before the group's nodes are read, because loadChunkHeader adds the counter to the
    // timestamp base. Nodes of one base group thus share a created timestamp and the next group
    // gets a later one: with base 1000 and a counter starting at 0, the first group gives 1001,
    // the second 1002. The counter is not reset between loads.
    ++counter_i;
    walkHDF5file(basePath, 1);
  }
}

// Until a node group is reached every member has to be a group, or enterGroup throws. A node group
// ends the descent: its datasets are looked up by name, and other members are not visited.
void HDF5Loader::walkHDF5file(const std::string& groupPath, std::size_t depth) {
  for (const auto& name : file_.list(groupPath)) {
    const std::string childPath = groupPath + "/" + name;
    enterGroup(childPath, depth + 1);
    if (file_.hasAttribute(childPath, "nodetype")) {
      currentGroupPath_ = childPath;
      loadDataIntoLookup();
    } else {
      walkHDF5file(childPath, depth + 1);
    }
  }
}

// Run this before memory is allocated for a dataset. A dataset without dimensions counts as one
// element, and a zero dimension makes the count 0. For 8-byte elements with 8000 bytes stored and
// no filter, 1000 elements pass and 1001 are refused; with a filter the limit becomes 8000 * 1032
// / 8 = 1032000 elements.
hsize_t HDF5Loader::checkedCount(const std::string& path, const h5::DatasetInfo& info) const {
  // Data kept elsewhere cannot be measured against the size of this file, which the checks below
  // rely on.
  if (info.externalFiles > 0 || info.layout == H5D_VIRTUAL) {
    refuse("the dataset " + path + " keeps its data in other files.");
  }
  hsize_t count = 1;
  for (auto d : info.dims) {
    // Divides rather than multiplies, as the product would wrap around silently and a huge claim
    // could look small. The test for 0 also keeps the division defined.
    if (d != 0 && count > std::numeric_limits<hsize_t>::max() / d) {
      refuse("the dataset " + path + " claims more elements than can be counted.");
    }
    count *= d;
  }
  // The bytes the file gives the data, within the file itself; compressed, no more than the
  // best ratio of deflate.
  const hsize_t storage = std::min(info.storageBytes, file_.size());
  // The ratio is applied only when the product fits in hsize_t; otherwise the stored bytes
  // themselves are the limit.
  const hsize_t available = info.filters > 0 && storage <= std::numeric_limits<hsize_t>::max() / kMaxFilterRatio
                                ? storage * kMaxFilterRatio
                                : storage;
  // H5Tget_size returns 0 on failure; at least 1 keeps the division below defined.
  const std::size_t elementBytes = std::max<std::size_t>(H5Tget_size(info.type.get()), 1);
  // Comparing with the quotient avoids computing count * elementBytes, which might overflow.
  if (count > available / elementBytes) {
    refuse("the dataset " + path + " claims " + std::to_string(count) + " elements of " +
           std::to_string(elementBytes) + " bytes; the file holds " + std::to_string(storage) + " bytes of it.");
  }
  return count;
}

// Call it once before each read, and release the returned bytes after the read. Reading the same
// path again adds nothing to storedRead_ but charges the chunk anew, since the library needs that
// memory for the read once more.
std::uint64_t HDF5Loader::enterDataset(const std::string& path, const h5::DatasetInfo& info) {
  const auto [seen, added] = datasetsSeen_.emplace(file_.identity(path), path);
  if (!added && seen->second != path) {
    refuse("the dataset " + path + " is the dataset " + seen->second + " again.");
  }
  if (added) {
    // Datasets that each fit the file may still claim the same bytes together. In a file of 10000
    // bytes, datasets storing 6000 and 5000 pass one by one, but the second brings the sum to
    // 11000 and is refused.
    storedRead_ += info.storageBytes;
    if (storedRead_ > file_.size()) {
      refuse("its datasets up to " + path + " keep their data in " + std::to_string(storedRead_) +
             " bytes; the file holds " + std::to_string(file_.size()) + ".");
    }
  }
  if (info.chunkDims.empty()) {
    return 0;
  }
  // The library inflates a chunk whole, however little of it is asked for.
  std::uint64_t chunk = std::max<std::size_t>(H5Tget_size(info.type.get()), 1);
  // Bytes of one chunk, element size times the chunk dimensions: chunks of 1024 doubles take 8192.
  // On overflow the largest value stands in, so that a wrapped, small number is never charged.
  for (auto d : info.chunkDims) {
    if (__builtin_mul_overflow(chunk, std::uint64_t{d}, &chunk)) {
      chunk = std::numeric_limits<std::uint64_t>::max();
      break;
    }
  }
  budget_.charge(chunk, "a chunk of the dataset " + path);
  return chunk;
}

// Builds the node of currentGroupPath_ completely before it is offered to the tree, so a node that
// fails to load does not get in.
void HDF5Loader::loadDataIntoLookup() {
  // Charged before anything of the node is built. The path counts twice, for the tree and for the
  // list of loaded paths.
  budget_.charge(kLoadedNodeBytes + 2 * heapBytes(currentGroupPath_.size()), "the node group " + currentGroupPath_);
  // Cuts off the base group: in "/000/dev/x" the search from position 1 finds the slash at 4,
  // leaving "/dev/x". That slash exists because node groups are looked for only below base groups.
  std::string nodePath = currentGroupPath_.substr(currentGroupPath_.find('/', 1));
  // A node saved in several chunk groups has the same path below each of them and is listed once.
  if (std::find(loadedPaths_.begin(), loadedPaths_.end(), nodePath) == loadedPaths_.end()) {
    loadedPaths_.push_back(nodePath);
  }
  // Done after the path is listed: the tree is keyed by the caller's device, while the list keeps
  // the file's id until the load ends.
  replaceDeviceId(nodePath, device_);
  const std::string nodeType = file_.readStringAttribute(currentGroupPath_, "nodetype");
  // For other types no header is needed, as nodeFactory refuses them; reading it first would hide
  // that failure behind one about the missing dataset.
  if (nodeType == "qvScopeWave" || nodeType == "CoreSweeperWave" || nodeType == "CoreDouble") {
    readChunkHeaderRecord();
  }
  auto node = nodeFactory(nodeType);
  node->setTimeBase(file_.readDoubleAttribute(currentGroupPath_, "timebase"));
  node->setChunked(true);
  copyNodeToLookup(node, nodePath);
}

// Fills record_ and recordName_ for loadChunkHeader and loadContinuousTime. The name has variable
// length, so the library allocates it during the read; it is copied out before the memory is
// reclaimed.
void HDF5Loader::readChunkHeaderRecord() {
  const std::string path = currentGroupPath_ + "/chunkheader";
  // Only the first record describes the node.
  const h5::DatasetInfo info = file_.info(path);
  // An empty dataset has no first record to read.
  if (checkedCount(path, info) == 0) {
    refuse("the dataset " + path + " holds no record.");
  }
  const std::uint64_t chunk = enterDataset(path, info);
  const h5::Handle type = chunkHeaderType();
  ChunkHeaderRecord first{};
  file_.readFirst(path, type.get(), &first);
  budget_.release(chunk);
  recordName_ = first.name ? first.name : "";
  budget_.charge(heapBytes(recordName_.size()), "the name in " + path);
  // The library allocated the name; hand it back.
  const hsize_t n = 1;
  // A space of one element tells the reclaim call that the buffer holds a single record. The type
  // has to be the one used for the read, since it tells where the allocated pointer lies.
  h5::Handle space = h5::check(H5Screate_simple(1, &n, nullptr), "Cannot make data space");
  H5Dvlen_reclaim(type.get(), space.get(), H5P_DEFAULT, &first);
  // The string is gone by now; clearing the pointer keeps a dangling one out of record_.
  first.name = nullptr;
  record_ = first;
}

// Builds the header from record_ without touching the file, so it can be called repeatedly for one
// node, as happens for CoreDouble.
ChunkHeader HDF5Loader::loadChunkHeader() {
  const ChunkHeaderRecord& r = record_;
  ChunkHeader header;
  header.systemtime = r.systemtime;
  // The timestamps are made anew from the base and the base group counter; those saved in the file
  // are not used here.
  header.createdtimestamp = timestampBase_ + counter_i;
  header.changedtimestamp = header.createdtimestamp;
  header.flags = r.flags;
  header.moduleflags = r.moduleflags;
  header.chunksizebytes = r.chunksizebytes;
  header.name = "loaded " + recordName_;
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
  const ChunkHeaderRecord& r = record_;
  continuity.dataloss = r.dataloss != 0;
  continuity.mindelta = r.mindelta;
  continuity.ratechange = r.ratechange != 0;
  continuity.trigger = r.trigger;
}

// Checks the claimed size, charges the memory and only then allocates. The charge for the returned
// vector stays after the call: the caller releases it when the vector goes, or leaves it when the
// data lives on in the node. `dims`, if given, receives the shape, since the values come back
// flat.
template <class T>
std::vector<T> HDF5Loader::readVector(const std::string& name, std::vector<hsize_t>* dims) {
  const std::string path = currentGroupPath_ + "/" + name;
  const h5::DatasetInfo info = file_.info(path);
  const hsize_t count = checkedCount(path, info);
  if (dims) {
    *dims = info.dims;
  }
  const std::uint64_t chunk = enterDataset(path, info);
  budget_.charge(heapBytes(count * sizeof(T)), "the dataset " + path);
  std::vector<T> values(count);
  const h5::Handle type = h5::typeOf<T>();
  // An empty dataset gives an empty vector without a read.
  if (count > 0) {
    file_.read(path, type.get(), values.data());
  }
  // Gives back the library's chunk buffer only, not the vector.
  budget_.release(chunk);
  return values;
}

// Takes the first element and ignores any further ones; an empty dataset is refused, as front()
// needs an element.
template <class T>
T HDF5Loader::load(const std::string& name) {
  const auto values = readVector<T>(name);
  if (values.empty()) {
    refuse("the dataset " + currentGroupPath_ + "/" + name + " holds no value.");
  }
  // The vector ends with this call, so its charge goes back here.
  budget_.release(heapBytes(values.size() * sizeof(T)));
  return values.front();
}

// Fewer than four values are refused before they are indexed; of a longer dataset the first four
// are taken.
template <class T>
std::array<T, 4> HDF5Loader::loadScopeArray(const std::string& name) {
  const auto values = readVector<T>(name);
  if (values.size() < 4) {
    refuse("the dataset " + currentGroupPath_ + "/" + name + " holds " + std::to_string(values.size()) +
           " values; a scope has 4 channels.");
  }
  budget_.release(heapBytes(values.size() * sizeof(T)));
  return {values[0], values[1], values[2], values[3]};
}

// A node of the one chunk `chunk`, which it takes over.
template <class T>
std::shared_ptr<QvNode> nodeOfChunk(qvDataChunk<T>&& chunk) {
  auto node = std::make_shared<qvData<T>>(true);
  node->pushBackChunk(std::make_shared<qvDataChunk<T>>(std::move(chunk)));
  return node;
}

// A node of the one value `value`, which it takes over.
template <class T>
std::shared_ptr<QvNode> nodeOfValue(T&& value) {
  // A value such as a wave becomes a chunk of exactly one sample.
  qvDataChunk<T> chunk;
  chunk.data.push_back(std::move(value));
  return nodeOfChunk(std::move(chunk));
}

// Pairs the datasets "value" and "timestamp" into samples. The inner block ends the life of both
// vectors once the samples exist; until then vectors and samples are all charged, because they are
// in memory together.
template <>
void HDF5Loader::initializeNode<CoreDouble>(std::shared_ptr<QvNode>& node) {
  const ChunkHeader header = loadChunkHeader();
  qvDataChunk<CoreDouble> chunk;
  {
    std::vector<hsize_t> valueDims;
    std::vector<hsize_t> stampDims;
    auto values = readVector<double>("value", &valueDims);
    auto stamps = readVector<unsigned long long>("timestamp", &stampDims);
    budget_.charge(heapBytes(values.size() * sizeof(CoreDouble)), "the samples of " + currentGroupPath_);
    chunk.data.reserve(values.size());
    // Grid data is paired by row and column, because the two datasets may differ in width. With
    // values of 2 x 3 and stamps of 2 x 4, row 1 column 0 takes values[3] and stamps[4]; one flat
    // index for both would shift the stamps from the second row on.
    if (header.gridrows > 1 && valueDims.size() == 2 && stampDims.size() == 2) {
      const std::size_t rows = valueDims[0];
      const std::size_t cols = valueDims[1];
      const std::size_t stampCols = stampDims[1];
      for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < cols; ++c) {
          // Tested before the stamp is indexed, so a smaller stamp grid fails instead of being
          // read past its end.
          if (r >= stampDims[0] || c >= stampCols) {
            QV_THROW(Exception("Dataset 'timestamp' of " + currentGroupPath_ + " is smaller than 'value'."));
          }
          chunk.data.emplace_back(static_cast<std::uint64_t>(stamps[r * stampCols + c]), values[r * cols + c]);
        }
      }
    } else {
      // Paired by position here; surplus stamps are ignored, missing ones are a failure.
      if (stamps.size() < values.size()) {
        QV_THROW(Exception("Dataset 'timestamp' of " + currentGroupPath_ + " is smaller than 'value'."));
      }
      for (std::size_t k = 0; k < values.size(); ++k) {
        chunk.data.emplace_back(static_cast<std::uint64_t>(stamps[k]), values[k]);
      }
    }
    // The values and stamps go when the samples are made of them.
    budget_.release(heapBytes(values.size() * sizeof(double)) + heapBytes(stamps.size() * sizeof(unsigned long long)));
  }
  node = nodeOfChunk(std::move(chunk));
}

// Every field comes from its own dataset, and a missing or too short one fails the load. The
// samples come last, after their type is checked.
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
  // HDF5 converts between numeric types while reading, so without this test integer samples would
  // arrive as floats unnoticed. H5Tequal gives 0 for different types and a negative value on
  // failure; both are refused.
  if (H5Tequal(info.type.get(), H5T_NATIVE_FLOAT) <= 0) {
    QV_THROW(Exception("Loading only supported for float waves."));
  }
  {
    const auto samples = readVector<float>("wave");
    // The samples exist twice during the copy, so both are charged; one charge is released when
    // the vector is about to go, the other stays for the wave.
    budget_.charge(heapBytes(samples.size() * sizeof(float)), "the wave of " + currentGroupPath_);
    wave.floatData.assign(samples.begin(), samples.end());
    budget_.release(heapBytes(samples.size() * sizeof(float)));
  }
  node = nodeOfValue(std::move(wave));
}

// Reads the header record, then the signals it implies, and builds the wave last, once the sample
// count is known to be borne out by data.
template <>
void HDF5Loader::initializeNode<CoreSweeperWave>(std::shared_ptr<QvNode>& node) {
  const std::string path = currentGroupPath_ + "/sweeperheader";
  const h5::DatasetInfo info = file_.info(path);
  if (checkedCount(path, info) == 0) {
    refuse("the dataset " + path + " holds no record.");
  }
  const std::uint64_t chunk = enterDataset(path, info);
  SweeperHeaderRecord h{};
  const h5::Handle type = sweeperHeaderType();
  file_.readFirst(path, type.get(), &h);
  budget_.release(chunk);
  const auto resultType = static_cast<CoreSweeperWave::ResultType>(h.sampleformat);
  // The signals first: the wave fills every signal to its sample count, which only signals of
  // that length in the file vouch for.
  std::vector<std::pair<std::string, std::vector<double>>> doubles;
  std::vector<std::pair<std::string, std::vector<std::uint64_t>>> integers;
  std::size_t longest = 0;
  for (const auto& name : CoreSweeperWave::names(resultType, double{})) {
    doubles.emplace_back(name, readVector<double>(name));
    longest = std::max(longest, doubles.back().second.size());
  }
  for (const auto& name : CoreSweeperWave::names(resultType, (unsigned long long){})) {
    integers.emplace_back(name, readVector<std::uint64_t>(name));
    longest = std::max(longest, integers.back().second.size());
  }
  // With a sample count of 500 and a longest signal of 400 the sweep is refused before 500 samples
  // per signal are allocated; a count up to 400 passes.
  if (h.samplecount > longest) {
    refuse("the sweep " + currentGroupPath_ + " counts " + std::to_string(h.samplecount) +
           " samples; its longest signal holds " + std::to_string(longest) + ".");
  }
  // The wave fills every signal of its type to the sample count; the signals read take the place
  // of those they name, which go.
  const std::uint64_t filled = heapBytes(std::uint64_t{h.samplecount} * 8);
  // With n signals, n + 1 filled ones are charged here and the loops below release n of them, so
  // one charge remains with the wave.
  budget_.charge(filled * (doubles.size() + integers.size() + 1), "the signals of " + currentGroupPath_);
  CoreSweeperWave wave(resultType, h.samplecount, h.flags, h.sweepmode, h.bandwidthmode);
  wave.updateTimestamp(load<unsigned long long>("timestamp"));
  for (auto& [name, values] : doubles) {
    // The vector moves into the wave and keeps the charge readVector made for it; what is released
    // is the filled signal it replaces.
    wave.insertData(name, std::move(values));
    budget_.release(filled);
  }
  for (auto& [name, values] : integers) {
    wave.insertData(name, std::move(values));
    budget_.release(filled);
  }
  node = nodeOfValue(std::move(wave));
}

// Needs record_ filled for the current group, because both the header and the continuity are taken
// from it. An unknown type leaves `node` null and ends in the failure below.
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

namespace {

// Hands the chunks of a node of type T that the loader alone holds, and drops when this returns,
// to the node of the same path: shared, not copied.
template <class T>
bool moveChunk(const QvNode& node, QvNode& target) {
  // Both nodes must hold type T. False means nothing was changed, so the caller can try the next
  // type.
  const auto* from = dynamic_cast<const qvData<T>*>(&node);
  auto* to = dynamic_cast<qvData<T>*>(&target);
  if (from == nullptr || to == nullptr) {
    return false;
  }
  for (const auto& chunk : *from) {
    to->pushBackChunk(chunk);
  }
  return true;
}

}  // namespace

// The first chunk group holding a path inserts the node; later groups append their chunks to it in
// walk order. The appended path hands over chunks only: the node already in the tree is not given
// the time base or last header of the new one here.
void HDF5Loader::copyNodeToLookup(std::shared_ptr<QvNode> node, std::string nodePath) {
  auto found = tree_.find(nodePath);
  if (found == tree_.end()) {
    tree_.insert(nodePath, node);
    return;
  }
  // Moved, not copied: the samples were counted once.
  if (!moveChunk<CoreDouble>(*node, *found->second) && !moveChunk<CoreScopeWave>(*node, *found->second) &&
      !moveChunk<CoreSweeperWave>(*node, *found->second)) {
    // Reached when the two nodes do not share one of the three loadable types.
    node->copyTo(found->second, 1);
  }
}

namespace {

// The leading decimal number of the text, 0 when there is none.
double leadingNumber(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

void throwIfFileMayNotBeLoaded(const h5::File& file, const std::string& moduleName, const DeviceType& deviceType) {
  constexpr double lowest = 0.0;
  constexpr double highest = 1.99;
  // The attribute is text: the writer's "1.0" becomes 1.0 and lies within the limits, while "2.0"
  // would be refused.
  const double version = leadingNumber(file.readStringAttribute("/", HDF5Constants::KestroHDF5VersionKeyword));
  if (version < lowest || version > highest) {
    QV_THROW(Exception(formatString("Loading supported only for KestroHDF5Version %f to %f", lowest, highest)));
  }
  // Compares the family, not the exact device, so a file from another device of the same family
  // loads.
  if (toDeviceFamily(file.readStringAttribute("/", "devicetype")) != deviceType.family()) {
    QV_THROW(Exception("Loading only allowed for same device families"));
  }
  if (file.readStringAttribute("/", "module") != moduleName) {
    QV_THROW(Exception("Loading data from different module."));
  }
}

}  // namespace

namespace {

// Every failure of a load names the file, and says of the HDF5 library only what failed, not
// its error stack.
template <class Load>
auto namingTheFile(const std::string& name, Load&& load) {
  try {
    return load();
  } catch (const h5::HDF5Exception& e) {
    // The summary takes the place of what(), and the error code is passed on in both handlers.
    std::string what = e.summary();
    if (!what.empty()) {
      // The text continues a sentence after a colon, hence the small first letter. The cast
      // matters because tolower is undefined for negative char values.
      what[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(what[0])));
    }
    QV_THROW(Exception("Cannot load file '" + name + "': " + what + ".", e.code()));
  } catch (const Exception& e) {
    QV_THROW(Exception("Cannot load file '" + name + "': " + e.what(), e.code()));
  }
}

// Throws short reasons without the file name; namingTheFile puts the name in front, as in "Cannot
// load file 'a.h5': there is no such file."
h5::File openForLoading(const std::string& name) {
  // With an error code passed in, a failed status query throws nothing and is judged by the tests
  // below.
  boost::system::error_code error;
  const auto status = boost::filesystem::status(name, error);
  if (!boost::filesystem::exists(status)) {
    QV_THROW(Exception("there is no such file."));
  }
  // Keeps directories, pipes and devices from being opened as HDF5 files.
  if (!boost::filesystem::is_regular_file(status)) {
    QV_THROW(Exception("it is no regular file."));
  }
  try {
    return h5::File(name, h5::File::Mode::readOnly);
  } catch (const h5::HDF5Exception&) {
    QV_THROW(Exception("it is no HDF5 file, or a damaged one."));
  }
}

}  // namespace

std::vector<std::string> loadHDF5file(CoreNodeTree& tree, const std::string& fileName, std::uint64_t timestampBase,
                                      const std::string& moduleName, const std::string& device,
                                      const DeviceType& deviceType) {
  // Only the opening is wrapped here. detail::loadHDF5 wraps its own work, so wrapping that call
  // as well would put the file name into the message twice.
  const h5::File file = namingTheFile(fileName, [&] { return openForLoading(fileName); });
  return detail::loadHDF5(tree, file, timestampBase, moduleName, device, deviceType);
}

std::vector<std::string> detail::loadHDF5(CoreNodeTree& tree, const h5::File& file, std::uint64_t timestampBase,
                                          const std::string& moduleName, const std::string& device,
                                          const DeviceType& deviceType) {
  return namingTheFile(file.path(), [&] {
    // Runs before the loader exists, so a file of the wrong version, device family or module
    // leaves the tree untouched.
    throwIfFileMayNotBeLoaded(file, moduleName, deviceType);
    HDF5Loader loader(file, timestampBase, tree, device);
    loader.walkHDF5BaseGroups();
    std::vector<std::string> paths = loader.loadedPaths();
    // The returned paths get the same device id as the tree keys, so the caller can look them up
    // in the tree.
    for (auto& path : paths) {
      replaceDeviceId(path, device);
    }
    return paths;
  });
}

}  // namespace vornak
