// Entries for files that users hand to the library: compensation files of the impedance module,
// saves for the CSV loader and HDF5 files for the HDF5 loader.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzzing/fuzz_entries.hpp"
#include "modules/impedance/calibration_data.hpp"
#include "foundation/Exception.hpp"
#include "qvInterface/qvCore/files/csv/CSVLoader.hpp"
#include "qvInterface/qvCore/files/hdf5/HDF5Loader.hpp"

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

}  // namespace vornak::test
