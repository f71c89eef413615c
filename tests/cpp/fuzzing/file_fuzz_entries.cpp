// Entries for files that users hand to the library: compensation files of the impedance module,
// saves for the CSV loader and HDF5 files for the HDF5 loader.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzzing/fuzz_entries.hpp"
#include "modules/impedance/calibration_data.hpp"
#include "foundation/Exception.hpp"
#include "qvInterface/qvCore/files/csv/CSVLoader.hpp"
#include "qvInterface/qvCore/files/hdf5/HDF5Loader.hpp"
#include "qvInterface/qvCore/files/sxm/SxmInterface.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"

namespace vornak::test {

namespace {

// A folder of this process for the files of one input, in memory where the system has such a
// folder (creating files anew for every input costs more than reading them), removed at exit.
class ScratchFolder {
public:
  ScratchFolder() {
    const std::filesystem::path memory = "/dev/shm";
    const auto base = std::filesystem::is_directory(memory) ? memory : std::filesystem::temp_directory_path();
    path_ = base / ("csvload_fuzz_" + std::to_string(::getpid()));
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

const std::filesystem::path& scratchFolder() {
  static const ScratchFolder folder;
  return folder.path();
}

// Checks what the reader hands over: every node entry has a chunk at least.
class CheckingSink final : public detail::CsvNodeSink {
public:
  void take(const std::string&, detail::CsvNodeRows<CoreDemodSample> rows) override { check(rows); }
  void take(const std::string&, detail::CsvNodeRows<std::string> rows) override { check(rows); }
  void take(const std::string&, detail::CsvNodeRows<CoreInteger> rows) override { check(rows); }
  void take(const std::string&, detail::CsvNodeRows<std::uint64_t> rows) override { check(rows); }
  void take(const std::string&, detail::CsvNodeRows<CoreAuxInSample> rows) override { check(rows); }
  void take(const std::string&, detail::CsvNodeRows<CoreDioSample> rows) override { check(rows); }
  void take(const std::string&, detail::CsvNodeRows<CoreDouble> rows) override { check(rows); }
  void take(const std::string&, detail::CsvNodeRows<CoreScopeWave> rows) override { check(rows); }
  void take(const std::string&, detail::CsvNodeRows<CoreTreeChange> rows) override { check(rows); }

private:
  template <class T>
  static void check(const detail::CsvNodeRows<T>& rows) {
    if (rows.chunks.empty()) {
      __builtin_trap();
    }
  }
};

}  // namespace

void fuzz_calfile(const uint8_t* data, std::size_t size) {
  CalibTraces traces;
  try {
    traces.parseCalibTraceJSON(std::vector<std::uint8_t>(data, data + size), "dev1234");
    std::vector<std::uint8_t> written;
    traces.calibTracesToJson(written);
    traces.calibTracesToBlob(written);
  } catch (const Exception&) {
  }
}

void fuzz_calblob(const uint8_t* data, std::size_t size) {
  CalibTraces traces;
  try {
    traces.parseCalibTraceBlob(std::vector<std::uint8_t>(data, data + size));
    std::vector<std::uint8_t> written;
    traces.calibTracesToBlob(written);
    traces.calibTracesToJson(written);
  } catch (const Exception&) {
  }
}

void fuzz_csvload(const uint8_t* data, std::size_t size) {
  const auto chunks = splitChunks(data, size);
  if (chunks.empty()) {
    return;
  }
  // The files of the input before are rewritten in place, or removed when this one has fewer.
  const auto& folder = scratchFolder();
  static std::size_t written = 0;
  const auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(folder / name, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  write("struct.xml", chunks[0]);
  for (std::size_t k = 1; k < chunks.size(); ++k) {
    write(std::to_string(k - 1) + ".csv", chunks[k]);
  }
  for (std::size_t k = chunks.size(); k < written; ++k) {
    std::error_code ignored;
    std::filesystem::remove(folder / (std::to_string(k - 1) + ".csv"), ignored);
  }
  written = chunks.size();
  boost::property_tree::ptree structure;
  CheckingSink sink;
  try {
    detail::readCsvLayout(folder.string(), structure, sink);
  } catch (const Exception&) {
  }
}

// What the HDF5 library keeps after failing on a damaged file is its own (tests/sanitizer/lsan.supp
// says the same for the sanitized tests): the fuzzers report leaks of ours only.
extern "C" const char* __lsan_default_suppressions() { return "leak:libhdf5_serial.so\n"; }

void fuzz_hdf5load(const uint8_t* data, std::size_t size) {
  CoreNodeTree tree;
  try {
    const h5::File file = h5::File::image(data, size, "fuzz.h5");
    // The module and the device type that the file names: a file refused for its attributes
    // would leave the walk and the node readers unreached.
    const std::string module = file.readStringAttribute("/", "module");
    const DeviceType type(file.readStringAttribute("/", "devicetype"), "");
    detail::loadHDF5(tree, file, 1000, module, "dev1", type);
  } catch (const Exception&) {
  }
}

namespace {

// The input read front to back; what runs out reads as zeros.
class Reader {
public:
  Reader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  template <class T>
  T next() {
    T value{};
    const std::size_t n = std::min(sizeof(T), size_ - std::min(at_, size_));
    std::memcpy(&value, data_ + std::min(at_, size_), n);
    at_ += sizeof(T);
    return value;
  }
  bool done() const { return at_ >= size_; }

private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

template <class T>
T sampleFrom(Reader& in) {
  const double v = static_cast<double>(in.next<std::int16_t>());
  if constexpr (std::is_same_v<T, CoreDouble>) {
    return CoreDouble(0, v);
  } else if constexpr (std::is_same_v<T, CoreScopeWave>) {
    CoreScopeWave wave;
    const std::size_t count = in.next<std::uint8_t>();
    for (std::size_t i = 0; i < count; ++i) {
      wave.floatData.push_back(static_cast<float>(in.next<std::int16_t>()));
    }
    return wave;
  } else {
    T sample;
    sample.frequency = v;
    sample.phase = -v;
    if constexpr (std::is_same_v<T, CoreDemodSample>) {
      sample.x = v;
      sample.y = 0.5 * v;
    } else {
      sample.realz = v;
      sample.imagz = 0.5 * v;
    }
    return sample;
  }
}

template <class T>
std::shared_ptr<QvNode> nodeFrom(Reader& in) {
  auto node = std::make_shared<qvData<T>>(true);
  node->setChunked(true);
  const std::size_t chunks = in.next<std::uint8_t>() % 3 + 1;
  for (std::size_t c = 0; c < chunks; ++c) {
    qvDataChunk<T> chunk;
    chunk.header->gridcols = in.next<std::uint32_t>();
    chunk.header->gridrows = in.next<std::uint32_t>();
    chunk.header->griddirection = in.next<std::uint8_t>() % 4;
    const std::size_t samples = in.next<std::uint16_t>() % 1024;
    for (std::size_t i = 0; i < samples && !in.done(); ++i) {
      chunk.push_back(sampleFrom<T>(in));
    }
    node->pushBackChunk(chunk);
  }
  return node;
}

}  // namespace

// Per node, while the input lasts: a byte for its kind (demodulator, double, scope, impedance)
// and one for its path, then a byte for its chunk count (1 to 3) and per chunk the grid columns
// and rows (u32 each), the direction (a byte) and the sample count (u16, below 1024), then the
// samples: an i16 each (a scope wave: a byte for its length, then an i16 per sample).
void fuzz_sxmsave(const uint8_t* data, std::size_t size) {
  static const char* const paths[] = {"/dev1/demods/0/sample", "/dev1/demods/1/sample", "/dev1/x.y/2/z",
                                      "/dev1/x_y/2/z", "/dev1/./a", "/dev1/../b", "/dev1/scopes/0/wave", "//"};
  Reader in(data, size);
  CoreNodeTree tree;
  for (int n = 0; n < 4 && !in.done(); ++n) {
    const auto kind = in.next<std::uint8_t>() % 4;
    const std::string path = paths[in.next<std::uint8_t>() % std::size(paths)];
    switch (kind) {
      case 0: tree[path] = nodeFrom<CoreDemodSample>(in); break;
      case 1: tree[path] = nodeFrom<CoreDouble>(in); break;
      case 2: tree[path] = nodeFrom<CoreScopeWave>(in); break;
      default: tree[path] = nodeFrom<CoreImpedanceSample>(in); break;
    }
  }
  const auto folder = scratchFolder() / "sxm";
  try {
    detail::SxmInterface(folder.string(), "run", 0, 0).save(tree);
  } catch (const Exception&) {
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace vornak::test
